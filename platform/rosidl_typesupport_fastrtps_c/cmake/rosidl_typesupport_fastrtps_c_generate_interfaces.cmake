# Runs for each interface package that calls rosidl_generate_interfaces(): generates the
# Fast-CDR type support of the package's C structures and builds it into
# lib<target>__rosidl_typesupport_fastrtps_c.

if(NOT TARGET ${rosidl_generate_interfaces_TARGET}__rosidl_generator_c)
  message(FATAL_ERROR
    "The 'rosidl_generator_c' extension must run before 'rosidl_typesupport_fastrtps_c'.")
endif()

find_package(fastcdr REQUIRED CONFIG)
find_package(rosidl_runtime_c REQUIRED)
find_package(rosidl_typesupport_interface REQUIRED)
find_package(rosidl_typesupport_fastrtps_cpp REQUIRED)

set(_output_path
  "${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_fastrtps_c/${PROJECT_NAME}")
set(_generated_files "")
foreach(_abs_idl_file ${rosidl_generate_interfaces_ABS_IDL_FILES})
  get_filename_component(_parent_folder "${_abs_idl_file}" DIRECTORY)
  get_filename_component(_parent_folder "${_parent_folder}" NAME)
  get_filename_component(_idl_name "${_abs_idl_file}" NAME_WE)
  string_camel_case_to_lower_case_underscore("${_idl_name}" _header_name)
  list(APPEND _generated_files
    "${_output_path}/${_parent_folder}/detail/${_header_name}__rosidl_typesupport_fastrtps_c.h"
    "${_output_path}/${_parent_folder}/detail/${_header_name}__type_support_c.cpp")
endforeach()

set(_dependency_files "")
set(_dependencies "")
foreach(_pkg_name ${rosidl_generate_interfaces_DEPENDENCY_PACKAGE_NAMES})
  foreach(_idl_file ${${_pkg_name}_IDL_FILES})
    set(_abs_idl_file "${${_pkg_name}_DIR}/../${_idl_file}")
    normalize_path(_abs_idl_file "${_abs_idl_file}")
    list(APPEND _dependency_files "${_abs_idl_file}")
    list(APPEND _dependencies "${_pkg_name}:${_abs_idl_file}")
  endforeach()
endforeach()

set(_target_dependencies
  "${rosidl_typesupport_fastrtps_c_BIN}"
  ${rosidl_typesupport_fastrtps_c_GENERATOR_FILES}
  "${rosidl_typesupport_fastrtps_c_TEMPLATE_DIR}/idl__rosidl_typesupport_fastrtps_c.h.em"
  "${rosidl_typesupport_fastrtps_c_TEMPLATE_DIR}/idl__type_support_c.cpp.em"
  ${rosidl_generate_interfaces_ABS_IDL_FILES}
  ${_dependency_files})
foreach(_dep ${_target_dependencies})
  if(NOT EXISTS "${_dep}")
    message(FATAL_ERROR "Target dependency '${_dep}' does not exist")
  endif()
endforeach()

set(_arguments_file "${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_fastrtps_c__arguments.json")
rosidl_write_generator_arguments(
  "${_arguments_file}"
  PACKAGE_NAME "${PROJECT_NAME}"
  IDL_TUPLES "${rosidl_generate_interfaces_IDL_TUPLES}"
  ROS_INTERFACE_DEPENDENCIES "${_dependencies}"
  OUTPUT_DIR "${_output_path}"
  TEMPLATE_DIR "${rosidl_typesupport_fastrtps_c_TEMPLATE_DIR}"
  TARGET_DEPENDENCIES ${_target_dependencies})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${_generated_files}
  COMMAND Python3::Interpreter
  ARGS "${rosidl_typesupport_fastrtps_c_BIN}" --generator-arguments-file "${_arguments_file}"
  DEPENDS ${_target_dependencies}
  COMMENT "Generating C Fast-CDR type support for ROS interfaces"
  VERBATIM)

set(_visibility_control_file
  "${_output_path}/msg/rosidl_typesupport_fastrtps_c__visibility_control.h")
string(TOUPPER "${PROJECT_NAME}" PROJECT_NAME_UPPER)
configure_file(
  "${rosidl_typesupport_fastrtps_c_TEMPLATE_DIR}/rosidl_typesupport_fastrtps_c__visibility_control.h.in"
  "${_visibility_control_file}"
  @ONLY)

set(_target_suffix "__rosidl_typesupport_fastrtps_c")
set(_target "${rosidl_generate_interfaces_TARGET}${_target_suffix}")

add_library(${_target} SHARED ${_generated_files} "${_visibility_control_file}")
add_library(${PROJECT_NAME}::${_target} ALIAS ${_target})
if(rosidl_generate_interfaces_LIBRARY_NAME)
  set_target_properties(${_target}
    PROPERTIES OUTPUT_NAME "${rosidl_generate_interfaces_LIBRARY_NAME}${_target_suffix}")
endif()
set_target_properties(${_target} PROPERTIES
  CXX_STANDARD 17
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
if(CMAKE_COMPILER_IS_GNUCXX OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(${_target} PRIVATE -Wall -Wextra -Wpedantic)
endif()

target_include_directories(${_target} PUBLIC
  "$<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_fastrtps_c>"
  "$<INSTALL_INTERFACE:include/${PROJECT_NAME}>")

target_link_libraries(${_target} PUBLIC
  ${rosidl_generate_interfaces_TARGET}__rosidl_generator_c
  rosidl_typesupport_fastrtps_c::rosidl_typesupport_fastrtps_c
  rosidl_runtime_c::rosidl_runtime_c
  rosidl_typesupport_interface::rosidl_typesupport_interface
  fastcdr)
if(TARGET rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp)
  target_link_libraries(${_target} PUBLIC
    rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp)
else()
  target_include_directories(${_target} PUBLIC ${rosidl_typesupport_fastrtps_cpp_INCLUDE_DIRS})
endif()
foreach(_pkg_name ${rosidl_generate_interfaces_DEPENDENCY_PACKAGE_NAMES})
  target_link_libraries(${_target} PUBLIC
    ${${_pkg_name}_TARGETS__rosidl_generator_c}
    ${${_pkg_name}_TARGETS${_target_suffix}})
endforeach()

add_dependencies(${rosidl_generate_interfaces_TARGET} ${_target})

if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  install(
    DIRECTORY "${_output_path}/"
    DESTINATION "include/${PROJECT_NAME}/${PROJECT_NAME}"
    PATTERN "*.h")
  install(
    TARGETS ${_target}
    EXPORT ${_target}
    ARCHIVE DESTINATION lib
    LIBRARY DESTINATION lib
    RUNTIME DESTINATION bin)
  rosidl_export_typesupport_targets(${_target_suffix} ${_target})
  ament_export_targets(${_target})
endif()
