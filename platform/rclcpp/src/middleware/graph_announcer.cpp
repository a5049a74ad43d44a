#include "graph_announcer.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fastdds/dds/topic/TypeSupport.hpp>

#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rmw_dds_common/msg/detail/participant_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace middleware
{
namespace
{

namespace fdds = eprosima::fastdds::dds;

constexpr const char * kTopic = "ros_discovery_info";

// A graph id: the 16 GUID bytes padded with zeros to 24.
rmw_dds_common::msg::Gid to_gid(const GuidBytes & guid)
{
  rmw_dds_common::msg::Gid gid;
  gid.data.fill(0);
  std::copy(guid.begin(), guid.end(), gid.data.begin());
  return gid;
}

const message_type_support_callbacks_t * graph_message_callbacks()
{
  return resolve_message_callbacks(
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo());
}

}  // namespace

rmw_dds_common::msg::ParticipantEntitiesInfo participant_entities(
  const GuidBytes & participant_guid, const std::map<size_t, NodeRecord> & nodes)
{
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  info.gid = to_gid(participant_guid);
  for (const auto & entry : nodes) {
    const NodeRecord & node = entry.second;
    rmw_dds_common::msg::NodeEntitiesInfo node_info;
    node_info.node_namespace = node.namespace_;
    node_info.node_name = node.name;
    for (const GuidBytes & reader : node.readers) {
      node_info.reader_gid_seq.push_back(to_gid(reader));
    }
    for (const GuidBytes & writer : node.writers) {
      node_info.writer_gid_seq.push_back(to_gid(writer));
    }
    info.node_entities_info_seq.push_back(std::move(node_info));
  }
  return info;
}

GraphAnnouncer::GraphAnnouncer(fdds::DomainParticipant * participant, fdds::Publisher * publisher)
: participant_(participant), publisher_(publisher)
{
  fdds::TypeSupport type(new MessageType(graph_message_callbacks()));
  const std::string type_name = type.get_type_name();
  if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
    throw std::runtime_error("failed to register the graph message type");
  }
  topic_ = participant_->create_topic(kTopic, type_name, fdds::TOPIC_QOS_DEFAULT);
  if (topic_ == nullptr) {
    throw std::runtime_error("failed to create topic 'ros_discovery_info'");
  }
  fdds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
  qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = fdds::TRANSIENT_LOCAL_DURABILITY_QOS;
  qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.endpoint().history_memory_policy =
    eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
  qos.data_sharing().off();
  writer_ = publisher_->create_datawriter(topic_, qos);
  if (writer_ == nullptr) {
    participant_->delete_topic(topic_);
    throw std::runtime_error("failed to create the 'ros_discovery_info' writer");
  }
}

GraphAnnouncer::~GraphAnnouncer()
{
  publisher_->delete_datawriter(writer_);
  participant_->delete_topic(topic_);
}

void GraphAnnouncer::announce(
  const GuidBytes & participant_guid, const std::map<size_t, NodeRecord> & nodes)
{
  rmw_dds_common::msg::ParticipantEntitiesInfo info = participant_entities(participant_guid, nodes);
  if (!writer_->write(&info)) {
    // E.g. a node name beyond the message's 256-character bound.
    RCUTILS_LOG_WARN_NAMED("rclcpp", "failed to publish the node graph on 'ros_discovery_info'");
  }
}

}  // namespace middleware
}  // namespace rclcpp
