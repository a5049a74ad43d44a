"""Writes the Python module of one IDL file: a class per message, and per service the
request, the response and the class that pairs them."""

from rosidl_parser.definition import AbstractNestedType
from rosidl_parser.definition import AbstractSequence
from rosidl_parser.definition import AbstractString
from rosidl_parser.definition import AbstractWString
from rosidl_parser.definition import Action
from rosidl_parser.definition import Array
from rosidl_parser.definition import BasicType
from rosidl_parser.definition import BoundedSequence
from rosidl_parser.definition import BoundedString
from rosidl_parser.definition import BoundedWString
from rosidl_parser.definition import EMPTY_STRUCTURE_REQUIRED_MEMBER_NAME
from rosidl_parser.definition import Message
from rosidl_parser.definition import NamespacedType
from rosidl_parser.definition import Service

from rosidl_generator_py import types as t


def visible_members(structure):
    """Members that the Python class exposes (the filler of an empty message is hidden)."""
    members = list(structure.members)
    if len(members) == 1 and members[0].name == EMPTY_STRUCTURE_REQUIRED_MEMBER_NAME:
        return []
    return members


class _Lines:
    def __init__(self):
        self.lines = []

    def __call__(self, indent, text=''):
        self.lines.append(('    ' * indent + text) if text else '')

    def text(self):
        return '\n'.join(self.lines) + '\n'


def _nested_class(type_):
    """(module, class name) of a nested message type."""
    return t.module_of(type_), type_.name


def _default_expression(member):
    """Python expression for the value a new object's field starts with."""
    type_ = member.type
    element = t.element_type(type_)
    has_default = member.has_annotation('default')
    default = member.get_annotation_value('default')['value'] if has_default else None

    def scalar_zero(e):
        if isinstance(e, BasicType):
            name = e.typename
            if name == 'boolean':
                return 'bool()'
            if name == 'octet':
                return 'bytes([0])'
            if name == 'char':
                return 'chr(0)'
            return 'float()' if t.is_float(name) else 'int()'
        if isinstance(e, (AbstractString, AbstractWString)):
            return 'str()'
        return '%s()' % e.name

    if isinstance(type_, Array):
        if t.uses_numpy(type_):
            dtype = 'numpy.' + t.NUMERIC[element.typename][1]
            if has_default:
                values = ', '.join(t.scalar_value_literal(element, v)
                                   for v in t.collection_values(default))
                return 'numpy.array([%s], dtype=%s)' % (values, dtype)
            return 'numpy.zeros(%d, dtype=%s)' % (type_.size, dtype)
        if has_default:
            return '[%s]' % ', '.join(
                t.scalar_value_literal(element, v) for v in t.collection_values(default))
        return '[%s for x in range(%d)]' % (scalar_zero(element), type_.size)
    if isinstance(type_, AbstractSequence):
        values = ''
        if has_default:
            values = ', '.join(
                t.scalar_value_literal(element, v) for v in t.collection_values(default))
        if t.uses_array_module(type_):
            return "array.array('%s', [%s])" % (t.NUMERIC[element.typename][0], values)
        return '[%s]' % values
    if has_default:
        return t.scalar_value_literal(type_, default)
    return scalar_zero(type_)


def _element_check(element, var):
    """(condition, description) that one value of the element type must satisfy."""
    if isinstance(element, BasicType):
        name = element.typename
        if name == 'boolean':
            return 'isinstance(%s, bool)' % var, "of type 'bool'"
        if name == 'octet':
            return ('isinstance(%s, (bytes, bytearray)) and len(%s) == 1' % (var, var),
                    "of type 'bytes' with length 1")
        if name == 'char':
            return ('isinstance(%s, str) and len(%s) == 1 and '
                    '0 <= ord(%s) <= 255' % (var, var, var),
                    "of type 'str' with length 1 and a code point in [0, 255]")
        typecode, dtype, ctype, seq, (low, high) = t.NUMERIC[name]
        if t.is_float(name):
            word = 'float' if name == 'float' else 'double'
            return ('isinstance(%s, float) and (not (%s < %r or %s > %r) or math.isinf(%s))'
                    % (var, var, low, var, high, var),
                    "of type 'float' and in [%r, %r]" % (low, high), word, (low, high))
        unsigned = low == 0
        return ('isinstance(%s, int) and %d <= %s <= %d' % (var, low, var, high),
                "of type 'int' and in [%d, %d]" % (low, high), unsigned, (low, high))
    if isinstance(element, (AbstractString, AbstractWString)):
        bound = element.maximum_size if isinstance(
            element, (BoundedString, BoundedWString)) else None
        if bound is not None:
            return ('isinstance(%s, str) and len(%s) <= %d' % (var, var, bound),
                    "of type 'str' with length not greater than %d" % bound)
        return 'isinstance(%s, str)' % var, "of type 'str'"
    return 'isinstance(%s, %s)' % (var, element.name), "of type '%s'" % element.name


def _write_setter(w, member):
    name = member.name
    type_ = member.type
    element = t.element_type(type_)
    w(1, '@%s.setter' % name)
    w(1, 'def %s(self, value):' % name)
    if isinstance(element, NamespacedType):
        module, cls = _nested_class(element)
        w(2, 'if __debug__:')
        w(3, 'from %s import %s' % (module, cls))
    if not isinstance(type_, AbstractNestedType):
        check = _element_check(element, 'value')
        w(2, 'if __debug__:')
        if isinstance(element, BasicType) and element.typename in t.NUMERIC:
            low, high = check[3]
            if t.is_float(element.typename):
                w(3, 'assert isinstance(value, float), \\')
                w(4, '"The \'%s\' field must be of type \'float\'"' % name)
                w(3, 'assert not (value < %r or value > %r) or math.isinf(value), \\'
                  % (low, high))
                w(4, '"The \'%s\' field must be a %s in [%r, %r]"' % (name, check[2], low, high))
            else:
                w(3, 'assert isinstance(value, int), \\')
                w(4, '"The \'%s\' field must be of type \'int\'"' % name)
                w(3, 'assert value >= %d and value <= %d, \\' % (low, high))
                w(4, '"The \'%s\' field must be an %sinteger in [%d, %d]"'
                  % (name, 'unsigned ' if check[2] else '', low, high))
        elif isinstance(element, NamespacedType):
            w(3, 'assert isinstance(value, %s), \\' % element.name)
            w(4, '"The \'%s\' field must be a sub message of type \'%s\'"'
              % (name, element.name))
        else:
            w(3, 'assert %s, \\' % check[0])
            w(4, '"The \'%s\' field must be %s"' % (name, check[1]))
        w(2, 'self._%s = value' % name)
        w(0)
        return

    if isinstance(type_, Array):
        length_check, length_text = 'len(value) == %d' % type_.size, \
            'with length %d' % type_.size
    elif isinstance(type_, BoundedSequence):
        length_check, length_text = 'len(value) <= %d' % type_.maximum_size, \
            'with length not greater than %d' % type_.maximum_size
    else:
        length_check, length_text = None, None

    if t.uses_numpy(type_):
        dtype = 'numpy.' + t.NUMERIC[element.typename][1]
        w(2, 'if isinstance(value, numpy.ndarray):')
        w(3, 'if __debug__:')
        w(4, 'assert value.dtype == %s, \\' % dtype)
        w(5, '"The \'%s\' numpy.ndarray() must have the dtype of \'%s\'"' % (name, dtype))
        w(4, 'assert value.ndim == 1 and value.size == %d, \\' % type_.size)
        w(5, '"The \'%s\' numpy.ndarray() must have a size of %d"' % (name, type_.size))
        w(3, 'self._%s = value' % name)
        w(3, 'return')
    elif t.uses_array_module(type_):
        typecode = t.NUMERIC[element.typename][0]
        w(2, 'if isinstance(value, array.array):')
        w(3, 'if __debug__:')
        w(4, "assert value.typecode == '%s', \\" % typecode)
        w(5, '"The \'%s\' array.array() must have the type code of \'%s\'"' % (name, typecode))
        if length_check:
            w(4, 'assert %s, \\' % length_check)
            w(5, '"The \'%s\' array.array() must have a length not greater than %d"'
              % (name, type_.maximum_size))
        w(3, 'self._%s = value' % name)
        w(3, 'return')
    check = _element_check(element, 'v')
    w(2, 'if __debug__:')
    w(3, 'from collections.abc import Sequence')
    w(3, 'from collections.abc import Set')
    w(3, 'from collections import UserList')
    w(3, 'from collections import UserString')
    w(3, 'assert \\')
    w(4, '((isinstance(value, Sequence) or')
    w(5, 'isinstance(value, Set) or')
    w(5, 'isinstance(value, UserList)) and')
    w(5, 'not isinstance(value, str) and')
    w(5, 'not isinstance(value, UserString) and')
    if length_check:
        w(5, '%s and' % length_check)
    w(5, 'all(%s for v in value)), \\' % check[0])
    w(4, '"The \'%s\' field must be a set or sequence%s and each value %s"'
      % (name, ' ' + length_text if length_text else '', check[1]))
    if t.uses_numpy(type_):
        w(2, 'self._%s = numpy.array(value, dtype=%s)'
          % (name, 'numpy.' + t.NUMERIC[element.typename][1]))
    elif t.uses_array_module(type_):
        w(2, "self._%s = array.array('%s', value)" % (name, t.NUMERIC[element.typename][0]))
    else:
        w(2, 'self._%s = value' % name)
    w(0)


def _write_message(w, package_name, message):
    type_ = message.structure.namespaced_type
    name = type_.name
    members = visible_members(message.structure)
    ns = type_.namespaces[-1]
    suffix = '%s__%s' % (ns, t.snake_name(type_))
    nested = []
    for member in members:
        element = t.element_type(member.type)
        if isinstance(element, NamespacedType) and \
                element.namespaced_name() not in [n.namespaced_name() for n in nested]:
            nested.append(element)

    w(0, 'class Metaclass_%s(type):' % name)
    w(1, '"""Metaclass of message \'%s\'."""' % name)
    w(0)
    for attribute in ('_CREATE_ROS_MESSAGE', '_CONVERT_FROM_PY', '_CONVERT_TO_PY',
                      '_DESTROY_ROS_MESSAGE', '_TYPE_SUPPORT'):
        w(1, '%s = None' % attribute)
    w(0)
    w(1, '__constants = {')
    for constant in message.constants:
        w(2, '%s: %s,' % (t.q(constant.name), t.scalar_value_literal(constant.type, constant.value)))
    w(1, '}')
    w(0)
    w(1, '@classmethod')
    w(1, 'def __import_type_support__(cls):')
    w(2, 'try:')
    w(3, 'from rosidl_generator_py import import_type_support')
    w(3, 'module = import_type_support(%r)' % package_name)
    w(2, 'except ImportError:')
    w(3, 'import logging')
    w(3, 'import traceback')
    w(3, "logger = logging.getLogger('%s')" % '.'.join(list(type_.namespaces) + [name]))
    w(3, 'logger.debug(')
    w(4, "'Failed to import needed modules for type support:\\n' +")
    w(4, 'traceback.format_exc())')
    w(2, 'else:')
    w(3, 'cls._CREATE_ROS_MESSAGE = module.create_ros_message_msg__%s' % suffix)
    w(3, 'cls._CONVERT_FROM_PY = module.convert_from_py_msg__%s' % suffix)
    w(3, 'cls._CONVERT_TO_PY = module.convert_to_py_msg__%s' % suffix)
    w(3, 'cls._TYPE_SUPPORT = module.type_support_msg__%s' % suffix)
    w(3, 'cls._DESTROY_ROS_MESSAGE = module.destroy_ros_message_msg__%s' % suffix)
    for n in nested:
        module, cls = _nested_class(n)
        w(0)
        w(3, 'from %s import %s' % (module, cls))
        w(3, 'if %s.__class__._TYPE_SUPPORT is None:' % cls)
        w(4, '%s.__class__.__import_type_support__()' % cls)
    w(0)
    w(1, '@classmethod')
    w(1, 'def __prepare__(cls, name, bases, **kwargs):')
    w(2, '# Constants and defaults become class attributes, listed in help() too.')
    w(2, 'return {')
    for constant in message.constants:
        w(3, '%s: cls.__constants[%s],' % (t.q(constant.name), t.q(constant.name)))
    for member in members:
        if member.has_annotation('default'):
            w(3, "'%s__DEFAULT': %s," % (member.name.upper(), _default_expression(member)))
    w(2, '}')
    for constant in message.constants:
        w(0)
        w(1, '@property')
        w(1, 'def %s(self):' % constant.name)
        w(2, '"""Message constant \'%s\'."""' % constant.name)
        w(2, 'return Metaclass_%s.__constants[%s]' % (name, t.q(constant.name)))
    for member in members:
        if member.has_annotation('default'):
            w(0)
            w(1, '@property')
            w(1, 'def %s__DEFAULT(cls):' % member.name.upper())
            w(2, '"""Default value of field \'%s\'."""' % member.name)
            w(2, 'return %s' % _default_expression(member))
    w(0)
    w(0)
    w(0, 'class %s(metaclass=Metaclass_%s):' % (name, name))
    if message.constants:
        w(1, '"""')
        w(1, 'Message class \'%s\'.' % name)
        w(0)
        w(1, 'Constants:')
        for constant in message.constants:
            w(2, constant.name)
        w(1, '"""')
    else:
        w(1, '"""Message class \'%s\'."""' % name)
    w(0)
    w(1, '__slots__ = [')
    for member in members:
        w(2, "'_%s'," % member.name)
    w(1, ']')
    w(0)
    w(1, '_fields_and_field_types = {')
    for member in members:
        w(2, '%s: %s,' % (t.q(member.name), t.q(t.field_type_string(member.type))))
    w(1, '}')
    w(0)
    w(1, 'SLOT_TYPES = (')
    for member in members:
        w(2, '%s,  # noqa: E501' % t.slot_type_expression(member.type))
    w(1, ')')
    w(0)
    w(1, 'def __init__(self, **kwargs):')
    w(2, "assert all('_' + key in self.__slots__ for key in kwargs.keys()), \\")
    w(3, "'Invalid arguments passed to constructor: %s' % \\")
    w(3, "', '.join(sorted(k for k in kwargs.keys() if '_' + k not in self.__slots__))")
    for n in nested:
        module, cls = _nested_class(n)
        w(2, 'from %s import %s' % (module, cls))
    for member in members:
        w(2, 'self.%s = kwargs.get(%s, %s)' % (member.name, t.q(member.name),
                                             _default_expression(member)))
    w(0)
    w(1, 'def __repr__(self):')
    w(2, "typename = self.__class__.__module__.split('.')")
    w(2, 'typename.pop()')
    w(2, 'typename.append(self.__class__.__name__)')
    w(2, 'args = []')
    w(2, 'for s, t in zip(self.__slots__, self.SLOT_TYPES):')
    w(3, 'field = getattr(self, s)')
    w(3, 'fieldstr = repr(field)')
    w(3, '# Numeric sequences are array.array objects; show them as plain lists.')
    w(3, 'if _USES_ARRAY and isinstance(field, array.array):')
    w(4, "fieldstr = repr(field.tolist())")
    w(3, "args.append(s[1:] + '=' + fieldstr)")
    w(2, "return '%s(%s)' % ('.'.join(typename), ', '.join(args))")
    w(0)
    w(1, 'def __eq__(self, other):')
    w(2, 'if not isinstance(other, self.__class__):')
    w(3, 'return False')
    for member in members:
        if t.uses_numpy(member.type):
            w(2, 'if not numpy.array_equal(self.%s, other.%s):' % (member.name, member.name))
        else:
            w(2, 'if self.%s != other.%s:' % (member.name, member.name))
        w(3, 'return False')
    w(2, 'return True')
    w(0)
    w(1, '@classmethod')
    w(1, 'def get_fields_and_field_types(cls):')
    w(2, 'from copy import copy')
    w(2, 'return copy(cls._fields_and_field_types)')
    for member in members:
        w(0)
        w(1, '@builtins.property')
        w(1, 'def %s(self):' % member.name)
        w(2, '"""Message field \'%s\'."""' % member.name)
        w(2, 'return self._%s' % member.name)
        w(0)
        _write_setter(w, member)
    w(0)


def _write_service(w, package_name, service):
    type_ = service.namespaced_type
    name = type_.name
    module = t.module_of(type_)
    request = service.request_message.structure.namespaced_type.name
    response = service.response_message.structure.namespaced_type.name
    w(0, 'class Metaclass_%s(type):' % name)
    w(1, '"""Metaclass of service \'%s\'."""' % name)
    w(0)
    w(1, '_TYPE_SUPPORT = None')
    w(0)
    w(1, '@classmethod')
    w(1, 'def __import_type_support__(cls):')
    w(2, 'try:')
    w(3, 'from rosidl_generator_py import import_type_support')
    w(3, 'module = import_type_support(%r)' % package_name)
    w(2, 'except ImportError:')
    w(3, 'import logging')
    w(3, 'import traceback')
    w(3, "logger = logging.getLogger('%s')" % '.'.join(list(type_.namespaces) + [name]))
    w(3, 'logger.debug(')
    w(4, "'Failed to import needed modules for type support:\\n' +")
    w(4, 'traceback.format_exc())')
    w(2, 'else:')
    w(3, 'cls._TYPE_SUPPORT = module.type_support_srv__%s__%s'
      % (type_.namespaces[-1], t.snake_name(type_)))
    w(0)
    w(3, 'from %s import Metaclass_%s' % (module, request))
    w(3, 'if Metaclass_%s._TYPE_SUPPORT is None:' % request)
    w(4, 'Metaclass_%s.__import_type_support__()' % request)
    w(3, 'from %s import Metaclass_%s' % (module, response))
    w(3, 'if Metaclass_%s._TYPE_SUPPORT is None:' % response)
    w(4, 'Metaclass_%s.__import_type_support__()' % response)
    w(0)
    w(0)
    w(0, 'class %s(metaclass=Metaclass_%s):' % (name, name))
    w(1, 'from %s import %s as Request' % (module, request))
    w(1, 'from %s import %s as Response' % (module, response))
    w(0)
    w(1, 'def __init__(self):')
    w(2, "raise NotImplementedError('Service classes can not be instantiated')")
    w(0)


def _write_action(w, package_name, action):
    type_ = action.namespaced_type
    name = type_.name
    module = t.module_of(type_)
    w(0, 'class Metaclass_%s(type):' % name)
    w(1, '"""Metaclass of action \'%s\'."""' % name)
    w(0)
    w(1, '_TYPE_SUPPORT = None')
    w(0)
    w(1, '@classmethod')
    w(1, 'def __import_type_support__(cls):')
    w(2, 'try:')
    w(3, 'from rosidl_generator_py import import_type_support')
    w(3, 'module = import_type_support(%r)' % package_name)
    w(2, 'except ImportError:')
    w(3, 'import logging')
    w(3, 'import traceback')
    w(3, "logger = logging.getLogger('%s')" % '.'.join(list(type_.namespaces) + [name]))
    w(3, 'logger.debug(')
    w(4, "'Failed to import needed modules for type support:\\n' +")
    w(4, 'traceback.format_exc())')
    w(2, 'else:')
    w(3, 'cls._TYPE_SUPPORT = module.type_support_action__%s__%s'
      % (type_.namespaces[-1], t.snake_name(type_)))
    w(0)
    parts = [('action_msgs.msg._goal_status_array', 'GoalStatusArray'),
             ('action_msgs.srv._cancel_goal', 'CancelGoal')]
    parts += [(module, x.namespaced_type.name)
              for x in (action.send_goal_service, action.get_result_service)]
    parts.append((module, action.feedback_message.structure.namespaced_type.name))
    for part_module, part in parts:
        w(3, 'from %s import Metaclass_%s' % (part_module, part))
        w(3, 'if Metaclass_%s._TYPE_SUPPORT is None:' % part)
        w(4, 'Metaclass_%s.__import_type_support__()' % part)
    w(0)
    w(0)
    w(0, 'class %s(metaclass=Metaclass_%s):' % (name, name))
    for alias, message in (('Goal', action.goal), ('Result', action.result),
                           ('Feedback', action.feedback)):
        w(1, 'from %s import %s as %s' % (module, message.structure.namespaced_type.name, alias))
    w(0)
    w(1, 'class Impl:')
    w(2, 'from %s import %s as SendGoalService'
      % (module, action.send_goal_service.namespaced_type.name))
    w(2, 'from %s import %s as GetResultService'
      % (module, action.get_result_service.namespaced_type.name))
    w(2, 'from %s import %s as FeedbackMessage'
      % (module, action.feedback_message.structure.namespaced_type.name))
    w(0)
    w(2, 'from action_msgs.srv._cancel_goal import CancelGoal as CancelGoalService')
    w(2, 'from action_msgs.msg._goal_status_array import GoalStatusArray as GoalStatusMessage')
    w(0)
    w(1, 'def __init__(self):')
    w(2, "raise NotImplementedError('Action classes can not be instantiated')")
    w(0)


def render_module(package_name, interface_path, content):
    actions = content.get_elements_of_type(Action)
    messages = list(content.get_elements_of_type(Message))
    services = list(content.get_elements_of_type(Service))
    for action in actions:
        messages += [action.goal, action.result, action.feedback]
        services += [action.send_goal_service, action.get_result_service]
    all_messages = list(messages)
    for service in services:
        all_messages += [service.request_message, service.response_message]
    for action in actions:
        all_messages.append(action.feedback_message)
    for message in all_messages:
        for member in message.structure.members:
            t.check_supported(interface_path, message.structure.namespaced_type.name, member)

    member_types = [m.type for message in all_messages
                    for m in visible_members(message.structure)]
    uses_array = any(t.uses_array_module(x) for x in member_types)
    uses_numpy = any(t.uses_numpy(x) for x in member_types)

    w = _Lines()
    w(0, '# generated by rosidl_generator_py from %s' % interface_path)
    w(0, '# Python classes of the interface; the C conversions live in the extension module.')
    w(0)
    w(0, 'import builtins  # noqa: F401')
    w(0, 'import math  # noqa: F401')
    if uses_array:
        w(0, 'import array')
    if uses_numpy:
        w(0, 'import numpy')
    w(0)
    w(0, 'import rosidl_parser.definition  # noqa: F401')
    w(0)
    w(0, '_USES_ARRAY = %r' % uses_array)
    w(0)
    w(0)
    for message in all_messages:
        _write_message(w, package_name, message)
        w(0)
    for service in services:
        _write_service(w, package_name, service)
    for action in actions:
        w(0)
        _write_action(w, package_name, action)
    text = w.text()
    while text.endswith('\n\n'):
        text = text[:-1]
    return text
