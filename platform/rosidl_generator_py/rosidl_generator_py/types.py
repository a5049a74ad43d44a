"""How each IDL type is held on the Python side and in the C structures."""

import ast

from rosidl_generator_c import idl_structure_type_to_c_typename
from rosidl_parser.definition import AbstractNestedType
from rosidl_parser.definition import AbstractSequence
from rosidl_parser.definition import AbstractString
from rosidl_parser.definition import AbstractWString
from rosidl_parser.definition import Array
from rosidl_parser.definition import BasicType
from rosidl_parser.definition import BoundedSequence
from rosidl_parser.definition import BoundedString
from rosidl_parser.definition import BoundedWString
from rosidl_parser.definition import NamespacedType
from rosidl_parser.definition import UnboundedSequence
from rosidl_parser.definition import UnboundedString
from rosidl_parser.definition import UnboundedWString
from rosidl_pycommon import convert_camel_case_to_lower_case_underscore


class UnsupportedInterfaceError(Exception):
    """An interface uses a construct that the Python bindings cannot represent."""


# Numeric types: array.array typecode, numpy dtype, C type, runtime sequence name, range.
FLOAT32_MAX = 3.402823466e+38
FLOAT64_MAX = 1.7976931348623157e+308
NUMERIC = {
    'float': ('f', 'float32', 'float', 'float', (-FLOAT32_MAX, FLOAT32_MAX)),
    'double': ('d', 'float64', 'double', 'double', (-FLOAT64_MAX, FLOAT64_MAX)),
    'int8': ('b', 'int8', 'int8_t', 'int8', (-2**7, 2**7 - 1)),
    'uint8': ('B', 'uint8', 'uint8_t', 'uint8', (0, 2**8 - 1)),
    'int16': ('h', 'int16', 'int16_t', 'int16', (-2**15, 2**15 - 1)),
    'uint16': ('H', 'uint16', 'uint16_t', 'uint16', (0, 2**16 - 1)),
    'int32': ('i', 'int32', 'int32_t', 'int32', (-2**31, 2**31 - 1)),
    'uint32': ('I', 'uint32', 'uint32_t', 'uint32', (0, 2**32 - 1)),
    'int64': ('q', 'int64', 'int64_t', 'int64', (-2**63, 2**63 - 1)),
    'uint64': ('Q', 'uint64', 'uint64_t', 'uint64', (0, 2**64 - 1)),
}
# Non-numeric basic types: C type and runtime sequence name.
OTHER_BASIC = {
    'boolean': ('bool', 'boolean'),
    'octet': ('uint8_t', 'octet'),
    'char': ('signed char', 'char'),
}


def q(text):
    """Python literal of a name; the parser hands out names as string subclasses."""
    return repr(str(text))


def is_float(typename):
    return typename in ('float', 'double')


def element_type(type_):
    return type_.value_type if isinstance(type_, AbstractNestedType) else type_


def check_supported(interface_path, struct_name, member):
    element = element_type(member.type)
    why = None
    if isinstance(member.type, AbstractNestedType) and not isinstance(
            member.type, (Array, BoundedSequence, UnboundedSequence)):
        why = 'unknown collection %r' % member.type
    elif isinstance(element, BasicType):
        if element.typename not in NUMERIC and element.typename not in OTHER_BASIC:
            why = "basic type '%s' has no Python mapping" % element.typename
    elif not isinstance(element, (AbstractString, AbstractWString, NamespacedType)):
        why = 'type %s has no Python mapping' % type(element).__name__
    if why:
        raise UnsupportedInterfaceError(
            "%s: field '%s' of '%s': %s" % (interface_path, member.name, struct_name, why))


# The types derived from an action share its module; longest first, so that
# "_SendGoal_Request" is not taken for "_Request".
ACTION_PART_SUFFIXES = (
    '_SendGoal_Request', '_SendGoal_Response', '_GetResult_Request', '_GetResult_Response',
    '_FeedbackMessage', '_SendGoal', '_GetResult', '_Feedback', '_Result', '_Goal')


def module_of(namespaced_type):
    """('pkg', 'msg', 'Type') -> 'pkg.msg._type' (a service's parts share its module)."""
    parts = list(namespaced_type.namespaces)
    name = namespaced_type.name
    for suffix in ('_Request', '_Response'):
        if parts[-1] == 'srv' and name.endswith(suffix):
            name = name[:-len(suffix)]
    if parts[-1] == 'action':
        for suffix in ACTION_PART_SUFFIXES:
            if name.endswith(suffix):
                name = name[:-len(suffix)]
                break
    return '.'.join(parts + ['_' + convert_camel_case_to_lower_case_underscore(name)])


def snake_name(namespaced_type):
    return convert_camel_case_to_lower_case_underscore(namespaced_type.name)


def c_function_prefix(namespaced_type):
    """Prefix of the conversion functions: pkg__msg__joints, pkg__srv__invkin__request."""
    return '__'.join(list(namespaced_type.namespaces) + [snake_name(namespaced_type)])


def c_typename(namespaced_type):
    return idl_structure_type_to_c_typename(namespaced_type)


def field_type_string(type_):
    """The field type text of get_fields_and_field_types()."""
    if isinstance(type_, Array):
        return '%s[%d]' % (field_type_string(type_.value_type), type_.size)
    if isinstance(type_, BoundedSequence):
        return 'sequence<%s, %d>' % (field_type_string(type_.value_type), type_.maximum_size)
    if isinstance(type_, UnboundedSequence):
        return 'sequence<%s>' % field_type_string(type_.value_type)
    if isinstance(type_, BoundedString):
        return 'string<%d>' % type_.maximum_size
    if isinstance(type_, UnboundedString):
        return 'string'
    if isinstance(type_, BoundedWString):
        return 'wstring<%d>' % type_.maximum_size
    if isinstance(type_, UnboundedWString):
        return 'wstring'
    if isinstance(type_, NamespacedType):
        return '/'.join([type_.namespaces[0], type_.name])
    return type_.typename


def slot_type_expression(type_):
    """Python expression that rebuilds the rosidl_parser description of the type."""
    d = 'rosidl_parser.definition.'
    if isinstance(type_, Array):
        return '%sArray(%s, %d)' % (d, slot_type_expression(type_.value_type), type_.size)
    if isinstance(type_, BoundedSequence):
        return '%sBoundedSequence(%s, %d)' % (
            d, slot_type_expression(type_.value_type), type_.maximum_size)
    if isinstance(type_, UnboundedSequence):
        return '%sUnboundedSequence(%s)' % (d, slot_type_expression(type_.value_type))
    if isinstance(type_, BoundedString):
        return '%sBoundedString(%d)' % (d, type_.maximum_size)
    if isinstance(type_, UnboundedString):
        return '%sUnboundedString()' % d
    if isinstance(type_, BoundedWString):
        return '%sBoundedWString(%d)' % (d, type_.maximum_size)
    if isinstance(type_, UnboundedWString):
        return '%sUnboundedWString()' % d
    if isinstance(type_, NamespacedType):
        return '%sNamespacedType([%s], %s)' % (
            d, ', '.join(q(n) for n in type_.namespaces), q(type_.name))
    return '%sBasicType(%s)' % (d, q(type_.typename))


def uses_numpy(type_):
    return isinstance(type_, Array) and isinstance(type_.value_type, BasicType) and \
        type_.value_type.typename in NUMERIC


def uses_array_module(type_):
    return isinstance(type_, AbstractSequence) and \
        isinstance(type_.value_type, BasicType) and type_.value_type.typename in NUMERIC


def scalar_value_literal(type_, value):
    """Python literal of one default or constant value of a non-collection type."""
    if isinstance(type_, BasicType):
        name = type_.typename
        if name == 'boolean':
            if isinstance(value, str):
                value = value.strip().lower() == 'true'
            return 'True' if value else 'False'
        if name == 'octet':
            return repr(bytes([int(value)]))
        if name == 'char':
            return repr(chr(int(value)) if not isinstance(value, str) else value)
        if is_float(name):
            return repr(float(value))
        return repr(int(value))
    if isinstance(type_, (AbstractString, AbstractWString)):
        return repr(str(value))
    raise UnsupportedInterfaceError('no literal form for %r' % type_)


def collection_values(value):
    """Element values of a collection default, given as a tuple literal text."""
    if isinstance(value, str):
        parsed = ast.literal_eval(value)
    else:
        parsed = value
    if not isinstance(parsed, (tuple, list)):
        parsed = (parsed,)
    return list(parsed)
