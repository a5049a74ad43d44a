#ifndef ROSIDL_GENERATOR_PY__CONVERSION_H_
#define ROSIDL_GENERATOR_PY__CONVERSION_H_

// Helpers of the generated conversions between Python message objects and the C
// structures. Every check here is active in every build: a value of the wrong type or
// size is reported as a Python exception and a false result, never read blindly.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_runtime_c/u16string_functions.h"

// True when `obj` is an instance of the class whose "<module>.<name>" path is `expected`.
// False with the Python error set otherwise, also when either name cannot be read.
static inline bool rosidl_py_check_class(PyObject * obj, const char * expected)
{
  PyObject * cls = PyObject_GetAttrString(obj, "__class__");
  if (!cls) {
    return false;
  }
  PyObject * name = PyObject_GetAttrString(cls, "__name__");
  PyObject * module = name ? PyObject_GetAttrString(cls, "__module__") : NULL;
  Py_DECREF(cls);
  bool matches = false;
  if (name && module) {
    PyObject * path = PyUnicode_FromFormat("%S.%S", module, name);
    if (path) {
      matches = PyUnicode_CompareWithASCIIString(path, expected) == 0;
      if (!matches) {
        PyErr_Format(PyExc_TypeError, "expected an instance of '%s', got '%U'", expected, path);
      }
      Py_DECREF(path);
    }
  }
  Py_XDECREF(name);
  Py_XDECREF(module);
  return matches;
}

static inline bool rosidl_py_as_double(PyObject * value, const char * field, double * out)
{
  if (!PyFloat_Check(value)) {
    PyErr_Format(PyExc_TypeError, "field '%s' must hold a float", field);
    return false;
  }
  *out = PyFloat_AS_DOUBLE(value);
  return true;
}

// The low bits of an int, two's complement for negative values.
static inline bool rosidl_py_as_int_bits(
  PyObject * value, const char * field, unsigned long long * out)
{
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "field '%s' must hold an int", field);
    return false;
  }
  *out = PyLong_AsUnsignedLongLongMask(value);
  return !(*out == (unsigned long long)-1 && PyErr_Occurred());
}

static inline bool rosidl_py_as_bool(PyObject * value, const char * field, bool * out)
{
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "field '%s' must hold a bool", field);
    return false;
  }
  *out = value == Py_True;
  return true;
}

static inline bool rosidl_py_as_octet(PyObject * value, const char * field, uint8_t * out)
{
  if (PyBytes_Check(value) && PyBytes_GET_SIZE(value) == 1) {
    *out = (uint8_t)PyBytes_AS_STRING(value)[0];
    return true;
  }
  if (PyByteArray_Check(value) && PyByteArray_GET_SIZE(value) == 1) {
    *out = (uint8_t)PyByteArray_AS_STRING(value)[0];
    return true;
  }
  PyErr_Format(PyExc_TypeError, "field '%s' must hold bytes of length 1", field);
  return false;
}

static inline bool rosidl_py_as_char(PyObject * value, const char * field, signed char * out)
{
  if (!PyUnicode_Check(value) || PyUnicode_GetLength(value) != 1 ||
    PyUnicode_ReadChar(value, 0) > 255)
  {
    PyErr_Format(
      PyExc_TypeError, "field '%s' must hold a str of length 1 with a code point below 256",
      field);
    return false;
  }
  *out = (signed char)(unsigned char)PyUnicode_ReadChar(value, 0);
  return true;
}

// `bound` 0: no limit. The bound counts bytes of the UTF-8 form.
static inline bool rosidl_py_as_string(
  PyObject * value, const char * field, size_t bound, rosidl_runtime_c__String * out)
{
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "field '%s' must hold a str", field);
    return false;
  }
  Py_ssize_t size = 0;
  const char * text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) {
    return false;
  }
  if (bound != 0 && (size_t)size > bound) {
    PyErr_Format(PyExc_ValueError, "field '%s' is longer than %zu", field, bound);
    return false;
  }
  if (!rosidl_runtime_c__String__assignn(out, text, (size_t)size)) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// `bound` 0: no limit; it counts UTF-16 code units.
static inline bool rosidl_py_as_u16string(
  PyObject * value, const char * field, size_t bound, rosidl_runtime_c__U16String * out)
{
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "field '%s' must hold a str", field);
    return false;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  PyObject * encoded = PyUnicode_AsEncodedString(value, "utf-16-le", "strict");
#else
  PyObject * encoded = PyUnicode_AsEncodedString(value, "utf-16-be", "strict");
#endif
  if (!encoded) {
    return false;
  }
  const size_t units = (size_t)PyBytes_GET_SIZE(encoded) / 2;
  bool ok = true;
  if (bound != 0 && units > bound) {
    PyErr_Format(PyExc_ValueError, "field '%s' is longer than %zu", field, bound);
    ok = false;
  } else if (!rosidl_runtime_c__U16String__assignn(
      out, (const uint16_t *)(const void *)PyBytes_AS_STRING(encoded), units))
  {
    PyErr_NoMemory();
    ok = false;
  }
  Py_DECREF(encoded);
  return ok;
}

static inline PyObject * rosidl_py_from_string(const rosidl_runtime_c__String * value)
{
  return PyUnicode_DecodeUTF8(
    value->data ? value->data : "", (Py_ssize_t)(value->data ? value->size : 0), "replace");
}

static inline PyObject * rosidl_py_from_u16string(const rosidl_runtime_c__U16String * value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  int byteorder = -1;
#else
  int byteorder = 1;
#endif
  if (!value->data || value->size == 0) {
    return PyUnicode_FromStringAndSize("", 0);
  }
  return PyUnicode_DecodeUTF16(
    (const char *)value->data, (Py_ssize_t)(value->size * 2), "replace", &byteorder);
}

// Number kinds of the buffer protocol: 'f' floating point, 'i' signed, 'u' unsigned.
static inline char rosidl_py_buffer_kind(const char * format)
{
  if (!format) {
    return 'u';  // plain bytes
  }
  if (*format == '@' || *format == '=') {
    ++format;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (*format == '<') {
    ++format;
  }
#else
  if (*format == '>' || *format == '!') {
    ++format;
  }
#endif
  if (format[0] == '\0' || format[1] != '\0') {
    return '?';
  }
  switch (format[0]) {
    case 'f': case 'd': return 'f';
    case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': return 'i';
    case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': return 'u';
    default: return '?';
  }
}

static inline void rosidl_py_store_number(
  char kind, size_t item_size, void * dest, size_t index, double real, unsigned long long bits)
{
  if (kind == 'f') {
    if (item_size == sizeof(float)) {
      ((float *)dest)[index] = (float)real;
    } else {
      ((double *)dest)[index] = real;
    }
    return;
  }
  switch (item_size) {
    case 1: ((uint8_t *)dest)[index] = (uint8_t)bits; break;
    case 2: ((uint16_t *)dest)[index] = (uint16_t)bits; break;
    case 4: ((uint32_t *)dest)[index] = (uint32_t)bits; break;
    default: ((uint64_t *)dest)[index] = (uint64_t)bits; break;
  }
}

// Copies `count` numbers into `dest` (C elements of `item_size` bytes and number kind
// `kind`). Takes a contiguous buffer of the same kind and size as is (array.array, numpy
// arrays), any other sequence element by element. `count` must equal its length.
static inline bool rosidl_py_read_numbers(
  PyObject * value, const char * field, char kind, size_t item_size, void * dest, size_t count)
{
  if (PyObject_CheckBuffer(value)) {
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
      const bool same = (size_t)view.itemsize == item_size &&
        rosidl_py_buffer_kind(view.format) == kind &&
        (size_t)view.len == item_size * count;
      if (same && count > 0) {
        memcpy(dest, view.buf, item_size * count);
      }
      PyBuffer_Release(&view);
      if (same) {
        return true;
      }
    } else {
      PyErr_Clear();
    }
  }
  PyObject * items = PySequence_Fast(value, "expected a sequence of numbers");
  if (!items) {
    return false;
  }
  bool ok = (size_t)PySequence_Fast_GET_SIZE(items) == count;
  if (!ok) {
    PyErr_Format(PyExc_ValueError, "field '%s' must hold %zu values", field, count);
  }
  PyObject ** item = PySequence_Fast_ITEMS(items);
  for (size_t i = 0; ok && i < count; ++i) {
    if (kind == 'f') {
      const double real = PyFloat_AsDouble(item[i]);
      ok = !(real == -1.0 && PyErr_Occurred());
      if (ok) {
        rosidl_py_store_number(kind, item_size, dest, i, real, 0);
      }
    } else {
      PyObject * index = PyNumber_Index(item[i]);
      ok = index != NULL;
      if (ok) {
        const unsigned long long bits = PyLong_AsUnsignedLongLongMask(index);
        Py_DECREF(index);
        ok = !(bits == (unsigned long long)-1 && PyErr_Occurred());
        if (ok) {
          rosidl_py_store_number(kind, item_size, dest, i, 0.0, bits);
        }
      }
    }
  }
  Py_DECREF(items);
  return ok;
}

static inline PyObject * rosidl_py_number_object(
  char kind, size_t item_size, const void * src, size_t index)
{
  if (kind == 'f') {
    return PyFloat_FromDouble(
      item_size == sizeof(float) ? (double)((const float *)src)[index] :
      ((const double *)src)[index]);
  }
  if (kind == 'i') {
    switch (item_size) {
      case 1: return PyLong_FromLong(((const int8_t *)src)[index]);
      case 2: return PyLong_FromLong(((const int16_t *)src)[index]);
      case 4: return PyLong_FromLong(((const int32_t *)src)[index]);
      default: return PyLong_FromLongLong(((const int64_t *)src)[index]);
    }
  }
  switch (item_size) {
    case 1: return PyLong_FromUnsignedLong(((const uint8_t *)src)[index]);
    case 2: return PyLong_FromUnsignedLong(((const uint16_t *)src)[index]);
    case 4: return PyLong_FromUnsignedLong(((const uint32_t *)src)[index]);
    default: return PyLong_FromUnsignedLongLong(((const uint64_t *)src)[index]);
  }
}

// Sets attribute `field` of `obj` to a list holding `count` numbers of `src`.
static inline bool rosidl_py_set_number_list(
  PyObject * obj, const char * field, char kind, size_t item_size, const void * src,
  size_t count)
{
  PyObject * list = PyList_New((Py_ssize_t)count);
  if (!list) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    PyObject * item = rosidl_py_number_object(kind, item_size, src, i);
    if (!item) {
      Py_DECREF(list);
      return false;
    }
    PyList_SET_ITEM(list, (Py_ssize_t)i, item);
  }
  const int rc = PyObject_SetAttrString(obj, field, list);
  Py_DECREF(list);
  return rc == 0;
}

// Fixed-size numeric arrays: the constructor made a numpy array of the right type and
// size; its memory is filled in place. Anything else is replaced through the setter.
static inline bool rosidl_py_fill_number_array(
  PyObject * obj, const char * field, char kind, size_t item_size, const void * src,
  size_t count)
{
  PyObject * current = PyObject_GetAttrString(obj, field);
  if (!current) {
    return false;
  }
  bool filled = false;
  if (PyObject_CheckBuffer(current)) {
    Py_buffer view;
    if (PyObject_GetBuffer(
        current, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) == 0)
    {
      if ((size_t)view.itemsize == item_size && rosidl_py_buffer_kind(view.format) == kind &&
        (size_t)view.len == item_size * count)
      {
        memcpy(view.buf, src, item_size * count);
        filled = true;
      }
      PyBuffer_Release(&view);
    } else {
      PyErr_Clear();
    }
  }
  Py_DECREF(current);
  return filled || rosidl_py_set_number_list(obj, field, kind, item_size, src, count);
}

// Numeric sequences become array.array objects of the given type code.
static inline bool rosidl_py_set_number_sequence(
  PyObject * obj, const char * field, const char * typecode, const void * src,
  size_t item_size, size_t count)
{
  PyObject * array_module = PyImport_ImportModule("array");
  if (!array_module) {
    return false;
  }
  PyObject * array_type = PyObject_GetAttrString(array_module, "array");
  Py_DECREF(array_module);
  if (!array_type) {
    return false;
  }
  PyObject * value = PyObject_CallFunction(
    array_type, "sy#", typecode, count ? (const char *)src : "",
    (Py_ssize_t)(item_size * count));
  Py_DECREF(array_type);
  if (!value) {
    return false;
  }
  const int rc = PyObject_SetAttrString(obj, field, value);
  Py_DECREF(value);
  return rc == 0;
}

static inline bool rosidl_py_set_attr(PyObject * obj, const char * field, PyObject * value)
{
  if (!value) {
    return false;
  }
  const int rc = PyObject_SetAttrString(obj, field, value);
  Py_DECREF(value);
  return rc == 0;
}

#endif  // ROSIDL_GENERATOR_PY__CONVERSION_H_
