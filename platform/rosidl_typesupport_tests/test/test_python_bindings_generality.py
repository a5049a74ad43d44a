"""The Python bindings of every construct the standard test interfaces use: each object is
taken into its C structure and back through the extension module's capsules, as a client
library does before and after the middleware, and must come back equal."""

import array
import ctypes
import importlib

import numpy
import pytest
from rosidl_parser.definition import AbstractNestedType
from rosidl_parser.definition import AbstractSequence
from rosidl_parser.definition import AbstractString
from rosidl_parser.definition import Array
from rosidl_parser.definition import BasicType
from rosidl_parser.definition import BoundedSequence
from rosidl_parser.definition import BoundedString
from rosidl_parser.definition import NamespacedType

PACKAGE = 'rosidl_typesupport_tests'
MESSAGES = ['Arrays', 'BasicTypes', 'BoundedPlainSequences', 'BoundedSequences', 'Constants',
            'Defaults', 'Empty', 'MultiNested', 'Nested', 'Outer', 'Strings',
            'UnboundedSequences']
SERVICES = ['Arrays', 'BasicTypes', 'Empty']
ACTIONS = ['Fibonacci']

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def classes():
    msg = importlib.import_module(PACKAGE + '.msg')
    srv = importlib.import_module(PACKAGE + '.srv')
    result = [getattr(msg, name) for name in MESSAGES]
    for name in SERVICES:
        service = getattr(srv, name)
        result += [service.Request, service.Response]
    action = importlib.import_module(PACKAGE + '.action')
    for name in ACTIONS:
        cls = getattr(action, name)
        result += [cls.Goal, cls.Result, cls.Feedback, cls.Impl.FeedbackMessage]
        for service in (cls.Impl.SendGoalService, cls.Impl.GetResultService):
            result += [service.Request, service.Response]
    return result


def class_of(type_):
    module = importlib.import_module('.'.join(type_.namespaces))
    if type_.namespaces[-1] == 'action' and not hasattr(module, type_.name):
        # The package lists only the action; the types derived from it live in its module.
        action = getattr(module, type_.name.split('_', 1)[0])
        module = importlib.import_module(action.__module__)
    return getattr(module, type_.name)


class Values:
    """Distinct values of every type, within every range and bound."""

    def __init__(self, length):
        self.length = length  # elements per sequence, characters per string
        self.n = 0

    def element(self, type_):
        self.n += 1
        n = self.n
        if isinstance(type_, BasicType):
            name = type_.typename
            if name == 'boolean':
                return n % 2 == 0
            if name == 'octet':
                return bytes([0x80 + n % 100])
            if name in ('float', 'double'):
                return -1.5 + 0.25 * n
            if name.startswith('uint'):
                bits = int(name[4:])
                return (1 << (bits - 1)) + n % (1 << (bits - 2))
            bits = int(name[3:])
            return -(1 << (bits - 1)) + n % (1 << (bits - 2))
        if isinstance(type_, AbstractString):
            limit = type_.maximum_size if isinstance(type_, BoundedString) else None
            text = 'ä€x' if limit is None else 'abc'
            text = (text * self.length)[:self.length]
            return text if limit is None else text[:limit]
        if isinstance(type_, NamespacedType):
            return self.message(class_of(type_))
        raise AssertionError(type_)

    def field(self, type_):
        if not isinstance(type_, AbstractNestedType):
            return self.element(type_)
        if isinstance(type_, Array):
            count = type_.size
        else:
            count = self.length
            if isinstance(type_, BoundedSequence):
                count = min(count, type_.maximum_size)
        values = [self.element(type_.value_type) for _ in range(count)]
        return values

    def message(self, cls):
        obj = cls()
        for name, type_ in zip(cls.get_fields_and_field_types(), cls.SLOT_TYPES):
            setattr(obj, name, self.field(type_))
        return obj


def capsule_functions(cls):
    cls.__class__.__import_type_support__()
    meta = cls.__class__
    address = _get_pointer
    create = ctypes.CFUNCTYPE(ctypes.c_void_p)(address(meta._CREATE_ROS_MESSAGE, None))
    destroy = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(address(meta._DESTROY_ROS_MESSAGE, None))
    from_py = ctypes.PYFUNCTYPE(ctypes.c_bool, ctypes.py_object, ctypes.c_void_p)(
        address(meta._CONVERT_FROM_PY, None))
    to_py = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(
        address(meta._CONVERT_TO_PY, None))
    return create, destroy, from_py, to_py


@pytest.mark.parametrize('cls', classes(), ids=lambda c: c.__module__ + '.' + c.__name__)
@pytest.mark.parametrize('length', [0, 2, 3])
def test_round_trip_through_the_c_structure(cls, length):
    create, destroy, from_py, to_py = capsule_functions(cls)
    original = Values(length).message(cls)
    pointer = create()
    assert pointer
    try:
        assert from_py(original, pointer)
        back = to_py(pointer)
        assert type(back) is cls
        assert back == original, (back, original)
        # Converting into a structure that already holds data replaces it.
        assert from_py(cls(), pointer)
        assert to_py(pointer) == cls()
    finally:
        destroy(pointer)


def test_collections_come_back_in_their_python_forms():
    cls = importlib.import_module(PACKAGE + '.msg').UnboundedSequences
    create, destroy, from_py, to_py = capsule_functions(cls)
    arrays_cls = importlib.import_module(PACKAGE + '.msg').Arrays
    a_create, a_destroy, a_from_py, a_to_py = capsule_functions(arrays_cls)
    pointer, a_pointer = create(), a_create()
    try:
        original = Values(2).message(cls)
        assert from_py(original, pointer)
        back = to_py(pointer)
        assert isinstance(back.int64_values, array.array) and back.int64_values.typecode == 'q'
        assert isinstance(back.string_values, list)
        assert isinstance(back.basic_types_values, list)
        arrays = Values(2).message(arrays_cls)
        assert a_from_py(arrays, a_pointer)
        arrays_back = a_to_py(a_pointer)
        assert isinstance(arrays_back.uint16_values, numpy.ndarray)
        assert arrays_back.uint16_values.dtype == numpy.uint16
        assert list(arrays_back.uint16_values) == list(arrays.uint16_values)
    finally:
        destroy(pointer)
        a_destroy(a_pointer)


def test_values_the_c_structure_cannot_hold_are_refused():
    msg = importlib.import_module(PACKAGE + '.msg')
    cases = [
        (msg.BoundedSequences, 'int32_values', [1, 2, 3, 4], ValueError),
        (msg.Arrays, 'float32_values', [1.0, 2.0], ValueError),
        (msg.Strings, 'bounded_string_value', 'x' * 23, ValueError),
        (msg.UnboundedSequences, 'float64_values', ['a'], TypeError),
        (msg.Nested, 'basic_types_value', msg.Defaults(), TypeError),
    ]
    for cls, field, value, error in cases:
        create, destroy, from_py, _ = capsule_functions(cls)
        obj = cls()
        setattr(obj, '_' + field, value)  # past the checking setter
        pointer = create()
        try:
            with pytest.raises(error):
                from_py(obj, pointer)
        finally:
            destroy(pointer)


def test_sequences_accept_numpy_and_array_inputs():
    msg = importlib.import_module(PACKAGE + '.msg')
    cls = msg.UnboundedSequences
    create, destroy, from_py, to_py = capsule_functions(cls)
    obj = cls()
    obj._float32_values = numpy.array([0.5, 1.5], dtype=numpy.float32)
    obj._int16_values = [numpy.int16(-2), 7]
    pointer = create()
    try:
        assert from_py(obj, pointer)
        back = to_py(pointer)
        assert back.float32_values.tolist() == [0.5, 1.5]
        assert back.int16_values.tolist() == [-2, 7]
    finally:
        destroy(pointer)


def test_an_action_names_the_five_types_it_is_carried_by():
    fibonacci = importlib.import_module(PACKAGE + '.action').Fibonacci
    fibonacci.__class__.__import_type_support__()
    assert fibonacci.__class__._TYPE_SUPPORT is not None
    assert _get_pointer(fibonacci.__class__._TYPE_SUPPORT, None)
    impl = fibonacci.Impl
    assert impl.SendGoalService.Request().goal == fibonacci.Goal()
    assert impl.GetResultService.Response().result == fibonacci.Result()
    assert impl.FeedbackMessage().feedback == fibonacci.Feedback()
    assert impl.CancelGoalService.__module__ == 'action_msgs.srv._cancel_goal'
    assert impl.GoalStatusMessage.__module__ == 'action_msgs.msg._goal_status_array'
    with pytest.raises(NotImplementedError):
        fibonacci()
