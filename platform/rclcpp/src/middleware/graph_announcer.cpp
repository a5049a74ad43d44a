#include "graph_announcer.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace middleware
{
namespace
{

namespace fdds = eprosima::fastdds::dds;

constexpr const char * kTopic = "ros_discovery_info";
constexpr const char * kType = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";

// Already encoded payloads (encapsulation included); this participant only writes them.
struct EncodedSample
{
  std::vector<uint8_t> bytes;
};

class EncodedType : public fdds::TopicDataType
{
public:
  EncodedType()
  {
    setName(kType);
    m_typeSize = 512;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    auto sample = static_cast<const EncodedSample *>(data);
    if (sample == nullptr || sample->bytes.size() > payload->max_size) {
      return false;
    }
    std::copy(sample->bytes.begin(), sample->bytes.end(), payload->data);
    payload->length = static_cast<uint32_t>(sample->bytes.size());
    payload->encapsulation =
      eprosima::fastcdr::Cdr::DEFAULT_ENDIAN == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ?
      CDR_BE : CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t *, void *) override
  {
    return false;
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    return [data]() {
             return static_cast<uint32_t>(static_cast<const EncodedSample *>(data)->bytes.size());
           };
  }

  void * createData() override {return nullptr;}
  void deleteData(void *) override {}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

// A graph id: the 16 GUID bytes padded with zeros to 24.
void serialize_gid(eprosima::fastcdr::Cdr & cdr, const GuidBytes & guid)
{
  std::array<char, 24> gid{};
  std::copy(guid.begin(), guid.end(), gid.begin());
  cdr.serializeArray(gid.data(), gid.size());
}

void serialize_gids(eprosima::fastcdr::Cdr & cdr, const std::vector<GuidBytes> & guids)
{
  cdr << static_cast<uint32_t>(guids.size());
  for (const GuidBytes & guid : guids) {
    serialize_gid(cdr, guid);
  }
}

size_t upper_bound_size(const std::map<size_t, NodeRecord> & nodes)
{
  size_t size = 4 + 24 + 4;
  for (const auto & entry : nodes) {
    const NodeRecord & node = entry.second;
    size += 2 * (3 + 4 + 1) + node.name.size() + node.namespace_.size() +
      2 * (3 + 4) + 24 * (node.readers.size() + node.writers.size());
  }
  return size;
}

}  // namespace

std::vector<uint8_t> encode_participant_entities(
  const GuidBytes & participant_guid, const std::map<size_t, NodeRecord> & nodes)
{
  std::vector<uint8_t> bytes(upper_bound_size(nodes));
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(bytes.data()), bytes.size());
  eprosima::fastcdr::Cdr cdr(
    buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  serialize_gid(cdr, participant_guid);
  cdr << static_cast<uint32_t>(nodes.size());
  for (const auto & entry : nodes) {
    const NodeRecord & node = entry.second;
    cdr << node.namespace_ << node.name;
    serialize_gids(cdr, node.readers);
    serialize_gids(cdr, node.writers);
  }
  bytes.resize(cdr.getSerializedDataLength());
  return bytes;
}

GraphAnnouncer::GraphAnnouncer(fdds::DomainParticipant * participant, fdds::Publisher * publisher)
: participant_(participant), publisher_(publisher)
{
  fdds::TypeSupport type(new EncodedType());
  if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
    throw std::runtime_error("failed to register the graph message type");
  }
  topic_ = participant_->create_topic(kTopic, kType, fdds::TOPIC_QOS_DEFAULT);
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
  EncodedSample sample;
  try {
    sample.bytes = encode_participant_entities(participant_guid, nodes);
  } catch (const eprosima::fastcdr::exception::Exception & e) {
    RCUTILS_LOG_ERROR_NAMED("rclcpp", "cannot encode the graph announcement: %s", e.what());
    return;
  }
  if (!writer_->write(&sample)) {
    RCUTILS_LOG_WARN_NAMED("rclcpp", "failed to publish on 'ros_discovery_info'");
  }
}

}  // namespace middleware
}  // namespace rclcpp
