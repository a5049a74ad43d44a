# The Fast-DDS side of rclcpp, built as a static library of position-independent code that
# the package's CMakeLists.txt links into the shared rclcpp library:
#   include(src/middleware/sources.cmake)
#   target_link_libraries(rclcpp PRIVATE rclcpp_middleware)
# Nothing of Fast-DDS leaks into rclcpp's interface; only rclcpp/detail/middleware.hpp is
# seen from above.

find_package(fastcdr REQUIRED)
find_package(fastrtps REQUIRED)
find_package(rcutils REQUIRED)
find_package(rmw_dds_common REQUIRED)
find_package(rosidl_runtime_c REQUIRED)
find_package(rosidl_typesupport_fastrtps_cpp QUIET)

set(rclcpp_middleware_dir "${CMAKE_CURRENT_LIST_DIR}")

add_library(rclcpp_middleware STATIC
  "${rclcpp_middleware_dir}/arrival_queue.cpp"
  "${rclcpp_middleware_dir}/drop_reporter.cpp"
  "${rclcpp_middleware_dir}/endpoints.cpp"
  "${rclcpp_middleware_dir}/graph_announcer.cpp"
  "${rclcpp_middleware_dir}/graph_cache.cpp"
  "${rclcpp_middleware_dir}/graph_listener.cpp"
  "${rclcpp_middleware_dir}/names.cpp"
  "${rclcpp_middleware_dir}/node.cpp"
  "${rclcpp_middleware_dir}/participant.cpp"
  "${rclcpp_middleware_dir}/qos.cpp"
  "${rclcpp_middleware_dir}/serialization.cpp"
  "${rclcpp_middleware_dir}/services.cpp"
  "${rclcpp_middleware_dir}/type_support.cpp"
)
set_target_properties(rclcpp_middleware PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_STANDARD 17
  CXX_STANDARD_REQUIRED ON
  CXX_EXTENSIONS OFF)
target_compile_options(rclcpp_middleware PRIVATE -Wall -Wextra -Wpedantic)
target_include_directories(rclcpp_middleware
  PUBLIC "$<BUILD_INTERFACE:${rclcpp_middleware_dir}/../../include>"
  # Internal headers, for the middleware's own tests.
  INTERFACE "$<BUILD_INTERFACE:${rclcpp_middleware_dir}>")
target_link_libraries(rclcpp_middleware
  PUBLIC rosidl_runtime_c::rosidl_runtime_c fastrtps fastcdr
  PRIVATE rcutils::rcutils)
# The graph messages, linked directly so that they need no run-time lookup.
target_link_libraries(rclcpp_middleware PUBLIC
  rmw_dds_common::rmw_dds_common__rosidl_generator_cpp
  rmw_dds_common::rmw_dds_common__rosidl_typesupport_fastrtps_cpp)

if(TARGET rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp)
  target_link_libraries(rclcpp_middleware
    PUBLIC rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp)
elseif(rosidl_typesupport_fastrtps_cpp_INCLUDE_DIRS)
  target_include_directories(rclcpp_middleware SYSTEM
    PUBLIC ${rosidl_typesupport_fastrtps_cpp_INCLUDE_DIRS})
else()
  # Not installed yet (first build of the workspace): the records are plain headers.
  target_include_directories(rclcpp_middleware
    PUBLIC "$<BUILD_INTERFACE:${rclcpp_middleware_dir}/../../../rosidl_typesupport_fastrtps_cpp/include>")
endif()
