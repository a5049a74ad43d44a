"""Writes the C side of the Python bindings: per IDL file the conversions between the
Python objects and the C structures, per package the extension module."""

from rosidl_generator_c import idl_structure_type_to_c_include_prefix
from rosidl_parser.definition import AbstractNestedType
from rosidl_parser.definition import AbstractString
from rosidl_parser.definition import AbstractWString
from rosidl_parser.definition import Action
from rosidl_parser.definition import Array
from rosidl_parser.definition import BasicType
from rosidl_parser.definition import BoundedSequence
from rosidl_parser.definition import BoundedString
from rosidl_parser.definition import BoundedWString
from rosidl_parser.definition import Message
from rosidl_parser.definition import NamespacedType
from rosidl_parser.definition import Service

from rosidl_generator_py import types as t
from rosidl_generator_py.codegen_py import visible_members


class _Lines:
    def __init__(self):
        self.lines = []

    def __call__(self, indent, text=''):
        self.lines.append(('  ' * indent + text) if text else '')


def _number_kind(typename):
    if t.is_float(typename):
        return 'f'
    return 'u' if t.NUMERIC[typename][4][0] == 0 else 'i'


def _string_bound(element):
    if isinstance(element, (BoundedString, BoundedWString)):
        return element.maximum_size
    return 0


def _sequence_functions(element):
    if isinstance(element, BasicType):
        if element.typename in t.NUMERIC:
            return 'rosidl_runtime_c__%s__Sequence' % t.NUMERIC[element.typename][3]
        return 'rosidl_runtime_c__%s__Sequence' % t.OTHER_BASIC[element.typename][1]
    if isinstance(element, AbstractString):
        return 'rosidl_runtime_c__String__Sequence'
    if isinstance(element, AbstractWString):
        return 'rosidl_runtime_c__U16String__Sequence'
    return '%s__Sequence' % t.c_typename(element)


def _element_from_py(element, field_name, item, dest):
    """C condition converting Python object `item` into the C lvalue `dest`."""
    if isinstance(element, BasicType):
        name = element.typename
        if name == 'boolean':
            return 'rosidl_py_as_bool(%s, "%s", &%s)' % (item, field_name, dest)
        if name == 'octet':
            return 'rosidl_py_as_octet(%s, "%s", &%s)' % (item, field_name, dest)
        if name == 'char':
            return 'rosidl_py_as_char(%s, "%s", &%s)' % (item, field_name, dest)
        raise AssertionError('numbers are converted in bulk')
    if isinstance(element, AbstractString):
        return 'rosidl_py_as_string(%s, "%s", %d, &%s)' % (
            item, field_name, _string_bound(element), dest)
    if isinstance(element, AbstractWString):
        return 'rosidl_py_as_u16string(%s, "%s", %d, &%s)' % (
            item, field_name, _string_bound(element), dest)
    return '%s__convert_from_py(%s, &%s)' % (t.c_function_prefix(element), item, dest)


def _element_to_py(element, source):
    """C expression making a new Python object from the C lvalue `source`."""
    if isinstance(element, BasicType):
        name = element.typename
        if name == 'boolean':
            return 'PyBool_FromLong(%s ? 1 : 0)' % source
        if name == 'octet':
            return 'PyBytes_FromStringAndSize((const char *)&%s, 1)' % source
        if name == 'char':
            return 'PyUnicode_FromOrdinal((unsigned char)%s)' % source
        if t.is_float(name):
            return 'PyFloat_FromDouble(%s)' % source
        if _number_kind(name) == 'u':
            return 'PyLong_FromUnsignedLongLong(%s)' % source
        return 'PyLong_FromLongLong(%s)' % source
    if isinstance(element, AbstractString):
        return 'rosidl_py_from_string(&%s)' % source
    if isinstance(element, AbstractWString):
        return 'rosidl_py_from_u16string(&%s)' % source
    return '%s__convert_to_py(&%s)' % (t.c_function_prefix(element), source)


def _write_sequence_resize(w, element, target):
    """Replaces the C sequence `target` by one of `size` fresh elements."""
    functions = _sequence_functions(element)
    w(2, 'if (ok) {')
    w(3, '%s__fini(&%s);' % (functions, target))
    w(3, 'ok = %s__init(&%s, (size_t)size);' % (functions, target))
    w(3, 'if (!ok) {')
    w(4, 'PyErr_NoMemory();')
    w(3, '}')
    w(2, '}')


def _write_from_py_field(w, member):
    name = member.name
    type_ = member.type
    element = t.element_type(type_)
    target = 'ros_message->%s' % name
    w(1, '{  // %s' % name)
    w(2, 'PyObject * field = PyObject_GetAttrString(_pymsg, "%s");' % name)
    w(2, 'if (!field) {')
    w(3, 'return false;')
    w(2, '}')
    w(2, 'bool ok = true;')
    numeric = isinstance(element, BasicType) and element.typename in t.NUMERIC
    if not isinstance(type_, AbstractNestedType):
        if numeric:
            ctype = t.NUMERIC[element.typename][2]
            if t.is_float(element.typename):
                w(2, 'double value = 0.0;')
                w(2, 'ok = rosidl_py_as_double(field, "%s", &value);' % name)
            else:
                w(2, 'unsigned long long value = 0;')
                w(2, 'ok = rosidl_py_as_int_bits(field, "%s", &value);' % name)
            w(2, 'if (ok) {')
            w(3, '%s = (%s)value;' % (target, ctype))
            w(2, '}')
        else:
            w(2, 'ok = %s;' % _element_from_py(element, name, 'field', target))
    elif numeric:
        ctype = t.NUMERIC[element.typename][2]
        kind = _number_kind(element.typename)
        w(2, 'const Py_ssize_t size = PyObject_Length(field);')
        w(2, 'ok = size >= 0;')
        if isinstance(type_, Array):
            w(2, 'if (ok && size != %d) {' % type_.size)
            w(3, 'PyErr_SetString(PyExc_ValueError, "field \'%s\' must hold %d values");'
              % (name, type_.size))
            w(3, 'ok = false;')
            w(2, '}')
            w(2, 'if (ok) {')
            w(3, "ok = rosidl_py_read_numbers(field, \"%s\", '%s', sizeof(%s), %s, %d);"
              % (name, kind, ctype, target, type_.size))
            w(2, '}')
        else:
            _write_bound_check(w, type_, name)
            _write_sequence_resize(w, element, target)
            w(2, 'if (ok) {')
            w(3, "ok = rosidl_py_read_numbers(field, \"%s\", '%s', sizeof(%s), %s.data, "
              "(size_t)size);" % (name, kind, ctype, target))
            w(2, '}')
    else:
        w(2, 'PyObject * items = PySequence_Fast(field, "field \'%s\' must hold a sequence");'
          % name)
        w(2, 'ok = items != NULL;')
        w(2, 'const Py_ssize_t size = ok ? PySequence_Fast_GET_SIZE(items) : 0;')
        if isinstance(type_, Array):
            w(2, 'if (ok && size != %d) {' % type_.size)
            w(3, 'PyErr_SetString(PyExc_ValueError, "field \'%s\' must hold %d values");'
              % (name, type_.size))
            w(3, 'ok = false;')
            w(2, '}')
            element_target = '%s[i]' % target
        else:
            _write_bound_check(w, type_, name)
            _write_sequence_resize(w, element, target)
            element_target = '%s.data[i]' % target
        w(2, 'for (Py_ssize_t i = 0; ok && i < size; ++i) {')
        w(3, 'ok = %s;' % _element_from_py(
            element, name, 'PySequence_Fast_GET_ITEM(items, i)', element_target))
        w(2, '}')
        w(2, 'Py_XDECREF(items);')
    w(2, 'Py_DECREF(field);')
    w(2, 'if (!ok) {')
    w(3, 'return false;')
    w(2, '}')
    w(1, '}')


def _write_bound_check(w, type_, name):
    if isinstance(type_, BoundedSequence):
        w(2, 'if (ok && size > %d) {' % type_.maximum_size)
        w(3, 'PyErr_SetString(PyExc_ValueError, "field \'%s\' holds more than %d values");'
          % (name, type_.maximum_size))
        w(3, 'ok = false;')
        w(2, '}')


def _write_to_py_field(w, member):
    name = member.name
    type_ = member.type
    element = t.element_type(type_)
    source = 'ros_message->%s' % name
    numeric = isinstance(element, BasicType) and element.typename in t.NUMERIC
    w(1, '{  // %s' % name)
    if not isinstance(type_, AbstractNestedType):
        w(2, 'if (!rosidl_py_set_attr(_pymessage, "%s", %s)) {'
          % (name, _element_to_py(element, source)))
    elif numeric and isinstance(type_, Array):
        ctype = t.NUMERIC[element.typename][2]
        w(2, "if (!rosidl_py_fill_number_array(_pymessage, \"%s\", '%s', sizeof(%s), %s, %d)) {"
          % (name, _number_kind(element.typename), ctype, source, type_.size))
    elif numeric:
        ctype = t.NUMERIC[element.typename][2]
        w(2, 'if (!rosidl_py_set_number_sequence(_pymessage, "%s", "%s", %s.data, '
          'sizeof(%s), %s.size)) {' % (name, t.NUMERIC[element.typename][0], source, ctype,
                                       source))
    else:
        if isinstance(type_, Array):
            count, item = '%d' % type_.size, '%s[i]' % source
        else:
            count, item = '%s.size' % source, '%s.data[i]' % source
        w(2, 'PyObject * list = PyList_New((Py_ssize_t)%s);' % count)
        w(2, 'for (size_t i = 0; list && i < (size_t)%s; ++i) {' % count)
        w(3, 'PyObject * item = %s;' % _element_to_py(element, item))
        w(3, 'if (!item) {')
        w(4, 'Py_CLEAR(list);')
        w(4, 'break;')
        w(3, '}')
        w(3, 'PyList_SET_ITEM(list, (Py_ssize_t)i, item);')
        w(2, '}')
        w(2, 'if (!rosidl_py_set_attr(_pymessage, "%s", list)) {' % name)
    w(3, 'Py_DECREF(_pymessage);')
    w(3, 'return NULL;')
    w(2, '}')
    w(1, '}')


def _write_message(w, message):
    type_ = message.structure.namespaced_type
    prefix = t.c_function_prefix(type_)
    c_type = t.c_typename(type_)
    module = t.module_of(type_)
    members = visible_members(message.structure)

    w(0, 'ROSIDL_GENERATOR_PY_EXPORT')
    w(0, 'bool %s__convert_from_py(PyObject * _pymsg, void * _ros_message)' % prefix)
    w(0, '{')
    w(1, 'if (!rosidl_py_check_class(_pymsg, "%s.%s")) {' % (module, type_.name))
    w(2, 'return false;')
    w(1, '}')
    w(1, '%s * ros_message = (%s *)_ros_message;' % (c_type, c_type))
    if not members:
        w(1, '(void)ros_message;')
    for member in members:
        _write_from_py_field(w, member)
    w(1, 'return true;')
    w(0, '}')
    w(0)
    w(0, 'ROSIDL_GENERATOR_PY_EXPORT')
    w(0, 'PyObject * %s__convert_to_py(void * raw_ros_message)' % prefix)
    w(0, '{')
    w(1, 'PyObject * _pymessage = NULL;')
    w(1, '{')
    w(2, 'PyObject * pymessage_module = PyImport_ImportModule("%s");' % module)
    w(2, 'if (!pymessage_module) {')
    w(3, 'return NULL;')
    w(2, '}')
    w(2, 'PyObject * pymessage_class = PyObject_GetAttrString(pymessage_module, "%s");'
      % type_.name)
    w(2, 'Py_DECREF(pymessage_module);')
    w(2, 'if (!pymessage_class) {')
    w(3, 'return NULL;')
    w(2, '}')
    w(2, '_pymessage = PyObject_CallObject(pymessage_class, NULL);')
    w(2, 'Py_DECREF(pymessage_class);')
    w(2, 'if (!_pymessage) {')
    w(3, 'return NULL;')
    w(2, '}')
    w(1, '}')
    w(1, '%s * ros_message = (%s *)raw_ros_message;' % (c_type, c_type))
    if not members:
        w(1, '(void)ros_message;')
    for member in members:
        _write_to_py_field(w, member)
    w(1, 'return _pymessage;')
    w(0, '}')
    w(0)


def _messages(content):
    messages = list(content.get_elements_of_type(Message))
    services = list(content.get_elements_of_type(Service))
    actions = content.get_elements_of_type(Action)
    for action in actions:
        messages += [action.goal, action.result, action.feedback]
        services += [action.send_goal_service, action.get_result_service]
    for service in services:
        messages += [service.request_message, service.response_message]
    for action in actions:
        messages.append(action.feedback_message)
    return messages, services


def _include_prefix_of_file(package_name, interface_path):
    from rosidl_pycommon import convert_camel_case_to_lower_case_underscore
    stem = convert_camel_case_to_lower_case_underscore(interface_path.stem)
    return '/'.join([package_name] + list(interface_path.parent.parts) + ['detail', stem])


def render_support(package_name, interface_path, content):
    messages, _ = _messages(content)
    for message in messages:
        for member in message.structure.members:
            t.check_supported(interface_path, message.structure.namespaced_type.name, member)
    own = _include_prefix_of_file(package_name, interface_path)
    nested = []
    for message in messages:
        for member in visible_members(message.structure):
            element = t.element_type(member.type)
            if isinstance(element, NamespacedType) and \
                    element.namespaced_name() not in [n.namespaced_name() for n in nested]:
                nested.append(element)
    own_types = [m.structure.namespaced_type.namespaced_name() for m in messages]

    w = _Lines()
    w(0, '// generated by rosidl_generator_py from %s' % interface_path)
    w(0, '// Conversions between the Python objects and the C structures of the interface.')
    w(0, '#include "rosidl_generator_py/conversion.h"')
    w(0)
    w(0, '#include <stdbool.h>')
    w(0, '#include <stdint.h>')
    w(0)
    w(0, '#include "rosidl_runtime_c/primitives_sequence.h"')
    w(0, '#include "rosidl_runtime_c/primitives_sequence_functions.h"')
    w(0, '#include "rosidl_runtime_c/string.h"')
    w(0, '#include "rosidl_runtime_c/string_functions.h"')
    w(0, '#include "rosidl_runtime_c/u16string.h"')
    w(0, '#include "rosidl_runtime_c/u16string_functions.h"')
    w(0)
    w(0, '#include "%s__struct.h"' % own)
    w(0, '#include "%s__functions.h"' % own)
    for type_ in nested:
        include = idl_structure_type_to_c_include_prefix(type_, 'detail')
        if include != own:
            w(0, '#include "%s__struct.h"' % include)
            w(0, '#include "%s__functions.h"' % include)
    w(0)
    w(0, '#ifndef ROSIDL_GENERATOR_PY_EXPORT')
    w(0, '#define ROSIDL_GENERATOR_PY_EXPORT __attribute__((visibility("default")))')
    w(0, '#endif')
    w(0)
    for type_ in nested:
        if type_.namespaced_name() in own_types:
            continue
        prefix = t.c_function_prefix(type_)
        w(0, '// Conversions of nested %s, from its own package\'s bindings.'
          % t.c_typename(type_))
        w(0, 'bool %s__convert_from_py(PyObject * _pymsg, void * _ros_message);' % prefix)
        w(0, 'PyObject * %s__convert_to_py(void * raw_ros_message);' % prefix)
        w(0)
    for message in messages:
        _write_message(w, message)
    return '\n'.join(w.lines)


def _capsule(w, name, pointer, failure):
    w(1, '{')
    w(2, 'PyObject * capsule = PyCapsule_New(%s, NULL, NULL);' % pointer)
    w(2, 'if (!capsule) {')
    w(3, 'return -1;')
    w(2, '}')
    w(2, 'const int err = PyModule_AddObject(pymodule, "%s", capsule);' % name)
    w(2, 'if (err) {')
    w(3, 'Py_DECREF(capsule);')
    w(3, 'return err;')
    w(2, '}')
    w(1, '}')


def _function_pointer(name):
    # Capsules hold object pointers; the round trip through an integer keeps ISO C happy.
    return '(void *)(uintptr_t)&%s' % name


def render_extension(package_name, idl_files, module_name):
    """The extension module of the package; idl_files: [(interface_path, content)]."""
    entries = []
    for interface_path, content in idl_files:
        messages = list(content.get_elements_of_type(Message))
        for message in messages:
            entries.append(('msg', message, interface_path))
        for service in content.get_elements_of_type(Service):
            entries.append(('msg', service.request_message, interface_path))
            entries.append(('msg', service.response_message, interface_path))
            entries.append(('srv', service, interface_path))
        for action in content.get_elements_of_type(Action):
            for message in (action.goal, action.result, action.feedback):
                entries.append(('msg', message, interface_path))
            for service in (action.send_goal_service, action.get_result_service):
                entries.append(('msg', service.request_message, interface_path))
                entries.append(('msg', service.response_message, interface_path))
                entries.append(('srv', service, interface_path))
            entries.append(('msg', action.feedback_message, interface_path))
            entries.append(('action', action, interface_path))

    w = _Lines()
    w(0, '// generated by rosidl_generator_py for package %s' % package_name)
    w(0, '// The extension module: per message the C create, destroy and conversion')
    w(0, '// functions and the type-support handle, per service its handle, as capsules.')
    w(0, '#define PY_SSIZE_T_CLEAN')
    w(0, '#include <Python.h>')
    w(0)
    w(0, '#include <stdbool.h>')
    w(0, '#include <stdint.h>')
    w(0)
    if any(kind == 'action' for kind, _, _ in entries):
        w(0, '#include "rosidl_runtime_c/action_type_support_struct.h"')
    w(0, '#include "rosidl_runtime_c/message_type_support_struct.h"')
    w(0, '#include "rosidl_runtime_c/service_type_support_struct.h"')
    w(0, '#include "rosidl_typesupport_interface/macros.h"')
    includes = []
    for interface_path, _ in idl_files:
        own = _include_prefix_of_file(package_name, interface_path)
        for suffix in ('__struct.h', '__functions.h', '__type_support.h'):
            if own + suffix not in includes:
                includes.append(own + suffix)
    for include in includes:
        w(0, '#include "%s"' % include)
    w(0)
    w(0, 'static PyMethodDef %s__methods[] = {' % package_name)
    w(1, '{NULL, NULL, 0, NULL}  /* sentinel */')
    w(0, '};')
    w(0)
    w(0, 'static struct PyModuleDef %s__module = {' % package_name)
    w(1, 'PyModuleDef_HEAD_INIT,')
    w(1, '"_%s_support",' % package_name)
    w(1, '"_%s_doc",' % package_name)
    w(1, '-1,  /* -1 means that the module keeps state in global variables */')
    w(1, '%s__methods,' % package_name)
    w(1, 'NULL,')
    w(1, 'NULL,')
    w(1, 'NULL,')
    w(1, 'NULL,')
    w(0, '};')
    w(0)
    registrations = []
    for kind, element, interface_path in entries:
        if kind == 'msg':
            type_ = element.structure.namespaced_type
            prefix = t.c_function_prefix(type_)
            c_type = t.c_typename(type_)
            suffix = '%s__%s' % (type_.namespaces[-1], t.snake_name(type_))
            function = '_register_msg_type__%s' % suffix
            w(0, 'bool %s__convert_from_py(PyObject * _pymsg, void * _ros_message);' % prefix)
            w(0, 'PyObject * %s__convert_to_py(void * raw_ros_message);' % prefix)
            w(0)
            w(0, 'static int %s(PyObject * pymodule)' % function)
            w(0, '{')
            _capsule(w, 'create_ros_message_msg__' + suffix,
                     _function_pointer(c_type + '__create'), None)
            _capsule(w, 'destroy_ros_message_msg__' + suffix,
                     _function_pointer(c_type + '__destroy'), None)
            _capsule(w, 'convert_from_py_msg__' + suffix,
                     _function_pointer(prefix + '__convert_from_py'), None)
            _capsule(w, 'convert_to_py_msg__' + suffix,
                     _function_pointer(prefix + '__convert_to_py'), None)
            _capsule(w, 'type_support_msg__' + suffix,
                     '(void *)ROSIDL_GET_MSG_TYPE_SUPPORT(%s)' % ', '.join(
                         [type_.namespaces[0], type_.namespaces[-1], type_.name]), None)
            w(1, 'return 0;')
            w(0, '}')
            w(0)
        elif kind == 'action':
            type_ = element.namespaced_type
            suffix = '%s__%s' % (type_.namespaces[-1], t.snake_name(type_))
            function = '_register_action_type__%s' % suffix
            w(0, 'static int %s(PyObject * pymodule)' % function)
            w(0, '{')
            _capsule(w, 'type_support_action__' + suffix,
                     '(void *)ROSIDL_GET_ACTION_TYPE_SUPPORT(%s, %s)' % (
                         type_.namespaces[0], type_.name), None)
            w(1, 'return 0;')
            w(0, '}')
            w(0)
        else:
            type_ = element.namespaced_type
            suffix = '%s__%s' % (type_.namespaces[-1], t.snake_name(type_))
            function = '_register_srv_type__%s' % suffix
            w(0, 'static int %s(PyObject * pymodule)' % function)
            w(0, '{')
            _capsule(w, 'type_support_srv__' + suffix,
                     '(void *)ROSIDL_GET_SRV_TYPE_SUPPORT(%s)' % ', '.join(
                         [type_.namespaces[0], type_.namespaces[-1], type_.name]), None)
            w(1, 'return 0;')
            w(0, '}')
            w(0)
        registrations.append(function)

    w(0, 'PyMODINIT_FUNC')
    w(0, 'PyInit_%s(void)' % module_name)
    w(0, '{')
    w(1, 'PyObject * pymodule = PyModule_Create2(&%s__module, 1013);' % package_name)
    w(1, 'if (!pymodule) {')
    w(2, 'return NULL;')
    w(1, '}')
    for function in registrations:
        w(1, 'if (%s(pymodule)) {' % function)
        w(2, 'Py_DECREF(pymodule);')
        w(2, 'return NULL;')
        w(1, '}')
    w(1, 'return pymodule;')
    w(0, '}')
    w(0)
    return '\n'.join(w.lines)

