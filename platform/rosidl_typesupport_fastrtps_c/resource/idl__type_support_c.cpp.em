@# Source of one interface file; the code itself is written by the codegen module.
@{
from rosidl_typesupport_fastrtps_c.codegen import render_source
}@
@(render_source(package_name, interface_path, content))
