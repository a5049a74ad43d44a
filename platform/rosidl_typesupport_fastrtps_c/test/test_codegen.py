import pathlib

import pytest
from rosidl_parser.definition import BasicType
from rosidl_parser.definition import IdlContent
from rosidl_parser.definition import Member
from rosidl_parser.definition import Message
from rosidl_parser.definition import NamedType
from rosidl_parser.definition import NamespacedType
from rosidl_parser.definition import Structure
from rosidl_parser.definition import UnboundedSequence
from rosidl_typesupport_fastrtps_c.codegen import render_source
from rosidl_typesupport_fastrtps_c.codegen import UnsupportedInterfaceError

PATH = pathlib.Path('msg/Odd.idl')


def content_with(*members):
    content = IdlContent()
    structure = Structure(NamespacedType(['pkg', 'msg'], 'Odd'), list(members))
    content.elements.append(Message(structure))
    return content


@pytest.mark.parametrize('member', [
    Member(NamedType('some_typedef'), 'unresolved'),
    Member(UnboundedSequence(NamedType('some_typedef')), 'unresolved'),
    Member(BasicType('long'), 'unresolved'),
])
def test_unknown_construct_stops_naming_file_and_field(member):
    content = content_with(Member(BasicType('float'), 'fine'), member)
    with pytest.raises(UnsupportedInterfaceError) as error:
        render_source('pkg', PATH, content)
    assert 'msg/Odd.idl' in str(error.value)
    assert "field 'unresolved'" in str(error.value)
    assert "'Odd'" in str(error.value)

