# Registers the C++ dispatch generator. The concrete C++ type supports it dispatches to
# are found first, so that their generators run before this one.
find_package(ament_cmake_core QUIET REQUIRED)
find_package(rosidl_typesupport_c QUIET REQUIRED)  # get_used_typesupports()

find_package(rosidl_generator_cpp QUIET REQUIRED)

get_used_typesupports(_rosidl_typesupport_cpp_candidates "rosidl_typesupport_cpp")
set(rosidl_typesupport_cpp_TYPESUPPORTS "")
foreach(_typesupport ${_rosidl_typesupport_cpp_candidates})
  find_package(${_typesupport} QUIET)
  if(${_typesupport}_FOUND)
    list(APPEND rosidl_typesupport_cpp_TYPESUPPORTS "${_typesupport}")
  endif()
endforeach()
if(NOT rosidl_typesupport_cpp_TYPESUPPORTS)
  message(FATAL_ERROR
    "None of the registered C++ type supports (${_rosidl_typesupport_cpp_candidates}) could be found")
endif()

ament_register_extension(
  "rosidl_generate_idl_interfaces"
  "rosidl_typesupport_cpp"
  "rosidl_typesupport_cpp_generate_interfaces.cmake")

get_filename_component(_rosidl_typesupport_cpp_prefix "${rosidl_typesupport_cpp_DIR}/../../.." ABSOLUTE)
set(rosidl_typesupport_cpp_BIN "${_rosidl_typesupport_cpp_prefix}/lib/rosidl_typesupport_cpp/rosidl_typesupport_cpp")
set(rosidl_typesupport_cpp_GENERATOR_FILES "${rosidl_typesupport_cpp_BIN}")
set(rosidl_typesupport_cpp_TEMPLATE_DIR "${_rosidl_typesupport_cpp_prefix}/share/rosidl_typesupport_cpp/resource")
