@# Python module of one interface file; written by the codegen_py module.
@{
from rosidl_generator_py.codegen_py import render_module
}@
@(render_module(package_name, interface_path, content))
