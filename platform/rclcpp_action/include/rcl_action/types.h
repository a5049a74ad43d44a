#ifndef RCL_ACTION__TYPES_H_
#define RCL_ACTION__TYPES_H_

#include <stdint.h>

#include "rcutils/allocator.h"
#include "rmw/types.h"

#ifdef __cplusplus
extern "C"
{
#endif

typedef rcutils_allocator_t rcl_allocator_t;
typedef int64_t rcl_duration_value_t;

/// A span of time in nanoseconds.
typedef struct rcl_duration_s
{
  rcl_duration_value_t nanoseconds;
} rcl_duration_t;

#define UUID_SIZE 16

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__TYPES_H_
