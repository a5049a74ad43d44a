@# C conversions of one interface file; written by the codegen_c module.
@{
from rosidl_generator_py.codegen_c import render_support
}@
@(render_support(package_name, interface_path, content))
