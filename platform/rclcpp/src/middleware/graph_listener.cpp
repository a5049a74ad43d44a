#include "graph_listener.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "type_support.hpp"

namespace rclcpp
{
namespace middleware
{

namespace fdds = eprosima::fastdds::dds;

namespace
{

GuidBytes guid_of(const rmw_dds_common::msg::Gid & gid)
{
  GuidBytes guid{};
  std::copy(gid.data.begin(), gid.data.begin() + guid.size(), guid.begin());
  return guid;
}

}  // namespace

std::vector<NodeRecord> node_records(const rmw_dds_common::msg::ParticipantEntitiesInfo & info)
{
  std::vector<NodeRecord> nodes;
  for (const auto & node : info.node_entities_info_seq) {
    NodeRecord record{node.node_name, node.node_namespace, {}, {}};
    for (const auto & gid : node.reader_gid_seq) {
      record.readers.push_back(guid_of(gid));
    }
    for (const auto & gid : node.writer_gid_seq) {
      record.writers.push_back(guid_of(gid));
    }
    nodes.push_back(std::move(record));
  }
  return nodes;
}

GuidPrefixBytes participant_of(const rmw_dds_common::msg::ParticipantEntitiesInfo & info)
{
  GuidPrefixBytes prefix{};
  std::copy(info.gid.data.begin(), info.gid.data.begin() + prefix.size(), prefix.begin());
  return prefix;
}

GraphListener::GraphListener(
  fdds::Subscriber * subscriber, fdds::Topic * topic, const GuidPrefixBytes & own_participant,
  RemoteNodes & nodes, Notifier on_change)
: subscriber_(subscriber), own_participant_(own_participant), nodes_(nodes),
  on_change_(std::move(on_change))
{
  fdds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
  qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = fdds::TRANSIENT_LOCAL_DURABILITY_QOS;
  qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  qos.endpoint().history_memory_policy =
    eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
  reader_ = subscriber_->create_datareader(topic, qos, this, fdds::StatusMask::data_available());
  if (reader_ == nullptr) {
    throw std::runtime_error("failed to create the 'ros_discovery_info' reader");
  }
}

GraphListener::~GraphListener()
{
  reader_->set_listener(nullptr);
  subscriber_->delete_datareader(reader_);
}

void GraphListener::on_data_available(fdds::DataReader * reader)
{
  bool changed = false;
  for (;;) {
    rmw_dds_common::msg::ParticipantEntitiesInfo info;
    DecodeTarget target;
    target.ros_message = &info;
    fdds::SampleInfo sample;
    if (reader->take_next_sample(&target, &sample) != ReturnCode_t::RETCODE_OK) {
      break;
    }
    if (!sample.valid_data || !target.decoded) {
      continue;
    }
    const GuidPrefixBytes participant = participant_of(info);
    if (participant == own_participant_) {
      continue;
    }
    changed = nodes_.update(participant, node_records(info)) || changed;
  }
  if (changed && on_change_) {
    on_change_();
  }
}

}  // namespace middleware
}  // namespace rclcpp
