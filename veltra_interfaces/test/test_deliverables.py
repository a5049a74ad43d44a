"""Every library and module of the package: file name, shared-object name, what it links,
the entry points it exports (read from the dynamic symbol table) and the identifier that
each of its type-support handles reports."""

import ctypes
import os
import pathlib
import subprocess

import pytest

LIBDIR = pathlib.Path(os.environ['VELTRA_LIBDIR'])
PYTHONDIR = pathlib.Path(os.environ['VELTRA_PYTHONDIR'])
SOABI = os.environ['VELTRA_PYTHON_SOABI']

P = 'veltra_interfaces'
MESSAGES = [('msg', 'Joints'), ('msg', 'Gripper'), ('srv', 'Invkin_Request'),
            ('srv', 'Invkin_Response')]
SNAKE = {'Joints': 'joints', 'Gripper': 'gripper', 'Invkin_Request': 'invkin__request',
         'Invkin_Response': 'invkin__response'}
VERBS = ['init', 'fini', 'are_equal', 'copy', 'create', 'destroy']
EXTENSION = '%s_s__rosidl_typesupport_introspection_c.%s.so' % (P, SOABI)


def cpp_class(ns, name):
    return '%s::%s::%s_<std::allocator<void> >' % (P, ns, name)


def c_getters(kind):
    names = ['%s__get_message_type_support_handle__%s__%s__%s' % (kind, P, ns, name)
             for ns, name in MESSAGES]
    return names + ['%s__get_service_type_support_handle__%s__srv__Invkin' % (kind, P)]


def template_getters(kind):
    names = ['%s::get_message_type_support_handle<%s >()' % (kind, cpp_class(ns, name))
             for ns, name in MESSAGES]
    return names + ['%s::get_service_type_support_handle<%s::srv::Invkin>()' % (kind, P)]


def entry_points(library):
    """Names, demangled, that the library must define in its dynamic symbol table."""
    if library == 'rosidl_generator_c':
        return ['%s__%s__%s__%s' % (P, ns, name, verb)
                for ns, name in MESSAGES for verb in VERBS] + \
            ['%s__%s__%s__Sequence__%s' % (P, ns, name, verb)
             for ns, name in MESSAGES for verb in VERBS]
    if library == 'rosidl_typesupport_cpp':
        return c_getters(library) + template_getters(library)
    if library == 'rosidl_typesupport_fastrtps_cpp':
        names = c_getters(library) + template_getters(library)
        for ns, name in MESSAGES:
            where = '%s::%s::typesupport_fastrtps_cpp::' % (P, ns)
            names += [
                where + 'cdr_serialize(%s const&, eprosima::fastcdr::Cdr&)' % cpp_class(ns, name),
                where + 'cdr_deserialize(eprosima::fastcdr::Cdr&, %s&)' % cpp_class(ns, name),
                where + 'get_serialized_size(%s const&, unsigned long)' % cpp_class(ns, name),
                where + 'max_serialized_size_%s(bool&, bool&, unsigned long)' % name,
            ]
        return names
    if library == 'rosidl_typesupport_fastrtps_c':
        return c_getters(library) + [
            '%s_serialized_size_%s__%s__%s' % (what, P, ns, name)
            for ns, name in MESSAGES for what in ('get', 'max')]
    if library == 'rosidl_typesupport_introspection_cpp':
        names = c_getters(library) + template_getters(library)
        for ns, name in MESSAGES:
            where = '%s::%s::rosidl_typesupport_introspection_cpp::' % (P, ns)
            names += [
                where + '%s_init_function(void*, rosidl_runtime_cpp::MessageInitialization)'
                % name,
                where + '%s_fini_function(void*)' % name,
            ]
        return names
    if library == 'rosidl_typesupport_introspection_c':
        return c_getters(library) + [
            '%s__%s__%s__rosidl_typesupport_introspection_c__%s_%s_function'
            % (P, ns, name, name, what) for ns, name in MESSAGES for what in ('init', 'fini')]
    if library == 'rosidl_typesupport_c':
        return c_getters(library)
    if library == 'rosidl_generator_py':
        return ['%s__%s__%s__convert_%s' % (P, ns, SNAKE[name], way)
                for ns, name in MESSAGES for way in ('from_py', 'to_py')]
    raise AssertionError(library)


# library -> libraries of this package (or Fast-CDR) it must link
LIBRARIES = {
    'rosidl_generator_c': [],
    'rosidl_typesupport_cpp': [],
    'rosidl_typesupport_fastrtps_cpp': ['libfastcdr'],
    'rosidl_typesupport_introspection_cpp': [],
    'rosidl_typesupport_fastrtps_c': ['libfastcdr'],
    'rosidl_typesupport_introspection_c': ['lib%s__rosidl_generator_c.so' % P],
    'rosidl_typesupport_c': [],
    'rosidl_generator_py': [],
}


def dynamic_symbols(path):
    out = subprocess.run(['nm', '-D', '--defined-only', '-C', str(path)],
                         check=True, capture_output=True, text=True).stdout
    symbols = set()
    for line in out.splitlines():
        parts = line.split(' ', 2)
        if len(parts) == 3 and parts[1] in 'TW':
            symbols.add(parts[2])
    return symbols


def dynamic_section(path):
    out = subprocess.run(['readelf', '-d', str(path)],
                         check=True, capture_output=True, text=True).stdout
    soname = None
    needed = []
    for line in out.splitlines():
        if '(SONAME)' in line:
            soname = line.split('[', 1)[1].rstrip(']')
        elif '(NEEDED)' in line:
            needed.append(line.split('[', 1)[1].rstrip(']'))
    return soname, needed


@pytest.mark.parametrize('library', sorted(LIBRARIES))
def test_library_file_soname_links_and_entry_points(library):
    file_name = 'lib%s__%s.so' % (P, library)
    path = LIBDIR / file_name
    assert path.is_file(), path
    soname, needed = dynamic_section(path)
    assert soname == file_name
    for prefix in LIBRARIES[library]:
        assert any(n.startswith(prefix) for n in needed), (prefix, needed)
    symbols = dynamic_symbols(path)
    missing = [name for name in entry_points(library) if not any(
        s == name or s.endswith(' ' + name) for s in symbols)]
    assert not missing, missing


def test_extension_module_file_soname_links_and_init():
    path = PYTHONDIR / P / EXTENSION
    assert path.is_file(), path
    soname, needed = dynamic_section(path)
    assert soname == EXTENSION
    for library in ('rosidl_generator_py', 'rosidl_typesupport_c', 'rosidl_generator_c'):
        assert 'lib%s__%s.so' % (P, library) in needed, needed
    assert 'PyInit_%s_s__rosidl_typesupport_introspection_c' % P in dynamic_symbols(path)


class Handle(ctypes.Structure):
    _fields_ = [('typesupport_identifier', ctypes.c_char_p), ('data', ctypes.c_void_p),
                ('func', ctypes.c_void_p)]


KINDS = ['rosidl_typesupport_cpp', 'rosidl_typesupport_fastrtps_cpp',
         'rosidl_typesupport_fastrtps_c', 'rosidl_typesupport_introspection_cpp',
         'rosidl_typesupport_introspection_c', 'rosidl_typesupport_c']


@pytest.mark.parametrize('kind', KINDS)
def test_every_handle_reports_its_kind(kind):
    library = ctypes.CDLL(str(LIBDIR / ('lib%s__%s.so' % (P, kind))))
    for getter in c_getters(kind):
        function = getattr(library, getter)
        function.restype = ctypes.POINTER(Handle)
        handle = function()
        assert handle, getter
        assert handle.contents.typesupport_identifier.decode() == kind, getter
        assert handle.contents.data, getter
