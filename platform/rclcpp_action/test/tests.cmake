# Action tests; the package's CMakeLists.txt includes this inside if(BUILD_TESTING).
# Each test process claims a DDS domain of its own and keeps DDS on this machine.

find_package(ament_cmake_gtest REQUIRED)
find_package(control_msgs REQUIRED)
find_package(fastrtps REQUIRED CONFIG)
find_package(fastcdr REQUIRED CONFIG)
find_package(veltra_test_support REQUIRED)

set(rclcpp_action_test_dir "${CMAKE_CURRENT_LIST_DIR}")

function(rclcpp_action_test name)
  ament_add_gtest(${name} "${rclcpp_action_test_dir}/${name}.cpp"
    TIMEOUT 180
    ENV ROS_LOCALHOST_ONLY=1 RCUTILS_COLORIZED_OUTPUT=0)
  if(TARGET ${name})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
    target_include_directories(${name} PRIVATE "${rclcpp_action_test_dir}")
    target_link_libraries(${name} rclcpp_action veltra_test_support::veltra_test_support
      ${control_msgs_TARGETS__rosidl_generator_cpp}
      ${control_msgs_TARGETS__rosidl_typesupport_cpp})
  endif()
endfunction()

rclcpp_action_test(test_action_protocol)
rclcpp_action_test(test_action_wire)
if(TARGET test_action_wire)
  target_link_libraries(test_action_wire fastrtps fastcdr
    ${control_msgs_TARGETS__rosidl_typesupport_fastrtps_cpp})
endif()
