/*
 * Supplies the default QoS profiles and options for action servers and clients, with C linkage.
 * Both functions fill a new struct field by field and take the same status profile, so the two
 * sides match on that topic.
 */
#include "rcl_action/action_client.h"
#include "rcl_action/action_server.h"

#include "rmw/qos_profiles.h"

extern "C"
{

// Starts from the rmw default and changes four fields. Transient local with depth 1 means that a
// reader joining late still gets the newest status list.
const rmw_qos_profile_t rcl_action_qos_profile_status_default = [] {
    rmw_qos_profile_t profile = rmw_qos_profile_default;
    profile.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    profile.depth = 1;
    profile.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
    profile.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    return profile;
  }();

rcl_action_server_options_t rcl_action_server_get_default_options(void)
{
  rcl_action_server_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.allocator = rcutils_get_default_allocator();
  // 15 minutes, or 900,000,000,000 ns; the LL keeps the product in 64 bits, as it would overflow
  // 32.
  options.result_timeout.nanoseconds = 15LL * 60 * 1000 * 1000 * 1000;
  return options;
}

rcl_action_client_options_t rcl_action_client_get_default_options(void)
{
  rcl_action_client_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.allocator = rcutils_get_default_allocator();
  return options;
}

}  // extern "C"
