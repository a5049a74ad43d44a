"""Python bindings of ROS interfaces: the generator and the run-time import helper."""

import importlib

# The extension module that every interface package's Python bindings build; it holds
# the C conversion functions and the type-support handles as capsules.
_EXTENSION_SUFFIX = '_s__rosidl_typesupport_introspection_c'


class UnsupportedTypeSupport(Exception):
    """The extension module of an interface package could not be imported."""

    def __init__(self, package_name, module_name, cause):
        super().__init__(
            "Could not import '%s' for package '%s': %s" % (module_name, package_name, cause))
        self.package_name = package_name
        self.module_name = module_name


def import_type_support(pkg_name):
    """Return the extension module of interface package `pkg_name`."""
    module_name = '%s.%s%s' % (pkg_name, pkg_name, _EXTENSION_SUFFIX)
    try:
        return importlib.import_module(module_name)
    except ImportError as e:
        raise UnsupportedTypeSupport(pkg_name, module_name, e) from e


def generate_py(generator_arguments_file, c_output_dir=None):
    from rosidl_generator_py.generate import generate_py as _generate
    return _generate(generator_arguments_file, c_output_dir)
