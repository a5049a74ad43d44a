# Middleware tests; the package's CMakeLists.txt includes this inside if(BUILD_TESTING).
# Every test runs with a private domain and DDS restricted to this machine.

find_package(ament_cmake_gtest REQUIRED)
find_package(veltra_test_support REQUIRED)

set(rclcpp_middleware_test_dir "${CMAKE_CURRENT_LIST_DIR}")

add_library(rclcpp_middleware_test_support STATIC
  "${rclcpp_middleware_test_dir}/test_support.cpp"
  "${rclcpp_middleware_test_dir}/test_types.cpp")
set_target_properties(rclcpp_middleware_test_support PROPERTIES
  CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON POSITION_INDEPENDENT_CODE ON)
target_compile_options(rclcpp_middleware_test_support PRIVATE -Wall -Wextra -Wpedantic)
target_include_directories(rclcpp_middleware_test_support PUBLIC "${rclcpp_middleware_test_dir}")
target_link_libraries(rclcpp_middleware_test_support PUBLIC
  rclcpp_middleware fastrtps fastcdr veltra_test_support::veltra_test_support)

function(rclcpp_middleware_test name)
  ament_add_gtest(${name} "${rclcpp_middleware_test_dir}/${name}.cpp"
    TIMEOUT 120
    ENV ROS_LOCALHOST_ONLY=1 RMW_FASTRTPS_PUBLICATION_MODE=SYNCHRONOUS)
  if(TARGET ${name})
    set_target_properties(${name} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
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
if(BUILD_BENCHMARKS)
  add_executable(middleware_bench_raw "${rclcpp_middleware_test_dir}/bench/raw_pingpong.cpp")
  target_compile_options(middleware_bench_raw PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(middleware_bench_raw fastrtps fastcdr)
  add_executable(middleware_bench_rclcpp "${rclcpp_middleware_test_dir}/bench/rclcpp_pingpong.cpp")
  target_compile_options(middleware_bench_rclcpp PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(middleware_bench_rclcpp rclcpp
    veltra_interfaces::veltra_interfaces__rosidl_generator_cpp
    veltra_interfaces::veltra_interfaces__rosidl_typesupport_cpp)
  install(TARGETS middleware_bench_raw middleware_bench_rclcpp DESTINATION lib/${PROJECT_NAME})
endif()

# The decode path under libFuzzer with AddressSanitizer and UBSan, built with clang beside
# the normal build; the test runs it for 10 s, `scripts/fuzz middleware_decode` for longer.
# The fuzzer links the interface libraries of this build. When those were compiled by gcc with
# a sanitizer they carry gcc's sanitizer runtime, which cannot share a process with clang's, so
# such a build (the sanitizer run of the whole workspace) leaves the fuzzer out.
set(rclcpp_foreign_sanitizer_runtime FALSE)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
    "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize=")
  set(rclcpp_foreign_sanitizer_runtime TRUE)
endif()
find_program(RCLCPP_MIDDLEWARE_CLANGXX NAMES clang++ clang++-14)
if(rclcpp_foreign_sanitizer_runtime)
  message(STATUS "Sanitizer build with ${CMAKE_CXX_COMPILER_ID}: "
    "the middleware decode fuzzer is not built")
elseif(RCLCPP_MIDDLEWARE_CLANGXX)
  set(fuzz_include_flags
    "-I${rclcpp_middleware_dir}" "-I${rclcpp_middleware_dir}/../../include")
  set(fuzz_libraries)
  set(fuzz_rpath)
  foreach(dep
      veltra_interfaces::veltra_interfaces__rosidl_typesupport_fastrtps_cpp
      veltra_interfaces::veltra_interfaces__rosidl_generator_cpp
      rmw_dds_common::rmw_dds_common__rosidl_typesupport_fastrtps_cpp
      rmw_dds_common::rmw_dds_common__rosidl_generator_cpp
      rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp
      rosidl_runtime_cpp::rosidl_runtime_cpp
      rosidl_runtime_c::rosidl_runtime_c
      rosidl_typesupport_interface::rosidl_typesupport_interface
      rcutils::rcutils)
    if(TARGET ${dep})
      get_target_property(dirs ${dep} INTERFACE_INCLUDE_DIRECTORIES)
      if(dirs)
        foreach(dir ${dirs})
          list(APPEND fuzz_include_flags "-I${dir}")
        endforeach()
      endif()
      get_target_property(type ${dep} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND fuzz_libraries "$<TARGET_FILE:${dep}>")
        list(APPEND fuzz_rpath "-Wl,-rpath,$<TARGET_FILE_DIR:${dep}>")
      endif()
    endif()
  endforeach()
  set(fuzzer "${CMAKE_CURRENT_BINARY_DIR}/fuzz_middleware_decode")
  add_custom_command(
    OUTPUT "${fuzzer}"
    COMMAND "${RCLCPP_MIDDLEWARE_CLANGXX}" -std=c++17 -g -O1
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      ${fuzz_include_flags}
      "${rclcpp_middleware_test_dir}/fuzz/fuzz_decode.cpp"
      "${rclcpp_middleware_dir}/type_support.cpp"
      "${rclcpp_middleware_dir}/names.cpp"
      ${fuzz_libraries} -lfastrtps -lfastcdr ${fuzz_rpath}
      -o "${fuzzer}"
    DEPENDS
      "${rclcpp_middleware_test_dir}/fuzz/fuzz_decode.cpp"
      "${rclcpp_middleware_dir}/type_support.cpp"
      "${rclcpp_middleware_dir}/type_support.hpp"
      "${rclcpp_middleware_dir}/names.cpp"
    COMMENT "Building the middleware decode fuzzer with clang"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(fuzz_middleware_decode_build ALL DEPENDS "${fuzzer}")
  add_test(NAME fuzz_middleware_decode
    COMMAND "${rclcpp_middleware_test_dir}/fuzz/run_fuzzer.sh" "${fuzzer}"
      "${rclcpp_middleware_test_dir}/fuzz/corpus" 10)
  set_tests_properties(fuzz_middleware_decode PROPERTIES TIMEOUT 120)
else()
  message(STATUS "clang++ not found: the middleware decode fuzzer is not built")
endif()
