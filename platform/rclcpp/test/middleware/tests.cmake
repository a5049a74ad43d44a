# Middleware tests; the package's CMakeLists.txt includes this inside if(BUILD_TESTING).
# Every test runs with a private domain and DDS restricted to this machine.

find_package(ament_cmake_gtest REQUIRED)

set(rclcpp_middleware_test_dir "${CMAKE_CURRENT_LIST_DIR}")

add_library(rclcpp_middleware_test_support STATIC
  "${rclcpp_middleware_test_dir}/test_support.cpp"
  "${rclcpp_middleware_test_dir}/test_types.cpp")
set_target_properties(rclcpp_middleware_test_support PROPERTIES
  CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON POSITION_INDEPENDENT_CODE ON)
target_compile_options(rclcpp_middleware_test_support PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_include_directories(rclcpp_middleware_test_support PUBLIC "${rclcpp_middleware_test_dir}")
target_link_libraries(rclcpp_middleware_test_support PUBLIC rclcpp_middleware fastrtps fastcdr)

function(rclcpp_middleware_test name)
  ament_add_gtest(${name} "${rclcpp_middleware_test_dir}/${name}.cpp"
    TIMEOUT 120
    ENV ROS_LOCALHOST_ONLY=1 RMW_FASTRTPS_PUBLICATION_MODE=SYNCHRONOUS)
  if(TARGET ${name})
    set_target_properties(${name} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic -Werror)
    target_link_libraries(${name} rclcpp_middleware_test_support)
  endif()
endfunction()

rclcpp_middleware_test(test_middleware_pubsub)
rclcpp_middleware_test(test_middleware_malformed)
rclcpp_middleware_test(test_middleware_services)

# Wire-level checks against the generated interface types, as a ROS 2 peer sees them.
find_package(veltra_interfaces REQUIRED)
find_package(rmw_dds_common REQUIRED)
rclcpp_middleware_test(test_middleware_wire)
if(TARGET test_middleware_wire)
  target_link_libraries(test_middleware_wire
    veltra_interfaces::veltra_interfaces__rosidl_generator_cpp
    veltra_interfaces::veltra_interfaces__rosidl_typesupport_cpp
    rmw_dds_common::rmw_dds_common__rosidl_generator_cpp
    rmw_dds_common::rmw_dds_common__rosidl_typesupport_fastrtps_cpp)
endif()
rclcpp_middleware_test(test_middleware_graph)
rclcpp_middleware_test(test_middleware_codec)

# Round-trip benchmarks (run by scripts/bench, not by the tests): rclcpp against plain Fast-DDS.
add_executable(middleware_bench_raw "${rclcpp_middleware_test_dir}/bench/raw_pingpong.cpp")
target_compile_options(middleware_bench_raw PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(middleware_bench_raw fastrtps fastcdr)
add_executable(middleware_bench_rclcpp "${rclcpp_middleware_test_dir}/bench/rclcpp_pingpong.cpp")
target_compile_options(middleware_bench_rclcpp PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(middleware_bench_rclcpp rclcpp
  veltra_interfaces::veltra_interfaces__rosidl_generator_cpp
  veltra_interfaces::veltra_interfaces__rosidl_typesupport_cpp)
install(TARGETS middleware_bench_raw middleware_bench_rclcpp DESTINATION lib/${PROJECT_NAME})
