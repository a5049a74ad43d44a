#include "rosidl_typesupport_cpp/message_type_support_dispatch.hpp"

#include <cstring>

#include "rcutils/error_handling.h"
#include "rosidl_typesupport_c/type_support_map.h"
#include "rosidl_typesupport_cpp/identifier.hpp"

namespace rosidl_typesupport_cpp
{

const rosidl_message_type_support_t *
get_message_typesupport_handle_function(
  const rosidl_message_type_support_t * handle, const char * identifier) noexcept
{
  if (handle == nullptr || identifier == nullptr || handle->typesupport_identifier == nullptr) {
    rcutils_reset_error();
    RCUTILS_SET_ERROR_MSG("Type-support handle or identifier is null");
    return nullptr;
  }
  if (std::strcmp(handle->typesupport_identifier, identifier) == 0) {
    return handle;
  }
  if (handle->typesupport_identifier != typesupport_identifier) {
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
  using Getter = const rosidl_message_type_support_t * (*)();
  return reinterpret_cast<Getter>(symbol)();
}

}  // namespace rosidl_typesupport_cpp
