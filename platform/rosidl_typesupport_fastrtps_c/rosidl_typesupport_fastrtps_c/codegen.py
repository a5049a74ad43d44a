"""Writes the Fast-CDR type support of the C structures of one IDL file.

Every member is looked up in a small set of known forms (primitive, wide character,
string, wide string, nested structure) times (single value, fixed array, bounded or
unbounded sequence). Anything else stops generation with an error that names the file
and the field: emitting code for a form that is not understood would put wrong bytes on
the wire.
"""

from rosidl_generator_c import idl_structure_type_to_c_include_prefix
from rosidl_generator_c import idl_structure_type_to_c_typename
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
from rosidl_parser.definition import Message
from rosidl_parser.definition import NamespacedType
from rosidl_parser.definition import Service
from rosidl_pycommon import convert_camel_case_to_lower_case_underscore


class UnsupportedInterfaceError(Exception):
    """An interface uses a construct that this type support cannot carry."""


# CDR size and alignment, C type and runtime sequence name of each primitive.
# 'wchar' is absent on purpose: it is written as Fast-CDR's 4-byte wide character
# while the C structure holds 16 bits, so it has its own branch.
_PRIMITIVES = {
    'boolean': (1, 1, 'bool', 'boolean'),
    'octet': (1, 1, 'uint8_t', 'octet'),
    'char': (1, 1, 'signed char', 'char'),
    'int8': (1, 1, 'int8_t', 'int8'),
    'uint8': (1, 1, 'uint8_t', 'uint8'),
    'int16': (2, 2, 'int16_t', 'int16'),
    'uint16': (2, 2, 'uint16_t', 'uint16'),
    'int32': (4, 4, 'int32_t', 'int32'),
    'uint32': (4, 4, 'uint32_t', 'uint32'),
    'float': (4, 4, 'float', 'float'),
    'int64': (8, 8, 'int64_t', 'int64'),
    'uint64': (8, 8, 'uint64_t', 'uint64'),
    'double': (8, 8, 'double', 'double'),
    'long double': (16, 8, 'long double', 'long_double'),
}

WCHAR_CDR_SIZE = 4


class _Field:
    """What the code writers need to know about one member."""

    def __init__(self, interface_path, struct_name, member):
        self.name = member.name
        type_ = member.type
        self.count = 1           # elements of a fixed array, 1 for a single value
        self.sequence = False
        self.bound = 0           # maximum elements of a bounded sequence, 0 if unbounded
        if isinstance(type_, AbstractNestedType):
            if isinstance(type_, Array):
                self.count = type_.size
            elif isinstance(type_, AbstractSequence):
                self.sequence = True
                if isinstance(type_, BoundedSequence):
                    self.bound = type_.maximum_size
            else:
                self._refuse(interface_path, struct_name, 'unknown collection %r' % type_)
            element = type_.value_type
        else:
            element = type_
        self.array = isinstance(type_, Array)
        self.element = element
        self.string_bound = 0
        if isinstance(element, BasicType):
            if element.typename == 'wchar':
                self.kind = 'wchar'
            elif element.typename in _PRIMITIVES:
                self.kind = 'primitive'
                self.size, self.alignment, self.c_type, self.seq_name = \
                    _PRIMITIVES[element.typename]
            else:
                self._refuse(
                    interface_path, struct_name,
                    "basic type '%s' has no C mapping" % element.typename)
        elif isinstance(element, AbstractString):
            self.kind = 'string'
            if isinstance(element, BoundedString):
                self.string_bound = element.maximum_size
        elif isinstance(element, AbstractWString):
            self.kind = 'wstring'
            if isinstance(element, BoundedWString):
                self.string_bound = element.maximum_size
        elif isinstance(element, NamespacedType):
            self.kind = 'nested'
            self.c_type = idl_structure_type_to_c_typename(element)
        else:
            self._refuse(
                interface_path, struct_name,
                'type %s cannot be carried in CDR by this type support'
                % type(element).__name__)

    @staticmethod
    def _refuse(interface_path, struct_name, why):
        raise UnsupportedInterfaceError(why)


def _fields(interface_path, structure):
    struct_name = structure.namespaced_type.name
    fields = []
    for member in structure.members:
        try:
            fields.append(_Field(interface_path, struct_name, member))
        except UnsupportedInterfaceError as e:
            raise UnsupportedInterfaceError(
                "%s: field '%s' of '%s': %s"
                % (interface_path, member.name, struct_name, e)) from None
    return fields


def _messages_and_services(interface_path, content):
    """Messages in file order (a service contributes its request and response, an action
    its goal, result, feedback, the two services it is built on and its feedback
    message)."""
    messages = [m for m in content.get_elements_of_type(Message)]
    services = [s for s in content.get_elements_of_type(Service)]
    actions = content.get_elements_of_type(Action)
    for action in actions:
        messages += [action.goal, action.result, action.feedback]
        services += [action.send_goal_service, action.get_result_service]
    for service in services:
        messages.append(service.request_message)
        messages.append(service.response_message)
    for action in actions:
        messages.append(action.feedback_message)
    return messages, services


def _nested_types(messages):
    seen = []
    for message in messages:
        for member in message.structure.members:
            type_ = member.type
            if isinstance(type_, AbstractNestedType):
                type_ = type_.value_type
            if isinstance(type_, NamespacedType) and type_.namespaced_name() not in \
                    [t.namespaced_name() for t in seen]:
                seen.append(type_)
    return seen


def _getter(kind, type_):
    parts = type_.namespaced_name()
    return 'rosidl_typesupport_fastrtps_c__get_%s_type_support_handle__%s' % (
        kind, '__'.join(parts))


def _visibility(package_name):
    return 'ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC_' + package_name


def _header_guard(package_name, interface_path):
    stem = convert_camel_case_to_lower_case_underscore(interface_path.stem)
    parts = [package_name] + list(interface_path.parent.parts) + \
        ['detail', stem + '__rosidl_typesupport_fastrtps_c_h_']
    return '__'.join(parts).upper()


def render_header(package_name, interface_path, content):
    messages, services = _messages_and_services(interface_path, content)
    guard = _header_guard(package_name, interface_path)
    visibility = _visibility(package_name)
    out = [
        '// generated by rosidl_typesupport_fastrtps_c from %s' % interface_path,
        '// Size functions and getters of the Fast-CDR type support of the C structures.',
        '#ifndef %s' % guard,
        '#define %s' % guard,
        '',
        '#ifndef __cplusplus',
        '#error "the Fast-CDR C type support is compiled as C++"',
        '#endif',
        '',
        '#include <cstddef>',
        '',
        '#include "rosidl_runtime_c/message_type_support_struct.h"',
        '#include "rosidl_runtime_c/service_type_support_struct.h"',
        '#include "%s/msg/rosidl_typesupport_fastrtps_c__visibility_control.h"'
        % package_name,
        '',
        'extern "C"',
        '{',
        '',
    ]
    for message in messages:
        type_ = message.structure.namespaced_type
        c_type = idl_structure_type_to_c_typename(type_)
        out += [
            '// Bytes that the message takes in a payload from offset current_alignment,',
            '// leading padding included.',
            visibility,
            'size_t get_serialized_size_%s(' % c_type,
            '  const void * untyped_ros_message, size_t current_alignment);',
            '',
            '// Largest size from offset current_alignment; full_bounded tells whether',
            '// there is such a largest size, is_plain whether the payload has the',
            '// in-memory layout of the structure.',
            visibility,
            'size_t max_serialized_size_%s(' % c_type,
            '  bool & full_bounded, bool & is_plain, size_t current_alignment);',
            '',
            visibility,
            'const rosidl_message_type_support_t * %s();' % _getter('message', type_),
            '',
        ]
    for service in services:
        out += [
            visibility,
            'const rosidl_service_type_support_t * %s();'
            % _getter('service', service.namespaced_type),
            '',
        ]
    out += ['}  // extern "C"', '', '#endif  // %s' % guard, '']
    return '\n'.join(out)


class _Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, indent, text):
        self.lines.append('  ' * indent + text if text else '')


def _element_access(field, index):
    """C expression for one element of the field of `ros_message`."""
    if field.sequence:
        return 'ros_message->%s.data[%s]' % (field.name, index)
    if field.array:
        return 'ros_message->%s[%s]' % (field.name, index)
    return 'ros_message->%s' % field.name


def _loop(w, indent, field, body):
    """Emits `body(indent, element)` once per element of the field."""
    if field.sequence:
        w(indent, 'for (size_t i = 0; i < ros_message->%s.size; ++i) {' % field.name)
        body(indent + 1, _element_access(field, 'i'))
        w(indent, '}')
    elif field.array:
        w(indent, 'for (size_t i = 0; i < %d; ++i) {' % field.count)
        body(indent + 1, _element_access(field, 'i'))
        w(indent, '}')
    else:
        body(indent, _element_access(field, None))


def _callbacks_expression(field):
    return '_callbacks_of_%s()' % field.c_type


def _write_guarded_body(w, cast_line, fields, write_field):
    """Body shared by the serialise and deserialise callbacks: the null-message check, the
    fields in order, and Fast-CDR's exceptions turned into a false result."""
    w(0, '{')
    w(1, 'if (!untyped_ros_message) {')
    w(2, 'fprintf(stderr, "ros message handle is null\\n");')
    w(2, 'return false;')
    w(1, '}')
    w(1, cast_line)
    w(1, 'try {')
    body = _Writer()
    for field in fields:
        write_field(body, field)
    for line in body.lines:
        w(1, line)
    w(1, '} catch (const eprosima::fastcdr::exception::Exception &) {')
    w(2, 'return false;')
    w(1, '}')
    w(1, 'return true;')
    w(0, '}')
    w(0, '')


def _write_serialize(w, field):
    i = 1
    w(i, '// %s' % field.name)
    if field.sequence:
        if field.bound:
            w(i, 'if (ros_message->%s.size > %d) {' % (field.name, field.bound))
            w(i + 1, 'return false;')
            w(i, '}')
        w(i, 'cdr << static_cast<uint32_t>(ros_message->%s.size);' % field.name)
    if field.kind == 'primitive' and (field.sequence or field.array):
        if field.sequence:
            w(i, 'rosidl_typesupport_fastrtps_c::write_elements(cdr, ros_message->%s.data, '
              'ros_message->%s.size);' % (field.name, field.name))
        else:
            w(i, 'cdr.serializeArray(ros_message->%s, %d);' % (field.name, field.count))
        return

    def element(indent, access):
        if field.kind == 'primitive':
            w(indent, 'cdr << %s;' % access)
        elif field.kind == 'wchar':
            w(indent, 'rosidl_typesupport_fastrtps_c::write_wchar(cdr, %s);' % access)
        elif field.kind == 'string':
            if field.string_bound:
                w(indent, 'if (%s.size > %d) {' % (access, field.string_bound))
                w(indent + 1, 'return false;')
                w(indent, '}')
            w(indent, 'rosidl_typesupport_fastrtps_c::write_string(cdr, %s);' % access)
        elif field.kind == 'wstring':
            if field.string_bound:
                w(indent, 'if (%s.size > %d) {' % (access, field.string_bound))
                w(indent + 1, 'return false;')
                w(indent, '}')
            w(indent, 'rosidl_typesupport_fastrtps_c::write_u16string(cdr, %s);' % access)
        else:
            w(indent, 'if (!%s->cdr_serialize(&%s, cdr)) {'
              % (_callbacks_expression(field), access))
            w(indent + 1, 'return false;')
            w(indent, '}')
    _loop(w, i, field, element)


def _min_element_bytes(field):
    if field.kind == 'primitive':
        return field.size
    if field.kind in ('wchar', 'string', 'wstring'):
        return 4
    return 1


def _sequence_functions(field):
    """Name stem of the runtime or generated functions of the field's sequence type."""
    if field.kind == 'primitive':
        return 'rosidl_runtime_c__%s__Sequence' % field.seq_name
    if field.kind == 'wchar':
        return 'rosidl_runtime_c__wchar__Sequence'
    if field.kind == 'string':
        return 'rosidl_runtime_c__String__Sequence'
    if field.kind == 'wstring':
        return 'rosidl_runtime_c__U16String__Sequence'
    return '%s__Sequence' % field.c_type


def _write_deserialize(w, field):
    i = 1
    w(i, '// %s' % field.name)
    if field.sequence:
        w(i, '{')
        w(i + 1, 'uint32_t size = 0;')
        w(i + 1, 'if (!rosidl_typesupport_fastrtps_c::read_sequence_length(cdr, %d, %d, size)) {'
          % (field.bound, _min_element_bytes(field)))
        w(i + 2, 'return false;')
        w(i + 1, '}')
        functions = _sequence_functions(field)
        w(i + 1, '%s__fini(&ros_message->%s);' % (functions, field.name))
        w(i + 1, 'if (!%s__init(&ros_message->%s, size)) {' % (functions, field.name))
        w(i + 2, 'return false;')
        w(i + 1, '}')
        w(i, '}')
    if field.kind == 'primitive' and (field.sequence or field.array):
        if field.sequence:
            w(i, 'rosidl_typesupport_fastrtps_c::read_elements(cdr, ros_message->%s.data, '
              'ros_message->%s.size);' % (field.name, field.name))
        else:
            w(i, 'cdr.deserializeArray(ros_message->%s, %d);' % (field.name, field.count))
        return

    def element(indent, access):
        if field.kind == 'primitive':
            w(indent, 'cdr >> %s;' % access)
            return
        if field.kind == 'wchar':
            call = 'rosidl_typesupport_fastrtps_c::read_wchar(cdr, %s)' % access
        elif field.kind == 'string':
            call = 'rosidl_typesupport_fastrtps_c::read_string(cdr, %s, %d)' % (
                access, field.string_bound)
        elif field.kind == 'wstring':
            call = 'rosidl_typesupport_fastrtps_c::read_u16string(cdr, %s, %d)' % (
                access, field.string_bound)
        else:
            call = '%s->cdr_deserialize(cdr, &%s)' % (_callbacks_expression(field), access)
        w(indent, 'if (!%s) {' % call)
        w(indent + 1, 'return false;')
        w(indent, '}')
    _loop(w, i, field, element)


def _write_size(w, field):
    i = 1
    w(i, '// %s' % field.name)
    if field.sequence:
        w(i, 'current_alignment += eprosima::fastcdr::Cdr::alignment(current_alignment, 4) + 4;')
    if field.kind in ('primitive', 'wchar'):
        size, alignment = (field.size, field.alignment) if field.kind == 'primitive' \
            else (WCHAR_CDR_SIZE, WCHAR_CDR_SIZE)
        if field.sequence:
            # Fast-CDR aligns a block of elements only when there is at least one.
            w(i, 'if (ros_message->%s.size > 0) {' % field.name)
            w(i + 1, 'current_alignment += eprosima::fastcdr::Cdr::alignment('
              'current_alignment, %d) + %d * ros_message->%s.size;'
              % (alignment, size, field.name))
            w(i, '}')
        else:
            w(i, 'current_alignment += eprosima::fastcdr::Cdr::alignment('
              'current_alignment, %d) + %d;' % (alignment, size * field.count))
        return

    def element(indent, access):
        if field.kind == 'string':
            w(indent, 'current_alignment += rosidl_typesupport_fastrtps_c::string_size('
              '%s, current_alignment);' % access)
        elif field.kind == 'wstring':
            w(indent, 'current_alignment += rosidl_typesupport_fastrtps_c::u16string_size('
              '%s, current_alignment);' % access)
        else:
            w(indent, 'current_alignment += get_serialized_size_%s(&%s, current_alignment);'
              % (field.c_type, access))
    _loop(w, i, field, element)


def _write_max_size(w, field):
    i = 1
    w(i, '// %s' % field.name)
    if field.sequence:
        w(i, 'is_plain = false;')
        if not field.bound:
            w(i, 'full_bounded = false;')
        w(i, 'current_alignment += eprosima::fastcdr::Cdr::alignment(current_alignment, 4) + 4;')
        elements = field.bound
    else:
        elements = field.count
    if field.kind in ('primitive', 'wchar'):
        if field.kind == 'wchar':
            # 4 bytes on the wire against 2 in memory: never a plain copy.
            w(i, 'is_plain = false;')
            size = alignment = WCHAR_CDR_SIZE
        else:
            size, alignment = field.size, field.alignment
        if elements:
            w(i, 'current_alignment += eprosima::fastcdr::Cdr::alignment('
              'current_alignment, %d) + %d;' % (alignment, size * elements))
        return
    if not elements:
        return
    w(i, 'for (size_t i = 0; i < %d; ++i) {' % elements)
    if field.kind in ('string', 'wstring'):
        w(i + 1, 'is_plain = false;')
        if field.string_bound:
            per_character = 1 if field.kind == 'string' else WCHAR_CDR_SIZE
            terminator = 1 if field.kind == 'string' else 0
            w(i + 1, 'current_alignment += eprosima::fastcdr::Cdr::alignment('
              'current_alignment, 4) + 4 + %d;'
              % (field.string_bound * per_character + terminator))
        else:
            w(i + 1, 'full_bounded = false;')
            w(i + 1, 'current_alignment += eprosima::fastcdr::Cdr::alignment('
              'current_alignment, 4) + 4 + %d;' % (1 if field.kind == 'string' else 0))
    else:
        w(i + 1, 'bool inner_full_bounded = true;')
        w(i + 1, 'bool inner_is_plain = true;')
        w(i + 1, 'current_alignment += max_serialized_size_%s('
          'inner_full_bounded, inner_is_plain, current_alignment);' % field.c_type)
        w(i + 1, 'full_bounded = full_bounded && inner_full_bounded;')
        w(i + 1, 'is_plain = is_plain && inner_is_plain;')
    w(i, '}')


def _render_message(w, package_name, message):
    type_ = message.structure.namespaced_type
    name = type_.name
    c_type = idl_structure_type_to_c_typename(type_)
    fields = _fields_cache[id(message)]
    namespace = '::'.join(type_.namespaces)
    visibility = _visibility(package_name)
    last = fields[-1].name

    w(0, '// ---- %s' % c_type)
    w(0, '')
    w(0, 'static bool _%s__cdr_serialize(const void * untyped_ros_message, '
      'eprosima::fastcdr::Cdr & cdr)' % name)
    _write_guarded_body(
      w, 'const %s * ros_message = static_cast<const %s *>(untyped_ros_message);'
      % (c_type, c_type), fields, _write_serialize)

    w(0, 'static bool _%s__cdr_deserialize(eprosima::fastcdr::Cdr & cdr, '
      'void * untyped_ros_message)' % name)
    _write_guarded_body(
      w, '%s * ros_message = static_cast<%s *>(untyped_ros_message);' % (c_type, c_type),
      fields, _write_deserialize)

    w(0, visibility)
    w(0, 'size_t get_serialized_size_%s(const void * untyped_ros_message, '
      'size_t current_alignment)' % c_type)
    w(0, '{')
    w(1, 'const %s * ros_message = static_cast<const %s *>(untyped_ros_message);'
      % (c_type, c_type))
    w(1, 'const size_t initial_alignment = current_alignment;')
    uses_message = any(f.sequence or f.kind in ('string', 'wstring', 'nested') for f in fields)
    if not uses_message:
        w(1, '(void)ros_message;')
    for field in fields:
        _write_size(w, field)
    w(1, 'return current_alignment - initial_alignment;')
    w(0, '}')
    w(0, '')

    w(0, 'static uint32_t _%s__get_serialized_size(const void * untyped_ros_message)' % name)
    w(0, '{')
    w(1, 'if (!untyped_ros_message) {')
    w(2, 'return 0;')
    w(1, '}')
    w(1, 'return static_cast<uint32_t>(get_serialized_size_%s(untyped_ros_message, 0));'
      % c_type)
    w(0, '}')
    w(0, '')

    w(0, visibility)
    w(0, 'size_t max_serialized_size_%s(bool & full_bounded, bool & is_plain, '
      'size_t current_alignment)' % c_type)
    w(0, '{')
    w(1, 'const size_t initial_alignment = current_alignment;')
    w(1, 'full_bounded = true;')
    w(1, 'is_plain = true;')
    for field in fields:
        _write_max_size(w, field)
    w(1, 'const size_t size = current_alignment - initial_alignment;')
    w(1, 'if (is_plain) {')
    w(2, 'is_plain = size == offsetof(%s, %s) + sizeof(static_cast<%s *>(nullptr)->%s);'
      % (c_type, last, c_type, last))
    w(1, '}')
    w(1, 'return size;')
    w(0, '}')
    w(0, '')

    w(0, 'static size_t _%s__max_serialized_size(char & bounds_info)' % name)
    w(0, '{')
    w(1, 'bool full_bounded = true;')
    w(1, 'bool is_plain = true;')
    w(1, 'const size_t size = max_serialized_size_%s(full_bounded, is_plain, 0);' % c_type)
    w(1, 'bounds_info = is_plain ? ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE :')
    w(1, '  full_bounded ? ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE :')
    w(1, '  ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;')
    w(1, 'return size;')
    w(0, '}')
    w(0, '')

    w(0, 'static message_type_support_callbacks_t _%s__callbacks = {' % name)
    w(1, '"%s",' % namespace)
    w(1, '"%s",' % name)
    w(1, '_%s__cdr_serialize,' % name)
    w(1, '_%s__cdr_deserialize,' % name)
    w(1, '_%s__get_serialized_size,' % name)
    w(1, '_%s__max_serialized_size,' % name)
    w(0, '};')
    w(0, '')
    w(0, '// The identifier lives in the runtime library, so this initialisation runs while')
    w(0, '// this library is loaded.')
    w(0, 'static rosidl_message_type_support_t _%s__handle = {' % name)
    w(1, 'rosidl_typesupport_fastrtps_c__identifier,')
    w(1, '&_%s__callbacks,' % name)
    w(1, 'get_message_typesupport_handle_function,')
    w(0, '};')
    w(0, '')
    w(0, 'extern "C" %s' % visibility)
    w(0, 'const rosidl_message_type_support_t * %s()' % _getter('message', type_))
    w(0, '{')
    w(1, 'return &_%s__handle;' % name)
    w(0, '}')
    w(0, '')


def _render_service(w, package_name, service):
    type_ = service.namespaced_type
    name = type_.name
    namespace = '::'.join(type_.namespaces)
    w(0, '// ---- service %s' % idl_structure_type_to_c_typename(type_))
    w(0, '')
    w(0, '// Request and response handles are taken while this library is loaded.')
    w(0, 'static service_type_support_callbacks_t _%s__service_callbacks = {' % name)
    w(1, '"%s",' % namespace)
    w(1, '"%s",' % name)
    w(1, '%s(),' % _getter('message', service.request_message.structure.namespaced_type))
    w(1, '%s(),' % _getter('message', service.response_message.structure.namespaced_type))
    w(0, '};')
    w(0, '')
    w(0, 'static rosidl_service_type_support_t _%s__service_handle = {' % name)
    w(1, 'rosidl_typesupport_fastrtps_c__identifier,')
    w(1, '&_%s__service_callbacks,' % name)
    w(1, 'get_service_typesupport_handle_function,')
    w(0, '};')
    w(0, '')
    w(0, 'extern "C" %s' % _visibility(package_name))
    w(0, 'const rosidl_service_type_support_t * %s()' % _getter('service', type_))
    w(0, '{')
    w(1, 'return &_%s__service_handle;' % name)
    w(0, '}')
    w(0, '')


_fields_cache = {}


def render_source(package_name, interface_path, content):
    messages, services = _messages_and_services(interface_path, content)
    _fields_cache.clear()
    for message in messages:
        _fields_cache[id(message)] = _fields(interface_path, message.structure)

    stem = convert_camel_case_to_lower_case_underscore(interface_path.stem)
    own_prefix = '/'.join([package_name] + list(interface_path.parent.parts) + ['detail', stem])
    w = _Writer()
    w(0, '// generated by rosidl_typesupport_fastrtps_c from %s' % interface_path)
    w(0, '// Fast-CDR type support of the C structures.')
    w(0, '#include "%s__rosidl_typesupport_fastrtps_c.h"' % own_prefix)
    w(0, '')
    w(0, '#include <cstddef>')
    w(0, '#include <cstdint>')
    w(0, '#include <cstdio>')
    w(0, '')
    w(0, '#include <fastcdr/Cdr.h>')
    w(0, '#include <fastcdr/exceptions/Exception.h>')
    w(0, '')
    w(0, '#include "rosidl_runtime_c/message_type_support_struct.h"')
    w(0, '#include "rosidl_runtime_c/primitives_sequence_functions.h"')
    w(0, '#include "rosidl_runtime_c/service_type_support_struct.h"')
    w(0, '#include "rosidl_runtime_c/string_functions.h"')
    w(0, '#include "rosidl_runtime_c/u16string_functions.h"')
    w(0, '#include "rosidl_typesupport_fastrtps_c/cdr_io.hpp"')
    w(0, '#include "rosidl_typesupport_fastrtps_c/identifier.h"')
    w(0, '#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"')
    w(0, '#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"')
    w(0, '')
    w(0, '#include "%s__struct.h"' % own_prefix)
    w(0, '#include "%s__functions.h"' % own_prefix)
    nested = _nested_types(messages)
    for type_ in nested:
        prefix = idl_structure_type_to_c_include_prefix(type_, 'detail')
        if prefix == own_prefix:
            continue
        w(0, '#include "%s__struct.h"' % prefix)
        w(0, '#include "%s__functions.h"' % prefix)
        w(0, '#include "%s__rosidl_typesupport_fastrtps_c.h"' % prefix)
    w(0, '')
    for type_ in nested:
        c_type = idl_structure_type_to_c_typename(type_)
        w(0, '// Nested %s goes through its own handle, which may live in another'
          % c_type)
        w(0, '// package.')
        w(0, 'static const message_type_support_callbacks_t * _callbacks_of_%s()' % c_type)
        w(0, '{')
        w(1, 'static const message_type_support_callbacks_t * const callbacks =')
        w(2, 'static_cast<const message_type_support_callbacks_t *>(%s()->data);'
          % _getter('message', type_))
        w(1, 'return callbacks;')
        w(0, '}')
        w(0, '')
    for message in messages:
        _render_message(w, package_name, message)
    for service in services:
        _render_service(w, package_name, service)
    return '\n'.join(w.lines)
