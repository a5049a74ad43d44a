// Graph queries of rclcpp::Node: the middleware's snapshot of endpoints and nodes, turned
// into ROS names and types.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/middleware.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{

namespace
{

using NamesAndTypes = std::map<std::string, std::vector<std::string>>;
using Endpoints = std::vector<middleware::GraphEndpoint>;

constexpr const char * kUnknownNodeName = "_NODE_NAME_UNKNOWN_";
constexpr const char * kUnknownNodeNamespace = "_NODE_NAMESPACE_UNKNOWN_";

template<typename ResultT>
ResultT query(
  const std::shared_ptr<detail::NodeCore> & core, const char * what,
  const std::function<ResultT(middleware::Node &)> & ask)
{
  auto lock = core->context()->lock_middleware();
  if (!core->context()->is_valid()) {
    detail::throw_rcl_error(std::string("failed to get ") + what, "the context is shut down");
  }
  return ask(core->middleware_node());
}

// name -> sorted, distinct types; an entry is kept when `name_of` gives a name and
// `type_of` a type.
NamesAndTypes collect(
  const Endpoints & endpoints, const std::function<bool(const middleware::GraphEndpoint &)> & keep,
  const std::function<std::string(const std::string &)> & name_of,
  const std::function<std::string(const std::string &)> & type_of)
{
  std::map<std::string, std::set<std::string>> sets;
  for (const auto & endpoint : endpoints) {
    if (!keep(endpoint)) {
      continue;
    }
    const std::string name = name_of(endpoint.dds_topic);
    const std::string type = type_of(endpoint.dds_type);
    if (!name.empty() && !type.empty()) {
      sets[name].insert(type);
    }
  }
  NamesAndTypes result;
  for (auto & entry : sets) {
    result.emplace(entry.first, std::vector<std::string>(entry.second.begin(), entry.second.end()));
  }
  return result;
}

std::string unchanged(const std::string & name) {return name;}

bool any_endpoint(const middleware::GraphEndpoint &) {return true;}

rmw_time_t to_rmw_time(int64_t nanoseconds)
{
  if (nanoseconds < 0) {
    return RMW_DURATION_INFINITE;
  }
  return rmw_time_t{
    static_cast<uint64_t>(nanoseconds / 1000000000),
    static_cast<uint64_t>(nanoseconds % 1000000000)};
}

rclcpp::QoS to_qos(const middleware::EndpointQos & announced)
{
  rmw_qos_profile_t profile = rmw_qos_profile_default;
  profile.history = RMW_QOS_POLICY_HISTORY_UNKNOWN;
  profile.depth = 0;
  profile.reliability = announced.reliability == middleware::ReliabilityPolicy::best_effort ?
    RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT : RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  profile.durability = announced.durability == middleware::DurabilityPolicy::transient_local ?
    RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL : RMW_QOS_POLICY_DURABILITY_VOLATILE;
  switch (announced.liveliness) {
    case middleware::LivelinessPolicy::automatic:
      profile.liveliness = RMW_QOS_POLICY_LIVELINESS_AUTOMATIC;
      break;
    case middleware::LivelinessPolicy::manual_by_topic:
      profile.liveliness = RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC;
      break;
    case middleware::LivelinessPolicy::manual_by_participant:
      // Has no ROS 2 counterpart any more.
      profile.liveliness = RMW_QOS_POLICY_LIVELINESS_UNKNOWN;
      break;
  }
  profile.deadline = to_rmw_time(announced.deadline_ns);
  profile.lifespan = to_rmw_time(announced.lifespan_ns);
  profile.liveliness_lease_duration = to_rmw_time(announced.liveliness_lease_duration_ns);
  return rclcpp::QoS(QoSInitialization(profile.history, profile.depth), profile);
}

std::vector<TopicEndpointInfo> endpoints_on(
  const Endpoints & endpoints, const std::string & dds_topic, bool writers)
{
  std::vector<TopicEndpointInfo> result;
  for (const auto & endpoint : endpoints) {
    if (endpoint.is_writer != writers || endpoint.dds_topic != dds_topic) {
      continue;
    }
    TopicEndpointInfo info;
    const bool claimed = !endpoint.node_name.empty();
    info.node_name() = claimed ? endpoint.node_name : kUnknownNodeName;
    info.node_namespace() = claimed ? endpoint.node_namespace : kUnknownNodeNamespace;
    info.topic_type() = middleware::ros_type_from_dds(endpoint.dds_type);
    info.endpoint_type() = writers ? EndpointType::Publisher : EndpointType::Subscription;
    std::copy(endpoint.guid.begin(), endpoint.guid.end(), info.endpoint_gid().begin());
    info.qos_profile() = to_qos(endpoint.qos);
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Node::get_node_names_and_namespaces() const
{
  const auto nodes = query<std::vector<middleware::GraphNode>>(
    core_, "node names", [](middleware::Node & node) {return node.graph_nodes();});
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto & node : nodes) {
    result.emplace_back(node.name, node.namespace_);
  }
  return result;
}

std::vector<std::string> Node::get_node_names() const
{
  std::vector<std::string> names;
  for (const auto & node : get_node_names_and_namespaces()) {
    const std::string & ns = node.second;
    names.push_back((ns.empty() || ns.back() != '/' ? ns + "/" : ns) + node.first);
  }
  return names;
}

NamesAndTypes Node::get_topic_names_and_types() const
{
  const auto endpoints = query<Endpoints>(
    core_, "topic names and types", [](middleware::Node & node) {return node.graph_endpoints();});
  return collect(
    endpoints, any_endpoint, middleware::ros_topic_from_dds, middleware::ros_type_from_dds);
}

NamesAndTypes Node::get_service_names_and_types() const
{
  const auto endpoints = query<Endpoints>(
    core_, "service names and types", [](middleware::Node & node) {
      return node.graph_endpoints();
    });
  return collect(
    endpoints, any_endpoint, middleware::ros_service_from_dds,
    middleware::ros_service_type_from_dds);
}

namespace
{

// The endpoints of one node; throws when the graph has no node of that name.
Endpoints endpoints_of_node(
  const std::shared_ptr<detail::NodeCore> & core, const std::string & what,
  const std::string & node_name, const std::string & namespace_)
{
  const std::string ns = namespace_.empty() ? "/" : namespace_;
  struct Snapshot
  {
    std::vector<middleware::GraphNode> nodes;
    Endpoints endpoints;
  };
  const auto snapshot = query<Snapshot>(
    core, what.c_str(), [](middleware::Node & node) {
      return Snapshot{node.graph_nodes(), node.graph_endpoints()};
    });
  const bool known = std::any_of(
    snapshot.nodes.begin(), snapshot.nodes.end(), [&](const middleware::GraphNode & node) {
      return node.name == node_name && node.namespace_ == ns;
    });
  if (!known) {
    throw std::runtime_error(
            "failed to get " + what + ": node '" + (ns == "/" ? "" : ns) + "/" + node_name +
            "' is not in the graph");
  }
  Endpoints own;
  for (const auto & endpoint : snapshot.endpoints) {
    if (endpoint.node_name == node_name && endpoint.node_namespace == ns) {
      own.push_back(endpoint);
    }
  }
  return own;
}

}  // namespace

NamesAndTypes Node::get_publisher_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool no_demangle) const
{
  const auto endpoints = endpoints_of_node(
    core_, "publisher names and types by node", node_name, namespace_);
  auto writers = [](const middleware::GraphEndpoint & e) {return e.is_writer;};
  if (no_demangle) {
    return collect(endpoints, writers, unchanged, unchanged);
  }
  return collect(endpoints, writers, middleware::ros_topic_from_dds, middleware::ros_type_from_dds);
}

NamesAndTypes Node::get_subscriber_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool no_demangle) const
{
  const auto endpoints = endpoints_of_node(
    core_, "subscriber names and types by node", node_name, namespace_);
  auto readers = [](const middleware::GraphEndpoint & e) {return !e.is_writer;};
  if (no_demangle) {
    return collect(endpoints, readers, unchanged, unchanged);
  }
  return collect(endpoints, readers, middleware::ros_topic_from_dds, middleware::ros_type_from_dds);
}

NamesAndTypes Node::get_service_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_) const
{
  // A server reads requests; a client writes them.
  const auto endpoints = endpoints_of_node(
    core_, "service names and types by node", node_name, namespace_);
  return collect(
    endpoints,
    [](const middleware::GraphEndpoint & e) {
      return !e.is_writer && middleware::is_dds_request_topic(e.dds_topic);
    },
    middleware::ros_service_from_dds, middleware::ros_service_type_from_dds);
}

NamesAndTypes Node::get_client_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_) const
{
  const auto endpoints = endpoints_of_node(
    core_, "client names and types by node", node_name, namespace_);
  return collect(
    endpoints,
    [](const middleware::GraphEndpoint & e) {
      return e.is_writer && middleware::is_dds_request_topic(e.dds_topic);
    },
    middleware::ros_service_from_dds, middleware::ros_service_type_from_dds);
}

std::vector<TopicEndpointInfo> Node::get_publishers_info_by_topic(
  const std::string & topic_name, bool no_mangle) const
{
  const std::string dds_topic = no_mangle ? topic_name :
    middleware::dds_topic_from_ros(core_->expand_name(topic_name, false));
  const auto endpoints = query<Endpoints>(
    core_, "publishers info by topic", [](middleware::Node & node) {
      return node.graph_endpoints();
    });
  return endpoints_on(endpoints, dds_topic, true);
}

std::vector<TopicEndpointInfo> Node::get_subscriptions_info_by_topic(
  const std::string & topic_name, bool no_mangle) const
{
  const std::string dds_topic = no_mangle ? topic_name :
    middleware::dds_topic_from_ros(core_->expand_name(topic_name, false));
  const auto endpoints = query<Endpoints>(
    core_, "subscriptions info by topic", [](middleware::Node & node) {
      return node.graph_endpoints();
    });
  return endpoints_on(endpoints, dds_topic, false);
}

}  // namespace rclcpp
