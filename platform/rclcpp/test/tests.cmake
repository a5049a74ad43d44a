# Client-library tests; the package's CMakeLists.txt includes this inside if(BUILD_TESTING).
# Every test runs with DDS restricted to this machine and picks a private domain itself.

find_package(ament_cmake_gtest REQUIRED)
find_package(veltra_test_support REQUIRED)

set(rclcpp_test_dir "${CMAKE_CURRENT_LIST_DIR}")

function(rclcpp_api_test name)
  ament_add_gtest(${name} "${rclcpp_test_dir}/${name}.cpp"
    TIMEOUT 180
    ENV ROS_LOCALHOST_ONLY=1 RCUTILS_COLORIZED_OUTPUT=0)
  if(TARGET ${name})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
    target_include_directories(${name} PRIVATE "${rclcpp_test_dir}")
    target_link_libraries(${name} rclcpp veltra_test_support::veltra_test_support)
  endif()
endfunction()

rclcpp_api_test(test_arguments)
rclcpp_api_test(test_names)
rclcpp_api_test(test_schedule)
rclcpp_api_test(test_init)
rclcpp_api_test(test_parameter_overrides)
rclcpp_api_test(test_time)
rclcpp_api_test(test_node_parameters)
rclcpp_api_test(test_parameter_services)
rclcpp_api_test(test_rosout)

# Tests over real DDS traffic use the product's interface types.
find_package(veltra_interfaces QUIET)
if(NOT veltra_interfaces_FOUND)
  message(WARNING "veltra_interfaces not found: the rclcpp tests over DDS are not built")
  return()
endif()

set(rclcpp_test_interface_targets
  veltra_interfaces::veltra_interfaces__rosidl_generator_cpp
  veltra_interfaces::veltra_interfaces__rosidl_typesupport_cpp)

# Helper programs that the process-level tests start.
foreach(helper test_echo_node test_ik_server test_ik_client test_crowd_node)
  add_executable(${helper} "${rclcpp_test_dir}/helpers/${helper}.cpp")
  target_compile_options(${helper} PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(${helper} rclcpp ${rclcpp_test_interface_targets})
endforeach()

# A plain Fast-DDS client without a reply reader (middleware test support, same package).
add_executable(test_forged_client "${rclcpp_test_dir}/helpers/test_forged_client.cpp")
target_compile_options(test_forged_client PRIVATE -Wall -Wextra -Wpedantic)
target_link_libraries(test_forged_client rclcpp_middleware_test_support)

rclcpp_api_test(test_executor)
if(TARGET test_executor)
  target_link_libraries(test_executor ${rclcpp_test_interface_targets})
endif()

# Serialization and type support by name, over the product's and the nested test types.
find_package(rosidl_typesupport_tests QUIET)
if(rosidl_typesupport_tests_FOUND)
  rclcpp_api_test(test_serialization)
  if(TARGET test_serialization)
    target_link_libraries(test_serialization ${rclcpp_test_interface_targets}
      rosidl_typesupport_tests::rosidl_typesupport_tests__rosidl_generator_cpp
      rosidl_typesupport_tests::rosidl_typesupport_tests__rosidl_typesupport_cpp)
  endif()
  rclcpp_api_test(test_generic)
  if(TARGET test_generic)
    target_link_libraries(test_generic ${rclcpp_test_interface_targets}
      rosidl_typesupport_tests::rosidl_typesupport_tests__rosidl_generator_cpp
      rosidl_typesupport_tests::rosidl_typesupport_tests__rosidl_typesupport_cpp)
  endif()
else()
  message(WARNING "rosidl_typesupport_tests not found: the serialization and generic tests are not built")
endif()

# Its own process: the signal it raises ends every session in it.
rclcpp_api_test(test_signal_shutdown)
if(TARGET test_signal_shutdown)
  target_link_libraries(test_signal_shutdown ${rclcpp_test_interface_targets})
endif()

rclcpp_api_test(test_processes)
if(TARGET test_processes)
  target_compile_definitions(test_processes PRIVATE
    "ECHO_NODE=\"$<TARGET_FILE:test_echo_node>\""
    "IK_SERVER=\"$<TARGET_FILE:test_ik_server>\""
    "IK_CLIENT=\"$<TARGET_FILE:test_ik_client>\""
    "FORGED_CLIENT=\"$<TARGET_FILE:test_forged_client>\"")
  add_dependencies(test_processes test_echo_node test_ik_server test_ik_client test_forged_client)
  # Sixteen client processes at once against one server: a crowd too.
  set_tests_properties(test_processes PROPERTIES RUN_SERIAL TRUE LABELS crowd)
endif()

# A hundred processes: the longest time limit a test gets, as a slow machine needs a while
# for them.
ament_add_gtest(test_many_clients "${rclcpp_test_dir}/test_many_clients.cpp"
  TIMEOUT 300
  ENV ROS_LOCALHOST_ONLY=1 RCUTILS_COLORIZED_OUTPUT=0)
if(TARGET test_many_clients)
  target_compile_options(test_many_clients PRIVATE -Wall -Wextra -Wpedantic)
  target_include_directories(test_many_clients PRIVATE "${rclcpp_test_dir}")
  target_link_libraries(test_many_clients rclcpp veltra_test_support::veltra_test_support)
  target_compile_definitions(test_many_clients PRIVATE
    "IK_SERVER=\"$<TARGET_FILE:test_ik_server>\""
    "IK_CLIENT=\"$<TARGET_FILE:test_ik_client>\"")
  add_dependencies(test_many_clients test_ik_server test_ik_client)
  # A crowd of processes: not beside the package's other tests, which it would starve. The
  # label lets a whole run keep it apart from other packages' tests as well.
  set_tests_properties(test_many_clients PROPERTIES RUN_SERIAL TRUE LABELS crowd)
endif()

# Thirty publisher and thirty subscriber processes on one topic.
ament_add_gtest(test_crowd_topic "${rclcpp_test_dir}/test_crowd_topic.cpp"
  TIMEOUT 300
  ENV ROS_LOCALHOST_ONLY=1 RCUTILS_COLORIZED_OUTPUT=0)
if(TARGET test_crowd_topic)
  target_compile_options(test_crowd_topic PRIVATE -Wall -Wextra -Wpedantic)
  target_include_directories(test_crowd_topic PRIVATE "${rclcpp_test_dir}")
  target_link_libraries(test_crowd_topic rclcpp veltra_test_support::veltra_test_support)
  target_compile_definitions(test_crowd_topic PRIVATE
    "CROWD_NODE=\"$<TARGET_FILE:test_crowd_node>\"")
  add_dependencies(test_crowd_topic test_crowd_node)
  set_tests_properties(test_crowd_topic PROPERTIES RUN_SERIAL TRUE LABELS crowd)
endif()

rclcpp_api_test(test_graph)
if(TARGET test_graph)
  target_link_libraries(test_graph ${rclcpp_test_interface_targets})
  target_compile_definitions(test_graph PRIVATE
    "ECHO_NODE=\"$<TARGET_FILE:test_echo_node>\""
    "IK_SERVER=\"$<TARGET_FILE:test_ik_server>\"")
  add_dependencies(test_graph test_echo_node test_ik_server)
endif()

rclcpp_api_test(test_serialized_client)
if(TARGET test_serialized_client)
  target_link_libraries(test_serialized_client ${rclcpp_test_interface_targets})
  target_compile_definitions(test_serialized_client PRIVATE
    "IK_SERVER=\"$<TARGET_FILE:test_ik_server>\"")
  add_dependencies(test_serialized_client test_ik_server)
endif()
