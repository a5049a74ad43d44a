# Builds <target>__rosidl_typesupport_cpp: one dispatch handle per message and service,
# resolving to the C++ type supports selected in rosidl_typesupport_cpp_TYPESUPPORTS.

set(_output_path "${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_cpp/${PROJECT_NAME}")
set(_generated_sources "")
foreach(_abs_idl_file ${rosidl_generate_interfaces_ABS_IDL_FILES})
  get_filename_component(_parent_folder "${_abs_idl_file}" DIRECTORY)
  get_filename_component(_parent_folder "${_parent_folder}" NAME)
  get_filename_component(_idl_name "${_abs_idl_file}" NAME_WE)
  string_camel_case_to_lower_case_underscore("${_idl_name}" _header_name)
  list(APPEND _generated_sources
    "${_output_path}/${_parent_folder}/${_header_name}__type_support.cpp")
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
  "${rosidl_typesupport_cpp_BIN}"
  "${rosidl_typesupport_cpp_TEMPLATE_DIR}/idl__type_support.cpp.em"
  ${rosidl_generate_interfaces_ABS_IDL_FILES}
  ${_dependency_files})
foreach(_dep ${_target_dependencies})
  if(NOT EXISTS "${_dep}")
    message(FATAL_ERROR "Target dependency '${_dep}' does not exist")
  endif()
endforeach()

set(_generator_arguments_file "${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_cpp__arguments.json")
rosidl_write_generator_arguments(
  "${_generator_arguments_file}"
  PACKAGE_NAME "${PROJECT_NAME}"
  IDL_TUPLES "${rosidl_generate_interfaces_IDL_TUPLES}"
  ROS_INTERFACE_DEPENDENCIES "${_dependencies}"
  OUTPUT_DIR "${_output_path}"
  TEMPLATE_DIR "${rosidl_typesupport_cpp_TEMPLATE_DIR}"
  TARGET_DEPENDENCIES ${_target_dependencies}
)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${_generated_sources}
  COMMAND Python3::Interpreter
  ARGS "${rosidl_typesupport_cpp_BIN}"
  --generator-arguments-file "${_generator_arguments_file}"
  --typesupports ${rosidl_typesupport_cpp_TYPESUPPORTS}
  DEPENDS ${_target_dependencies}
  COMMENT "Generating C++ type-support dispatch for ROS interfaces"
  VERBATIM
)

find_package(rosidl_runtime_c REQUIRED)
find_package(rosidl_runtime_cpp REQUIRED)
find_package(rosidl_typesupport_interface REQUIRED)

set(_target_suffix "__rosidl_typesupport_cpp")
set(_target "${rosidl_generate_interfaces_TARGET}${_target_suffix}")
add_library(${_target} SHARED ${_generated_sources})
add_library(${PROJECT_NAME}::${_target} ALIAS ${_target})
if(rosidl_generate_interfaces_LIBRARY_NAME)
  set_target_properties(${_target} PROPERTIES
    OUTPUT_NAME "${rosidl_generate_interfaces_LIBRARY_NAME}${_target_suffix}")
endif()
set_target_properties(${_target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
target_compile_options(${_target} PRIVATE -Wall -Wextra -Wpedantic)
target_link_libraries(${_target}
  PUBLIC
  ${rosidl_generate_interfaces_TARGET}__rosidl_generator_cpp
  rosidl_runtime_c::rosidl_runtime_c
  PRIVATE
  rosidl_typesupport_cpp::rosidl_typesupport_cpp
  rosidl_typesupport_interface::rosidl_typesupport_interface)
# An action's handle points at action_msgs' cancel service and status message.
foreach(_abs_idl_file ${rosidl_generate_interfaces_ABS_IDL_FILES})
  get_filename_component(_parent_folder "${_abs_idl_file}" DIRECTORY)
  get_filename_component(_parent_folder "${_parent_folder}" NAME)
  if(_parent_folder STREQUAL "action")
    target_link_libraries(${_target} PUBLIC ${action_msgs_TARGETS${_target_suffix}})
    break()
  endif()
endforeach()
add_dependencies(${rosidl_generate_interfaces_TARGET} ${_target})

if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  install(TARGETS ${_target} EXPORT export_${_target}
    ARCHIVE DESTINATION lib LIBRARY DESTINATION lib RUNTIME DESTINATION bin)
  rosidl_export_typesupport_targets(${_target_suffix} ${_target})
  ament_export_targets(export_${_target})
  ament_export_dependencies(rosidl_runtime_c rosidl_runtime_cpp rosidl_typesupport_c rosidl_typesupport_cpp rosidl_typesupport_interface)
endif()
