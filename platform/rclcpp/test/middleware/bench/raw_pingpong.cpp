// The same round trips as rclcpp_pingpong, written directly against Fast-DDS with the QoS
// and transports the client library uses: the baseline the client library is measured by.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "bench_stats.hpp"

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

namespace
{

// Three floats, or a byte and three floats: the payloads of Joints / Invkin.
struct Sample
{
  int8_t sol = 0;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
};

class SampleType : public fdds::TopicDataType
{
public:
  SampleType(const char * name, bool with_sol)
  : with_sol_(with_sol)
  {
    setName(name);
    m_typeSize = with_sol ? 20 : 16;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, frtps::SerializedPayload_t * payload) override
  {
    auto s = static_cast<Sample *>(data);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
      eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (with_sol_) {
      cdr << s->sol;
    }
    cdr << s->a << s->b << s->c;
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(frtps::SerializedPayload_t * payload, void * data) override
  {
    auto s = static_cast<Sample *>(data);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
      eprosima::fastcdr::Cdr::DDS_CDR);
    try {
      cdr.read_encapsulation();
      if (with_sol_) {
        cdr >> s->sol;
      }
      cdr >> s->a >> s->b >> s->c;
    } catch (...) {
      return false;
    }
    return true;
  }

  std::function<uint32_t()> getSerializedSizeProvider(void *) override
  {
    const uint32_t size = m_typeSize;
    return [size]() {return size;};
  }
  void * createData() override {return new Sample();}
  void deleteData(void * data) override {delete static_cast<Sample *>(data);}
  bool getKey(void *, frtps::InstanceHandle_t *, bool) override {return false;}

private:
  bool with_sol_;
};

// Wakes the waiting thread when data arrived, as an executor's wait set would.
class Waiter : public fdds::DataReaderListener
{
public:
  void on_data_available(fdds::DataReader *) override
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++events_;
    }
    cv_.notify_one();
  }

  void wait()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this]() {return events_ > 0;});
    events_ = 0;
  }

  // For the echo side, which must notice a stop request now and then.
  bool wait_briefly()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = cv_.wait_for(
      lock, std::chrono::milliseconds(100), [this]() {return events_ > 0;});
    events_ = 0;
    return woken;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t events_ = 0;
};

struct Dds
{
  Dds()
  {
    const char * domain_env = std::getenv("ROS_DOMAIN_ID");
    const int domain = domain_env ? std::atoi(domain_env) : 0;
    auto factory = fdds::DomainParticipantFactory::get_instance();
    factory->load_profiles();
    fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
    qos.wire_protocol().builtin.readerHistoryMemoryPolicy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    qos.wire_protocol().builtin.writerHistoryMemoryPolicy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    // Loopback UDP and shared memory only: this never leaves the machine.
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    qos.transport().user_transports.push_back(
      std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    participant = factory->create_participant(domain, qos);
    publisher = participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    subscriber = participant->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~Dds()
  {
    participant->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  }

  fdds::Topic * topic(const std::string & name, const char * type, bool with_sol)
  {
    if (participant->find_type(type).empty()) {
      fdds::TypeSupport(new SampleType(type, with_sol)).register_type(participant);
    }
    return participant->create_topic(name, type, fdds::TOPIC_QOS_DEFAULT);
  }

  template<typename Qos>
  static void ros_defaults(Qos & qos)
  {
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
    qos.endpoint().history_memory_policy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    qos.data_sharing().off();
  }

  fdds::DataWriter * writer(const std::string & name, const char * type, bool with_sol)
  {
    fdds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    ros_defaults(qos);
    qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    return publisher->create_datawriter(topic(name, type, with_sol), qos);
  }

  fdds::DataReader * reader(const std::string & name, const char * type, bool with_sol, Waiter * w)
  {
    fdds::DataReaderQos qos = subscriber->get_default_datareader_qos();
    ros_defaults(qos);
    return subscriber->create_datareader(topic(name, type, with_sol), qos, w);
  }

  fdds::DomainParticipant * participant = nullptr;
  fdds::Publisher * publisher = nullptr;
  fdds::Subscriber * subscriber = nullptr;
};

constexpr const char * kJoints = "veltra_interfaces::msg::dds_::Joints_";
constexpr const char * kRequest = "veltra_interfaces::srv::dds_::Invkin_Request_";
constexpr const char * kResponse = "veltra_interfaces::srv::dds_::Invkin_Response_";

void wait_matched(fdds::DataWriter * writer, fdds::DataReader * reader)
{
  for (;;) {
    fdds::PublicationMatchedStatus w;
    fdds::SubscriptionMatchedStatus r;
    writer->get_publication_matched_status(w);
    reader->get_subscription_matched_status(r);
    if (w.current_count > 0 && r.current_count > 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
  stop_requested = 1;
}

// Runs until SIGINT or SIGTERM, then deletes its participant (and shared-memory files).
void pong(const bench::Args & args)
{
  Dds dds;
  Waiter waiter;
  Sample sample;
  fdds::SampleInfo info;
  if (args.kind == "topic") {
    auto writer = dds.writer("rt/bench_pong", kJoints, false);
    auto reader = dds.reader("rt/bench_ping", kJoints, false, &waiter);
    while (!stop_requested) {
      waiter.wait_briefly();
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        if (info.valid_data) {
          writer->write(&sample);
        }
      }
    }
    return;
  }
  auto writer = dds.writer("rr/bench_invkinReply", kResponse, true);
  auto reader = dds.reader("rq/bench_invkinRequest", kRequest, false, &waiter);
  while (!stop_requested) {
    waiter.wait_briefly();
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) {
        continue;
      }
      frtps::WriteParams params;
      params.related_sample_identity(info.sample_identity);
      if (info.related_sample_identity.writer_guid() != frtps::GUID_t::unknown()) {
        params.related_sample_identity().writer_guid(info.related_sample_identity.writer_guid());
      }
      sample.sol = 1;
      writer->write(&sample, params);
    }
  }
}

void ping(const bench::Args & args)
{
  Dds dds;
  Waiter waiter;
  Sample sample;
  fdds::SampleInfo info;
  std::vector<double> samples;
  samples.reserve(args.count);
  const bool topic = args.kind == "topic";
  auto writer = topic ? dds.writer("rt/bench_ping", kJoints, false) :
    dds.writer("rq/bench_invkinRequest", kRequest, false);
  auto reader = topic ? dds.reader("rt/bench_pong", kJoints, false, &waiter) :
    dds.reader("rr/bench_invkinReply", kResponse, true, &waiter);
  wait_matched(writer, reader);
  if (!topic) {
    // The server's reply writer must know our reader too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (size_t i = 0; i < args.count + bench::kWarmup; ++i) {
    sample.a = static_cast<float>(i);
    const auto start = std::chrono::steady_clock::now();
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(reader->guid());
    writer->write(&sample, params);
    bool answered = false;
    while (!answered) {
      waiter.wait();
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        answered = answered || info.valid_data;
      }
    }
    if (i >= bench::kWarmup) {
      samples.push_back(bench::micros_since(start));
    }
  }
  bench::report("raw", args.kind, samples);
}

}  // namespace

int main(int argc, char ** argv)
{
  const bench::Args args = bench::parse_args(argc, argv);
  if (args.role == "pong") {
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    pong(args);
    return 0;
  }
  ping(args);
  return 0;
}
