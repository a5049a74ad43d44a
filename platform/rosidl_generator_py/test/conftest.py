import json
import pathlib
import sys

import pytest
from rosidl_adapter import convert_to_idl

INTERFACE_FILES = pathlib.Path('/usr/share/test_interface_files')
PACKAGE = 'gen_py_test_msgs'
TEMPLATES = pathlib.Path(__file__).resolve().parent.parent / 'resource'


@pytest.fixture(scope='session')
def generated(tmp_path_factory):
    """The Python package generated from the shared test interface files, importable."""
    root = tmp_path_factory.mktemp('generated')
    idl_dir = root / 'idl'
    tuples = []
    for path in sorted(INTERFACE_FILES.glob('msg/*.msg')) + \
            sorted(INTERFACE_FILES.glob('srv/*.srv')):
        relative = path.relative_to(INTERFACE_FILES)
        idl = convert_to_idl(INTERFACE_FILES, PACKAGE, relative, idl_dir)
        tuples.append('%s:%s' % (idl_dir, idl.relative_to(idl_dir)))
    arguments = {
        'package_name': PACKAGE,
        'output_dir': str(root / 'py' / PACKAGE),
        'template_dir': str(TEMPLATES),
        'idl_tuples': tuples,
        'ros_interface_dependencies': [],
        'target_dependencies': [],
    }
    arguments_file = root / 'arguments.json'
    arguments_file.write_text(json.dumps(arguments))
    from rosidl_generator_py import generate_py
    generate_py(str(arguments_file), str(root / 'c' / PACKAGE))
    sys.path.insert(0, str(root / 'py'))
    yield root
    sys.path.remove(str(root / 'py'))
