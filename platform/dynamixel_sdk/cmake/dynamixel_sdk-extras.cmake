# This SDK also installs headers of its own under dynamixel_sdk_stand_in/ (deadline figures,
# framing); a consumer that uses them builds only where this is set.
set(dynamixel_sdk_STAND_IN TRUE)
