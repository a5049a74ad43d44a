# Runs for each interface package that calls rosidl_generate_interfaces(): generates the
# Python package <project>, the conversion library lib<target>__rosidl_generator_py and
# the extension module <project>_s__rosidl_typesupport_introspection_c.

foreach(_needed rosidl_generator_c rosidl_typesupport_c)
  if(NOT TARGET ${rosidl_generate_interfaces_TARGET}__${_needed})
    message(FATAL_ERROR
      "The '${_needed}' extension must run before 'rosidl_generator_py'.")
  endif()
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter Development)
find_package(rosidl_runtime_c REQUIRED)
find_package(rosidl_typesupport_interface REQUIRED)
find_package(ament_cmake_python REQUIRED)
ament_get_python_install_dir(_python_install_dir)

set(_output_path "${CMAKE_CURRENT_BINARY_DIR}/rosidl_generator_py/${PROJECT_NAME}")
set(_c_output_path "${CMAKE_CURRENT_BINARY_DIR}/rosidl_generator_py_c/${PROJECT_NAME}")
set(_extension_typesupport "rosidl_typesupport_introspection_c")

set(_generated_py_files "")
set(_generated_c_files "")
set(_subfolders "")
foreach(_abs_idl_file ${rosidl_generate_interfaces_ABS_IDL_FILES})
  get_filename_component(_parent_folder "${_abs_idl_file}" DIRECTORY)
  get_filename_component(_parent_folder "${_parent_folder}" NAME)
  get_filename_component(_idl_name "${_abs_idl_file}" NAME_WE)
  string_camel_case_to_lower_case_underscore("${_idl_name}" _module_name)
  list(APPEND _generated_py_files "${_output_path}/${_parent_folder}/_${_module_name}.py")
  list(APPEND _generated_c_files "${_c_output_path}/${_parent_folder}/_${_module_name}_s.c")
  list(APPEND _subfolders "${_parent_folder}")
endforeach()
list(REMOVE_DUPLICATES _subfolders)
foreach(_subfolder ${_subfolders})
  list(APPEND _generated_py_files "${_output_path}/${_subfolder}/__init__.py")
endforeach()
set(_extension_source
  "${_c_output_path}/_${PROJECT_NAME}_s.ep.${_extension_typesupport}.c")

# ament_python_install_package() wants the package's __init__.py at configure time.
if(NOT EXISTS "${_output_path}/__init__.py")
  file(WRITE "${_output_path}/__init__.py" "")
endif()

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
  "${rosidl_generator_py_BIN}"
  ${rosidl_generator_py_GENERATOR_FILES}
  "${rosidl_generator_py_TEMPLATE_DIR}/_idl.py.em"
  "${rosidl_generator_py_TEMPLATE_DIR}/_idl_support.c.em"
  ${rosidl_generate_interfaces_ABS_IDL_FILES}
  ${_dependency_files})
foreach(_dep ${_target_dependencies})
  if(NOT EXISTS "${_dep}")
    message(FATAL_ERROR "Target dependency '${_dep}' does not exist")
  endif()
endforeach()

set(_arguments_file "${CMAKE_CURRENT_BINARY_DIR}/rosidl_generator_py__arguments.json")
rosidl_write_generator_arguments(
  "${_arguments_file}"
  PACKAGE_NAME "${PROJECT_NAME}"
  IDL_TUPLES "${rosidl_generate_interfaces_IDL_TUPLES}"
  ROS_INTERFACE_DEPENDENCIES "${_dependencies}"
  OUTPUT_DIR "${_output_path}"
  TEMPLATE_DIR "${rosidl_generator_py_TEMPLATE_DIR}"
  TARGET_DEPENDENCIES ${_target_dependencies})

add_custom_command(
  OUTPUT ${_generated_py_files} ${_generated_c_files} "${_extension_source}"
  COMMAND Python3::Interpreter
  ARGS "${rosidl_generator_py_BIN}" --generator-arguments-file "${_arguments_file}"
    --c-output-dir "${_c_output_path}"
  DEPENDS ${_target_dependencies}
  COMMENT "Generating Python code for ROS interfaces"
  VERBATIM)

set(_sources_target ${rosidl_generate_interfaces_TARGET}__py)
add_custom_target(${_sources_target} DEPENDS ${_generated_py_files} ${_generated_c_files})

if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  ament_python_install_package(${PROJECT_NAME} PACKAGE_DIR "${_output_path}")
  foreach(_python_target
      ament_cmake_python_copy_${PROJECT_NAME} ament_cmake_python_symlink_${PROJECT_NAME})
    if(TARGET ${_python_target})
      add_dependencies(${_python_target} ${_sources_target})
    endif()
  endforeach()
endif()

# Conversion functions of every interface of the package.
set(_library ${rosidl_generate_interfaces_TARGET}__rosidl_generator_py)
add_library(${_library} SHARED ${_generated_c_files})
add_library(${PROJECT_NAME}::${_library} ALIAS ${_library})
add_dependencies(${_library} ${_sources_target})
if(rosidl_generate_interfaces_LIBRARY_NAME)
  set_target_properties(${_library}
    PROPERTIES OUTPUT_NAME "${rosidl_generate_interfaces_LIBRARY_NAME}__rosidl_generator_py")
endif()
set_target_properties(${_library} PROPERTIES C_STANDARD 11 C_VISIBILITY_PRESET hidden)
target_compile_options(${_library} PRIVATE -Wall -Wextra)
target_include_directories(${_library} PRIVATE "${rosidl_generator_py_CONVERSION_INCLUDE_DIR}")
target_link_libraries(${_library} PUBLIC
  ${rosidl_generate_interfaces_TARGET}__rosidl_generator_c
  rosidl_runtime_c::rosidl_runtime_c)
# Private, so that C++ packages linking ${pkg_TARGETS} need not find Python themselves.
target_link_libraries(${_library} PRIVATE Python3::Python)
foreach(_pkg_name ${rosidl_generate_interfaces_DEPENDENCY_PACKAGE_NAMES})
  target_link_libraries(${_library} PUBLIC
    ${${_pkg_name}_TARGETS__rosidl_generator_c}
    ${${_pkg_name}_TARGETS__rosidl_generator_py})
endforeach()

# The extension module Python imports; it only hands out capsules.
set(_extension ${rosidl_generate_interfaces_TARGET}__pyext)
set(_extension_file
  "${PROJECT_NAME}_s__${_extension_typesupport}.${Python3_SOABI}${CMAKE_SHARED_MODULE_SUFFIX}")
add_library(${_extension} MODULE "${_extension_source}")
add_dependencies(${_extension} ${_sources_target})
set_target_properties(${_extension} PROPERTIES
  PREFIX ""
  OUTPUT_NAME "${PROJECT_NAME}_s__${_extension_typesupport}"
  SUFFIX ".${Python3_SOABI}${CMAKE_SHARED_MODULE_SUFFIX}"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/rosidl_generator_py_extension"
  C_STANDARD 11)
target_link_options(${_extension} PRIVATE "LINKER:-soname,${_extension_file}")
target_compile_options(${_extension} PRIVATE -Wall -Wextra)
target_link_libraries(${_extension} PRIVATE
  ${_library}
  ${rosidl_generate_interfaces_TARGET}__rosidl_typesupport_c
  ${rosidl_generate_interfaces_TARGET}__rosidl_generator_c
  Python3::Python
  rosidl_runtime_c::rosidl_runtime_c
  rosidl_typesupport_interface::rosidl_typesupport_interface)

add_dependencies(${rosidl_generate_interfaces_TARGET} ${_library} ${_extension})

if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  install(TARGETS ${_library} EXPORT export_${_library}
    ARCHIVE DESTINATION lib
    LIBRARY DESTINATION lib
    RUNTIME DESTINATION bin)
  install(TARGETS ${_extension} LIBRARY DESTINATION "${_python_install_dir}/${PROJECT_NAME}")
  rosidl_export_typesupport_targets(__rosidl_generator_py ${_library})
  ament_export_targets(export_${_library})
endif()
