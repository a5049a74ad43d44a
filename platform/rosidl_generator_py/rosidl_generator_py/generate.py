"""Runs the Python generator for one interface package."""

import json
import os
import pathlib

from rosidl_parser.definition import Action
from rosidl_parser.definition import IdlLocator
from rosidl_parser.definition import Message
from rosidl_parser.definition import Service
from rosidl_parser.parser import parse_idl_file
from rosidl_pycommon import convert_camel_case_to_lower_case_underscore
from rosidl_pycommon import generate_files
from rosidl_pycommon import read_generator_arguments

from rosidl_generator_py.codegen_c import render_extension
from rosidl_generator_py.types import UnsupportedInterfaceError  # noqa: F401

EXTENSION_TYPESUPPORT = 'rosidl_typesupport_introspection_c'


def _write_if_changed(path, text):
    path = pathlib.Path(path)
    if path.exists() and path.read_text(encoding='utf-8') == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding='utf-8')


def generate_py(generator_arguments_file, c_output_dir=None):
    """Writes the Python package into the arguments' output directory and the C sources
    into `c_output_dir` (default: the same directory), so that the installed Python
    package need not carry C sources."""
    args = read_generator_arguments(generator_arguments_file)
    package_name = args['package_name']
    output_dir = pathlib.Path(args['output_dir'])
    c_output_dir = pathlib.Path(c_output_dir) if c_output_dir else output_dir

    generated = generate_files(generator_arguments_file, {'_idl.py.em': '_%s.py'})
    c_arguments = dict(args, output_dir=str(c_output_dir))
    c_arguments_file = pathlib.Path(str(generator_arguments_file) + '.c.json')
    _write_if_changed(c_arguments_file, json.dumps(c_arguments, indent=2))
    generated += generate_files(str(c_arguments_file), {'_idl_support.c.em': '_%s_s.c'})
    idl_files = []
    imports = {}
    for idl_tuple in args.get('idl_tuples', []):
        base, relative = idl_tuple.rsplit(':', 1)
        interface_path = pathlib.Path(relative)
        content = parse_idl_file(IdlLocator(base, relative)).content
        idl_files.append((interface_path, content))
        subfolder = str(interface_path.parent)
        module = '_' + convert_camel_case_to_lower_case_underscore(interface_path.stem)
        names = [m.structure.namespaced_type.name
                 for m in content.get_elements_of_type(Message)]
        names += [s.namespaced_type.name for s in content.get_elements_of_type(Service)]
        names += [a.namespaced_type.name for a in content.get_elements_of_type(Action)]
        for name in names:
            imports.setdefault(subfolder, []).append((module, name))

    for subfolder, entries in imports.items():
        lines = ['from %s.%s.%s import %s  # noqa: F401' % (
            package_name, subfolder.replace(os.sep, '.'), module, name)
            for module, name in entries]
        path = output_dir / subfolder / '__init__.py'
        _write_if_changed(path, '\n'.join(lines) + '\n')
        generated.append(str(path))
    _write_if_changed(output_dir / '__init__.py', '')

    module_name = '%s_s__%s' % (package_name, EXTENSION_TYPESUPPORT)
    extension = c_output_dir / ('_%s_s.ep.%s.c' % (package_name, EXTENSION_TYPESUPPORT))
    _write_if_changed(extension, render_extension(package_name, idl_files, module_name))
    generated.append(str(extension))
    return generated
