# Check config: what find_package(dynamixel_sdk) gives with the maker's 4.0 releases: the
# target dynamixel_sdk::dynamixel_sdk, and the classic variables still set.
get_filename_component(_dynamixel_sdk_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET dynamixel_sdk::dynamixel_sdk)
  add_library(dynamixel_sdk::dynamixel_sdk SHARED IMPORTED)
  set_target_properties(dynamixel_sdk::dynamixel_sdk PROPERTIES
    IMPORTED_LOCATION "${_dynamixel_sdk_prefix}/lib/libdynamixel_sdk.so"
    INTERFACE_INCLUDE_DIRECTORIES "${_dynamixel_sdk_prefix}/include")
endif()
set(dynamixel_sdk_FOUND TRUE)
set(dynamixel_sdk_TARGETS dynamixel_sdk::dynamixel_sdk)
set(dynamixel_sdk_INCLUDE_DIRS "${_dynamixel_sdk_prefix}/include")
set(dynamixel_sdk_LIBRARIES "${_dynamixel_sdk_prefix}/lib/libdynamixel_sdk.so")
set(dynamixel_sdk_LIBRARY_DIRS "${_dynamixel_sdk_prefix}/lib")
set(dynamixel_sdk_DEFINITIONS "")
