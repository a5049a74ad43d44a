"""The Python bindings: the classes, and the extension module's capsules called through
ctypes as a client library calls them."""

import ctypes
import math
import os
import pathlib
import struct

import pytest

from veltra_interfaces.msg import Gripper
from veltra_interfaces.msg import Joints
from veltra_interfaces.srv import Invkin

LIBDIR = pathlib.Path(os.environ['VELTRA_LIBDIR'])
P = 'veltra_interfaces'

CAPSULE_ORDER = [
    '%s_msg__%s' % (what, suffix)
    for suffix in ('msg__joints', 'msg__gripper', 'srv__invkin__request',
                   'srv__invkin__response')
    for what in ('create_ros_message', 'destroy_ros_message', 'convert_from_py',
                 'convert_to_py', 'type_support')
] + ['type_support_srv__srv__invkin']

TYPES = [  # capsule suffix, C type, Python class, C structure fields
    ('msg__joints', 'veltra_interfaces__msg__Joints', Joints,
     [('q1', ctypes.c_float), ('q2', ctypes.c_float), ('q3', ctypes.c_float)]),
    ('msg__gripper', 'veltra_interfaces__msg__Gripper', Gripper,
     [('gripper', ctypes.c_float)]),
    ('srv__invkin__request', 'veltra_interfaces__srv__Invkin_Request', Invkin.Request,
     [('x', ctypes.c_float), ('y', ctypes.c_float), ('z', ctypes.c_float)]),
    ('srv__invkin__response', 'veltra_interfaces__srv__Invkin_Response', Invkin.Response,
     [('sol', ctypes.c_int8), ('q1', ctypes.c_float), ('q2', ctypes.c_float),
      ('q3', ctypes.c_float)]),
]

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def capsule_address(capsule):
    return _get_pointer(capsule, None)


def library(kind):
    return ctypes.CDLL(str(LIBDIR / ('lib%s__%s.so' % (P, kind))))


def address_of(lib, name):
    return ctypes.cast(getattr(lib, name), ctypes.c_void_p).value


@pytest.fixture(scope='module')
def extension():
    from rosidl_generator_py import import_type_support
    return import_type_support(P)


def structure(fields):
    return type('S', (ctypes.Structure,), {'_fields_': fields})


def test_extension_holds_the_capsules_in_registration_order(extension):
    # Attributes appear in the module dictionary in the order they were added.
    names = [n for n in vars(extension) if not n.startswith('__')]
    assert names == CAPSULE_ORDER
    assert len(names) == 21


def test_capsules_point_at_the_right_functions_and_handles(extension):
    generator_c = library('rosidl_generator_c')
    generator_py = library('rosidl_generator_py')
    dispatch = library('rosidl_typesupport_c')
    for suffix, c_type, _, _ in TYPES:
        prefix = P + '__' + suffix
        expected = {
            'create_ros_message': address_of(generator_c, c_type + '__create'),
            'destroy_ros_message': address_of(generator_c, c_type + '__destroy'),
            'convert_from_py': address_of(generator_py, prefix + '__convert_from_py'),
            'convert_to_py': address_of(generator_py, prefix + '__convert_to_py'),
        }
        getter = getattr(dispatch, 'rosidl_typesupport_c__get_message_type_support_handle__'
                         + c_type)
        getter.restype = ctypes.c_void_p
        expected['type_support'] = getter()
        for what, address in expected.items():
            capsule = getattr(extension, '%s_msg__%s' % (what, suffix))
            assert capsule_address(capsule) == address, (what, suffix)
    getter = getattr(
        dispatch, 'rosidl_typesupport_c__get_service_type_support_handle__%s__srv__Invkin' % P)
    getter.restype = ctypes.c_void_p
    assert capsule_address(extension.type_support_srv__srv__invkin) == getter()


class Capsules:
    """The four functions of one type, callable from Python."""

    def __init__(self, extension, suffix):
        def function(what, prototype):
            return prototype(capsule_address(getattr(extension, '%s_msg__%s' % (what, suffix))))
        self.create = function('create_ros_message', ctypes.CFUNCTYPE(ctypes.c_void_p))
        self.destroy = function('destroy_ros_message', ctypes.CFUNCTYPE(None, ctypes.c_void_p))
        self.from_py = function('convert_from_py', ctypes.PYFUNCTYPE(
            ctypes.c_bool, ctypes.py_object, ctypes.c_void_p))
        self.to_py = function('convert_to_py', ctypes.PYFUNCTYPE(
            ctypes.py_object, ctypes.c_void_p))


def as_float32(value):
    return struct.unpack('f', struct.pack('f', value))[0]


@pytest.mark.parametrize('suffix, c_type, cls, fields', TYPES)
def test_round_trip_through_the_c_structure(extension, suffix, c_type, cls, fields):
    capsules = Capsules(extension, suffix)
    pointer = capsules.create()
    assert pointer
    try:
        view = structure(fields).from_address(pointer)
        assert all(getattr(view, name) == 0 for name, _ in fields)  # created zeroed
        message = cls()
        values = {}
        for index, (name, c_field) in enumerate(fields):
            values[name] = -3 - index if c_field is ctypes.c_int8 else 0.1 * (index + 1)
            setattr(message, name, values[name])
        assert capsules.from_py(message, pointer)
        for name, c_field in fields:
            expected = values[name] if c_field is ctypes.c_int8 else as_float32(values[name])
            assert getattr(view, name) == expected, name
        back = capsules.to_py(pointer)
        assert type(back) is cls
        for name, c_field in fields:
            assert getattr(back, name) == getattr(view, name), name
    finally:
        capsules.destroy(pointer)


def test_sol_keeps_its_low_eight_bits(extension):
    capsules = Capsules(extension, 'srv__invkin__response')
    pointer = capsules.create()
    try:
        response = Invkin.Response()
        response._sol = 200  # past the checking setter, as a careless caller might
        assert capsules.from_py(response, pointer)
        assert ctypes.c_int8.from_address(pointer).value == -56
        assert capsules.to_py(pointer).sol == -56
    finally:
        capsules.destroy(pointer)


def test_conversion_refuses_wrong_objects_with_a_python_error(extension):
    capsules = Capsules(extension, 'msg__joints')
    pointer = capsules.create()
    try:
        # Another class with the same fields, a missing attribute, a wrong value type.
        with pytest.raises(TypeError):
            capsules.from_py(Invkin.Request(), pointer)
        joints = Joints()
        del joints._q2
        with pytest.raises(AttributeError):
            capsules.from_py(joints, pointer)
        joints = Joints()
        joints._q3 = 'not a number'
        with pytest.raises(TypeError):
            capsules.from_py(joints, pointer)
    finally:
        capsules.destroy(pointer)


@pytest.mark.parametrize('make', [
    lambda: Joints(q1=1),             # an int in a float field
    lambda: Joints(q2='1.0'),
    lambda: Joints(q3=3.5e38),        # beyond float32
    lambda: Invkin.Response(sol=200),
    lambda: Invkin.Response(sol=-129),
    lambda: Invkin.Response(sol=1.0),
    lambda: Gripper(grip=1.0),        # no such field
])
def test_classes_refuse_wrong_values(make):
    with pytest.raises(AssertionError):
        make()


def test_classes_accept_edge_values():
    assert Invkin.Response(sol=-128).sol == -128
    assert Invkin.Response(sol=127).sol == 127
    assert math.isinf(Joints(q1=math.inf).q1)
    assert Joints(q1=3.4e38).q1 == 3.4e38


def test_class_behaviour_of_the_standard_generator():
    joints = Joints(q1=1.5)
    assert repr(joints) == 'veltra_interfaces.msg.Joints(q1=1.5, q2=0.0, q3=0.0)'
    assert joints == Joints(q1=1.5, q2=0.0, q3=0.0)
    assert joints != Joints(q1=1.5, q3=2.0)
    assert joints != Gripper()
    assert Joints.get_fields_and_field_types() == {'q1': 'float', 'q2': 'float', 'q3': 'float'}
    fields = Invkin.Response.get_fields_and_field_types()
    assert list(fields.items()) == [('sol', 'int8'), ('q1', 'float'), ('q2', 'float'),
                                    ('q3', 'float')]
    fields['sol'] = 'changed'
    assert Invkin.Response.get_fields_and_field_types()['sol'] == 'int8'
    assert [t.typename for t in Invkin.Response.SLOT_TYPES] == ['int8', 'float', 'float',
                                                               'float']
    assert Joints.__slots__ == ['_q1', '_q2', '_q3']
    with pytest.raises(AttributeError):
        joints.q4 = 1.0
    assert Invkin.Request.__name__ == 'Invkin_Request'
    assert Invkin.Response.__module__ == 'veltra_interfaces.srv._invkin'
    with pytest.raises(NotImplementedError):
        Invkin()


def test_import_type_support_fills_the_metaclasses():
    Invkin.__class__.__import_type_support__()
    assert Invkin._TYPE_SUPPORT is not None
    for cls in (Invkin.Request, Invkin.Response):
        meta = cls.__class__
        assert None not in (meta._CREATE_ROS_MESSAGE, meta._CONVERT_FROM_PY,
                            meta._CONVERT_TO_PY, meta._DESTROY_ROS_MESSAGE, meta._TYPE_SUPPORT)

