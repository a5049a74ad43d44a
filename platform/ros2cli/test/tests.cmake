find_package(ament_cmake_gtest REQUIRED)
find_package(veltra_test_support REQUIRED)

# Pure conversions over real generated types, loaded by name as the command line loads them.
ament_add_gtest(test_message_yaml test/test_message_yaml.cpp TIMEOUT 120)
target_include_directories(test_message_yaml PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/../rosidl_typesupport_tests/test)
target_link_libraries(test_message_yaml ros2cli_core)

# The executable itself: every test type through pub and echo, and the bad inputs.
ament_add_gtest(test_cli_commands test/test_cli_commands.cpp
  ENV ROS_LOCALHOST_ONLY=1
  TIMEOUT 300)
target_include_directories(test_cli_commands PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/../rosidl_typesupport_tests/test)
target_link_libraries(test_cli_commands ros2cli_core veltra_test_support::veltra_test_support)
target_compile_definitions(test_cli_commands PRIVATE ROS2_EXE="$<TARGET_FILE:ros2>")
add_dependencies(test_cli_commands ros2)

# Launch files read into processes, without starting any.
ament_add_gtest(test_launch_file test/test_launch_file.cpp TIMEOUT 120)
target_link_libraries(test_launch_file ros2cli_launch)

# `ros2 launch` itself: fixture launch files of shell scripts, and the product's launch
# file on the simulated servo bus.
ament_add_gtest(test_launch_verb test/test_launch_verb.cpp
  ENV ROS_LOCALHOST_ONLY=1
  TIMEOUT 300)
target_link_libraries(test_launch_verb veltra_test_support::veltra_test_support yaml-cpp)
target_compile_definitions(test_launch_verb PRIVATE ROS2_EXE="$<TARGET_FILE:ros2>")
add_dependencies(test_launch_verb ros2)

# `ros2 action` against a small action server.
find_package(rclcpp_action QUIET)
find_package(control_msgs QUIET)
if(rclcpp_action_FOUND AND control_msgs_FOUND)
  add_executable(test_gripper_action_server test/helpers/test_gripper_action_server.cpp)
  target_link_libraries(test_gripper_action_server rclcpp_action::rclcpp_action
    ${control_msgs_TARGETS__rosidl_generator_cpp} ${control_msgs_TARGETS__rosidl_typesupport_cpp})
  ament_add_gtest(test_action_verbs test/test_action_verbs.cpp
    ENV ROS_LOCALHOST_ONLY=1
    TIMEOUT 300)
  target_link_libraries(test_action_verbs veltra_test_support::veltra_test_support)
  target_compile_definitions(test_action_verbs PRIVATE
    ROS2_EXE="$<TARGET_FILE:ros2>"
    GRIPPER_SERVER_EXE="$<TARGET_FILE:test_gripper_action_server>")
  add_dependencies(test_action_verbs ros2 test_gripper_action_server)
else()
  message(STATUS "rclcpp_action or control_msgs not found: the action verb tests are not built")
endif()
