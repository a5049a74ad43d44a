#ifndef RCLCPP__NODE_INTERFACES__NODE_GRAPH_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_GRAPH_INTERFACE_HPP_

// What graph queries report about one publisher or subscription. (The graph queries
// themselves are members of rclcpp::Node.)

#include <array>
#include <cstdint>
#include <string>

#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp
{

enum class EndpointType
{
  Invalid = 0,
  Publisher = 1,
  Subscription = 2,
};

/// One endpoint on a topic: the node that owns it ("_NODE_NAME_UNKNOWN_" and
/// "_NODE_NAMESPACE_UNKNOWN_" while no node has claimed it), its type as ROS names it
/// ("veltra_interfaces/msg/Joints"), its GID (the 16-byte DDS GUID, zero-padded), and its
/// QoS as discovery reports it: reliability, durability, deadline, lifespan and liveliness;
/// history is RMW_QOS_POLICY_HISTORY_UNKNOWN with depth 0, as endpoints do not announce it.
class TopicEndpointInfo
{
public:
  TopicEndpointInfo()
  : endpoint_type_(EndpointType::Invalid), endpoint_gid_{},
    qos_profile_(QoSInitialization(RMW_QOS_POLICY_HISTORY_UNKNOWN, 0)) {}

  std::string & node_name() {return node_name_;}
  const std::string & node_name() const {return node_name_;}
  std::string & node_namespace() {return node_namespace_;}
  const std::string & node_namespace() const {return node_namespace_;}
  std::string & topic_type() {return topic_type_;}
  const std::string & topic_type() const {return topic_type_;}
  rclcpp::EndpointType & endpoint_type() {return endpoint_type_;}
  const rclcpp::EndpointType & endpoint_type() const {return endpoint_type_;}
  std::array<uint8_t, RMW_GID_STORAGE_SIZE> & endpoint_gid() {return endpoint_gid_;}
  const std::array<uint8_t, RMW_GID_STORAGE_SIZE> & endpoint_gid() const {return endpoint_gid_;}
  rclcpp::QoS & qos_profile() {return qos_profile_;}
  const rclcpp::QoS & qos_profile() const {return qos_profile_;}

private:
  std::string node_name_;
  std::string node_namespace_;
  std::string topic_type_;
  rclcpp::EndpointType endpoint_type_;
  std::array<uint8_t, RMW_GID_STORAGE_SIZE> endpoint_gid_;
  rclcpp::QoS qos_profile_;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_GRAPH_INTERFACE_HPP_
