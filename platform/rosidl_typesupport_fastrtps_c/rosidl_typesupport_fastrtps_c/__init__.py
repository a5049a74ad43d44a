"""Fast-CDR type support for the C structures of ROS interfaces.

The templates under ``resource/`` are thin: they hand the parsed IDL tree to the
functions of ``codegen``, which write the C++ source and header per interface file.
"""

from rosidl_pycommon import generate_files

from rosidl_typesupport_fastrtps_c.codegen import UnsupportedInterfaceError  # noqa: F401


def generate_typesupport_fastrtps_c(generator_arguments_file):
    mapping = {
        'idl__rosidl_typesupport_fastrtps_c.h.em':
            'detail/%s__rosidl_typesupport_fastrtps_c.h',
        'idl__type_support_c.cpp.em': 'detail/%s__type_support_c.cpp',
    }
    return generate_files(generator_arguments_file, mapping)
