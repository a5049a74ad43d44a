# Check config: what find_package(dynamixel_sdk) gives with the maker's 3.7 releases: the
# classic variables and no imported target.
get_filename_component(_dynamixel_sdk_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(dynamixel_sdk_FOUND TRUE)
set(dynamixel_sdk_INCLUDE_DIRS "${_dynamixel_sdk_prefix}/include")
set(dynamixel_sdk_LIBRARIES "${_dynamixel_sdk_prefix}/lib/libdynamixel_sdk.so")
set(dynamixel_sdk_LIBRARY_DIRS "${_dynamixel_sdk_prefix}/lib")
set(dynamixel_sdk_DEFINITIONS "")
