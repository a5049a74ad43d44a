#ifndef ROSIDL_TYPESUPPORT_C__DETAIL__DISPATCH_HPP_
#define ROSIDL_TYPESUPPORT_C__DETAIL__DISPATCH_HPP_

// The one dispatch step that the C and the C++ dispatch libraries share, for message and
// service handles alike (the two handle structs have the same three members).

#include <cstring>

#include "rcutils/error_handling.h"
#include "rosidl_typesupport_c/type_support_map.h"

namespace rosidl_typesupport_c
{
namespace detail
{

// Returns `handle` itself when it already is of kind `identifier`; for a dispatch handle of
// this library (its identifier is the very `own_identifier` variable) the handle of kind
// `identifier` from the kind's library. Every failure is null with the rcutils error set;
// nothing is thrown.
template<typename Handle>
const Handle * dispatch(
  const Handle * handle, const char * identifier, const char * own_identifier) noexcept
{
  if (handle == nullptr || identifier == nullptr || handle->typesupport_identifier == nullptr) {
    rcutils_reset_error();
    RCUTILS_SET_ERROR_MSG("Type-support handle or identifier is null");
    return nullptr;
  }
  if (std::strcmp(handle->typesupport_identifier, identifier) == 0) {
    return handle;
  }
  // Compared by address: only handles made by this library carry a map as their data.
  if (handle->typesupport_identifier != own_identifier) {
    rcutils_reset_error();
    RCUTILS_SET_ERROR_MSG_WITH_FORMAT_STRING(
      "Handle's typesupport identifier (%s) is not supported by this library",
      handle->typesupport_identifier);
    return nullptr;
  }
  void * symbol = rosidl_typesupport_c__get_getter_symbol(
    static_cast<const type_support_map_t *>(handle->data), identifier);
  if (symbol == nullptr) {
    return nullptr;
  }
  using Getter = const Handle * (*)();
  return reinterpret_cast<Getter>(symbol)();
}

}  // namespace detail
}  // namespace rosidl_typesupport_c

#endif  // ROSIDL_TYPESUPPORT_C__DETAIL__DISPATCH_HPP_
