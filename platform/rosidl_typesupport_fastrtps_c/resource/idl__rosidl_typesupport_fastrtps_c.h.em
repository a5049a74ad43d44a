@# Header of one interface file; the code itself is written by the codegen module.
@{
from rosidl_typesupport_fastrtps_c.codegen import render_header
}@
@(render_header(package_name, interface_path, content))
