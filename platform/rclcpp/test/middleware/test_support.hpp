#ifndef TEST_SUPPORT_HPP_
#define TEST_SUPPORT_HPP_

// A raw Fast-DDS participant that looks at our middleware from the DDS side, plus the
// small waiting helpers the tests share.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/Locator.h>

#include "rclcpp/detail/middleware.hpp"

namespace test_support
{

// A fresh domain id for every call in this process, spread by pid so that test processes
// running side by side rarely meet.
size_t private_domain();

rclcpp::middleware::ParticipantOptions local_options(size_t domain);

// Signals and waits: the Notifier of an entity bumps a counter; tests wait for predicates.
class Signal
{
public:
  rclcpp::middleware::Notifier notifier();
  void notify();
  // Waits until pred() holds, re-checking on every notification; gives up after a long
  // safety deadline so that a broken build fails instead of hanging.
  bool wait_for(const std::function<bool()> & pred);
  uint64_t count();

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

struct DiscoveredEndpoint
{
  std::string topic;
  std::string type;
  bool is_reader = false;
  std::array<uint8_t, 16> guid{};
};

struct DiscoveredParticipant
{
  std::array<uint8_t, 16> guid{};
  std::string name;
  std::vector<uint8_t> user_data;
  std::vector<eprosima::fastrtps::rtps::Locator_t> locators;  // default + metatraffic, unicast
  std::vector<eprosima::fastrtps::rtps::Locator_t> multicast_locators;
};

// Records what discovery reports, from the DDS side.
class DiscoveryRecorder : public eprosima::fastdds::dds::DomainParticipantListener
{
public:
  void on_participant_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::ParticipantDiscoveryInfo && info) override;
  void on_subscriber_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::ReaderDiscoveryInfo && info) override;
  void on_publisher_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::WriterDiscoveryInfo && info) override;

  std::vector<DiscoveredEndpoint> endpoints();
  std::vector<DiscoveredParticipant> participants();
  bool wait_for(const std::function<bool()> & pred);

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<DiscoveredEndpoint> endpoints_;
  std::vector<DiscoveredParticipant> participants_;
};

// Bytes exactly as they travel in a serialized payload (encapsulation header included).
struct RawSample
{
  std::vector<uint8_t> bytes;
};

class RawBytesType : public eprosima::fastdds::dds::TopicDataType
{
public:
  explicit RawBytesType(const std::string & name, uint32_t max_size = 4096);
  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override;
  void * createData() override;
  void deleteData(void * data) override;
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

// A localhost-only participant of plain Fast-DDS.
class RawParticipant
{
public:
  explicit RawParticipant(size_t domain, DiscoveryRecorder * listener = nullptr);
  ~RawParticipant();

  eprosima::fastdds::dds::DataWriter * create_writer(
    const std::string & topic, const std::string & type,
    const rclcpp::middleware::QosSettings & qos = {});
  eprosima::fastdds::dds::DataReader * create_reader(
    const std::string & topic, const std::string & type,
    const rclcpp::middleware::QosSettings & qos = {});
  eprosima::fastdds::dds::DomainParticipant * get() {return participant_;}

private:
  eprosima::fastdds::dds::Topic * topic(const std::string & name, const std::string & type);

  eprosima::fastdds::dds::DomainParticipant * participant_ = nullptr;
  eprosima::fastdds::dds::Publisher * publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber * subscriber_ = nullptr;
};

// Polls a DDS status until pred() holds (DDS statuses have no notifier of ours).
bool eventually(const std::function<bool()> & pred);

std::vector<uint8_t> bytes_of(const std::string & text_with_nul);

}  // namespace test_support

#endif  // TEST_SUPPORT_HPP_
