"""The generated classes of the shared test interface files, used from Python alone."""

import array
import math

import numpy
import pytest


@pytest.fixture(scope='module')
def msg(generated):
    import gen_py_test_msgs.msg as msg
    return msg


def test_every_interface_has_a_module_and_the_extension_source(generated, msg):
    for name in ('Arrays', 'BasicTypes', 'BoundedPlainSequences', 'BoundedSequences',
                 'Constants', 'Defaults', 'Empty', 'MultiNested', 'Nested', 'Strings',
                 'UnboundedSequences', 'WStrings'):
        assert getattr(msg, name).__name__ == name
    from gen_py_test_msgs.srv import Arrays, BasicTypes, Empty  # noqa: F401
    assert Arrays.Request.__module__ == 'gen_py_test_msgs.srv._arrays'
    c_dir = generated / 'c' / 'gen_py_test_msgs'
    assert (c_dir / 'msg' / '_multi_nested_s.c').is_file()
    extension = (c_dir / '_gen_py_test_msgs_s.ep.rosidl_typesupport_introspection_c.c')
    assert 'PyInit_gen_py_test_msgs_s__rosidl_typesupport_introspection_c' in \
        extension.read_text()
    # No C sources in the Python package.
    assert not list((generated / 'py').rglob('*.c'))


def test_defaults_and_constants(msg):
    d = msg.Defaults()
    assert (d.bool_value, d.byte_value, d.char_value, d.float32_value, d.int8_value,
            d.uint64_value) == (True, b'2', 100, 1.125, -50, 50000000)
    assert msg.Constants.INT8_CONST == -50
    assert msg.Constants.BYTE_CONST == b'2'
    assert msg.Constants().UINT64_CONST == 50000000
    assert msg.Strings().string_value_default4 == "Hello'world!"
    assert msg.Strings.STRING_CONST == 'Hello world!'
    assert msg.Empty.get_fields_and_field_types() == {}
    assert repr(msg.Empty()).endswith('msg.Empty()')


def test_collections_take_the_standard_python_forms(msg):
    a = msg.Arrays()
    assert isinstance(a.float64_values, numpy.ndarray) and a.float64_values.dtype == numpy.float64
    assert list(a.int8_values_default) == [0, 127, -128]
    assert a.bool_values == [False, False, False]
    assert a.byte_values == [b'\x00'] * 3
    assert a.string_values_default == ['', 'max value', 'min value']
    assert [type(v).__name__ for v in a.basic_types_values] == ['BasicTypes'] * 3
    u = msg.UnboundedSequences()
    assert u.float32_values == array.array('f')
    assert u.int16_values_default == array.array('h', [0, 32767, -32768])
    assert u.string_values == [] and u.basic_types_values == []
    assert msg.Arrays.get_fields_and_field_types()['float32_values'] == 'float[3]'
    assert msg.BoundedSequences.get_fields_and_field_types()['string_values'] == \
        'sequence<string, 3>'
    assert msg.Nested.get_fields_and_field_types()['basic_types_value'] == \
        'gen_py_test_msgs/BasicTypes'
    assert msg.Strings.get_fields_and_field_types()['bounded_string_value'] == 'string<22>'


def test_setters_convert_and_check(msg):
    a = msg.Arrays()
    a.float32_values = [1.0, 2.0, 3.0]
    assert a.float32_values.dtype == numpy.float32
    s = msg.BoundedSequences()
    s.int32_values = [1, 2]
    assert s.int32_values == array.array('i', [1, 2])
    refused = [
        (a, 'float32_values', [1.0, 2.0]),            # wrong length
        (a, 'float32_values', numpy.zeros(3, dtype=numpy.float64)),
        (a, 'uint8_values', [0, 1, 256]),
        (s, 'int32_values', [1, 2, 3, 4]),            # over the bound
        (s, 'int32_values', array.array('q', [1])),   # wrong type code
        (s, 'float32_values', [1]),                   # int element in a float sequence
        (msg.Strings(), 'bounded_string_value', 'x' * 23),
        (msg.BasicTypes(), 'byte_value', b'ab'),
        (msg.BasicTypes(), 'bool_value', 1),
        (msg.BasicTypes(), 'uint64_value', -1),
        (msg.Nested(), 'basic_types_value', msg.Defaults()),
        (msg.MultiNested(), 'bounded_sequence_of_arrays', [msg.Arrays()] * 4),
    ]
    for obj, field, value in refused:
        with pytest.raises(AssertionError):
            setattr(obj, field, value)
    msg.BasicTypes().float64_value = math.inf


def test_equality_and_repr(msg):
    a, b = msg.Arrays(), msg.Arrays()
    assert a == b
    b.float32_values[1] = 5.0      # a single differing element is a difference
    assert a != b
    u = msg.UnboundedSequences(float32_values=[0.5, 1.5])
    assert 'float32_values=[0.5, 1.5]' in repr(u)
    assert 'bool_values=[]' in repr(u)
    assert repr(msg.Nested()).startswith(
        'gen_py_test_msgs.msg.Nested(basic_types_value=gen_py_test_msgs.msg.BasicTypes(')
    with pytest.raises(AssertionError):
        msg.Nested(not_a_field=1)
