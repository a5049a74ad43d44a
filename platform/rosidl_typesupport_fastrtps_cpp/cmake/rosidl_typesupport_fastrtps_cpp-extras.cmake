# Registers the Fast-CDR C++ type-support generator. It builds on the C++ message classes,
# so the C++ generator is found (and registered) first.
find_package(ament_cmake_core QUIET REQUIRED)
find_package(rosidl_generator_cpp QUIET REQUIRED)

ament_register_extension(
  "rosidl_generate_idl_interfaces"
  "rosidl_typesupport_fastrtps_cpp"
  "rosidl_typesupport_fastrtps_cpp_generate_interfaces.cmake")

get_filename_component(_rosidl_typesupport_fastrtps_cpp_prefix
  "${rosidl_typesupport_fastrtps_cpp_DIR}/../../.." ABSOLUTE)
set(rosidl_typesupport_fastrtps_cpp_BIN
  "${_rosidl_typesupport_fastrtps_cpp_prefix}/lib/rosidl_typesupport_fastrtps_cpp/rosidl_typesupport_fastrtps_cpp")
set(rosidl_typesupport_fastrtps_cpp_GENERATOR_FILES "${rosidl_typesupport_fastrtps_cpp_BIN}")
set(rosidl_typesupport_fastrtps_cpp_TEMPLATE_DIR
  "${_rosidl_typesupport_fastrtps_cpp_prefix}/share/rosidl_typesupport_fastrtps_cpp/resource")
