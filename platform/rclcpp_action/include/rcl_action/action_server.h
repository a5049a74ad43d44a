#ifndef RCL_ACTION__ACTION_SERVER_H_
#define RCL_ACTION__ACTION_SERVER_H_

#include "rcl_action/types.h"
#include "rmw/types.h"

#ifdef __cplusplus
extern "C"
{
#endif

/// How an action server's services and topics are set up, and how long it keeps the
/// result of a finished goal.
typedef struct rcl_action_server_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  rcl_allocator_t allocator;
  /// A finished goal and its result are forgotten this long after the goal ended; a
  /// negative value keeps them as long as the server lives.
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

/// The three services on the services profile, feedback on the default profile, status
/// reliable and transient local with a depth of 1 (so that a late client sees the last
/// status), results kept for 15 minutes.
rcl_action_server_options_t rcl_action_server_get_default_options(void);

/// The status topic's profile.
extern const rmw_qos_profile_t rcl_action_qos_profile_status_default;

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__ACTION_SERVER_H_
