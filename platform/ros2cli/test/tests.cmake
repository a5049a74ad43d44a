find_package(ament_cmake_gtest REQUIRED)

# Pure conversions over real generated types, loaded by name as the command line loads them.
ament_add_gtest(test_message_yaml test/test_message_yaml.cpp TIMEOUT 120)
target_include_directories(test_message_yaml PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/../rosidl_typesupport_tests/test)
target_link_libraries(test_message_yaml ros2cli_core)
