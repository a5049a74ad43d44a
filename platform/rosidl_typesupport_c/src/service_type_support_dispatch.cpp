#include "rosidl_typesupport_c/service_type_support_dispatch.h"

#include "rosidl_typesupport_c/detail/dispatch.hpp"
#include "rosidl_typesupport_c/identifier.h"

const rosidl_service_type_support_t *
rosidl_typesupport_c__get_service_typesupport_handle_function(
  const rosidl_service_type_support_t * handle, const char * identifier)
{
  return rosidl_typesupport_c::detail::dispatch(
    handle, identifier, rosidl_typesupport_c__typesupport_identifier);
}
