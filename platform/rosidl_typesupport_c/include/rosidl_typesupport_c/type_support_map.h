#ifndef ROSIDL_TYPESUPPORT_C__TYPE_SUPPORT_MAP_H_
#define ROSIDL_TYPESUPPORT_C__TYPE_SUPPORT_MAP_H_

#include <stddef.h>

#include "rosidl_typesupport_c/visibility_control.h"

#ifdef __cplusplus
extern "C"
{
#endif

// What a dispatch handle points to: for each concrete type-support kind of one interface,
// the kind's identifier, the name of the getter that the kind's library exports for this
// interface, and a slot that caches the library once it has been loaded. The library
// itself is found by name: "<package_name>__<identifier>".
typedef struct type_support_map_t
{
  const size_t size;
  const char * package_name;
  const char * const * typesupport_identifier;
  const char * const * symbol_name;
  void ** data;
} type_support_map_t;

// Looks `identifier` up in `map`, loads that kind's library on first use (kept loaded
// until the process ends) and returns the address of the entry's getter symbol.
// Returns NULL with the rcutils error set when the kind is not in the map or its library
// or symbol cannot be found. Safe to call from several threads.
ROSIDL_TYPESUPPORT_C_PUBLIC
void * rosidl_typesupport_c__get_getter_symbol(
  const type_support_map_t * map, const char * identifier);

#ifdef __cplusplus
}
#endif

#endif  // ROSIDL_TYPESUPPORT_C__TYPE_SUPPORT_MAP_H_
