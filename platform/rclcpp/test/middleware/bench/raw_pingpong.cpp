// The same round trips as rclcpp_pingpong, written directly against Fast-DDS with the QoS
// and transports the client library uses: the baseline the client library is measured by.
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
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

// Answers inside the Fast-DDS callback: no hand-off at all, the floor of what a round trip
// through this DDS costs.
class EchoInCallback : public fdds::DataReaderListener
{
public:
  EchoInCallback(fdds::DataWriter *& writer, bool service)
  : writer_(writer), service_(service) {}

  void on_data_available(fdds::DataReader * reader) override
  {
    Sample sample;
    fdds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data || writer_ == nullptr) {
        continue;
      }
      if (!service_) {
        writer_->write(&sample);
        continue;
      }
      frtps::WriteParams params;
      params.related_sample_identity(info.sample_identity);
      if (info.related_sample_identity.writer_guid() != frtps::GUID_t::unknown()) {
        params.related_sample_identity().writer_guid(info.related_sample_identity.writer_guid());
      }
      sample.sol = 1;
      writer_->write(&sample, params);
    }
  }

private:
  fdds::DataWriter *& writer_;
  bool service_;
};

// Counts what arrives, taking inside the callback.
class CountInCallback : public fdds::DataReaderListener
{
public:
  void on_data_available(fdds::DataReader * reader) override
  {
    Sample sample;
    fdds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        count.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  std::atomic<uint64_t> count{0};
};

// A client's reply reader done the way ROS 2's Fast-DDS middleware does it: replies are
// taken in the callback, those for other clients dropped there, and only the caller's own
// wake the waiting thread.
class ReplyCatcher : public fdds::DataReaderListener
{
public:
  void on_data_available(fdds::DataReader * reader) override
  {
    Sample sample;
    fdds::SampleInfo info;
    bool mine = false;
    std::lock_guard<std::mutex> lock(mutex_);
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data && info.related_sample_identity.writer_guid() == reader->guid()) {
        answered_.push_back(info.related_sample_identity.sequence_number());
        mine = true;
      }
    }
    if (mine) {
      cv_.notify_one();
    }
  }

  // Waits up to the timeout for the reply to `sequence`.
  bool wait_for(const frtps::SequenceNumber_t & sequence, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(
      lock, timeout, [&]() {
        for (const auto & answered : answered_) {
          if (answered == sequence) {
            answered_.clear();
            return true;
          }
        }
        return false;
      });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<frtps::SequenceNumber_t> answered_;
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
    // Loopback UDP only, as the client library uses under ROS_LOCALHOST_ONLY: this never
    // leaves the machine. BENCH_SHM=1 adds shared memory, for comparison.
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    const char * shm = std::getenv("BENCH_SHM");
    if (shm != nullptr && std::string(shm) == "1") {
      qos.transport().user_transports.push_back(
        std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    }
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
  static void ros_defaults(Qos & qos, int32_t depth = 10)
  {
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = depth;
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
    qos.endpoint().history_memory_policy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    qos.data_sharing().off();
  }

  fdds::DataWriter * writer(
    const std::string & name, const char * type, bool with_sol, int32_t depth = 10)
  {
    fdds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    ros_defaults(qos, depth);
    qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    return publisher->create_datawriter(topic(name, type, with_sol), qos);
  }

  fdds::DataReader * reader(
    const std::string & name, const char * type, bool with_sol,
    fdds::DataReaderListener * listener, int32_t depth = 10)
  {
    fdds::DataReaderQos qos = subscriber->get_default_datareader_qos();
    ros_defaults(qos, depth);
    return subscriber->create_datareader(topic(name, type, with_sol), qos, listener);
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

// Runs until SIGINT or SIGTERM, then deletes its participant. "handoff" wakes a second
// thread for every sample, as an executor does; "callback" echoes in the DDS callback.
void pong(const std::string & kind, bool in_callback)
{
  Dds dds;
  Waiter waiter;
  Sample sample;
  fdds::SampleInfo info;
  const bool topic = kind == "topic";
  fdds::DataWriter * writer = nullptr;
  EchoInCallback echo(writer, !topic);
  fdds::DataReaderListener * listener =
    in_callback ? static_cast<fdds::DataReaderListener *>(&echo) : &waiter;
  writer = topic ? dds.writer("rt/bench_pong", kJoints, false) :
    dds.writer("rr/bench_invkinReply", kResponse, true);
  auto reader = topic ? dds.reader("rt/bench_ping", kJoints, false, listener) :
    dds.reader("rq/bench_invkinRequest", kRequest, false, listener);
  while (!stop_requested) {
    if (in_callback) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    waiter.wait_briefly();
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) {
        continue;
      }
      if (topic) {
        writer->write(&sample);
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
  reader->set_listener(nullptr);
  writer = nullptr;
}

void ping(const std::string & kind, size_t count)
{
  Dds dds;
  Waiter waiter;
  Sample sample;
  fdds::SampleInfo info;
  std::vector<double> samples;
  samples.reserve(count);
  const bool topic = kind == "topic";
  auto writer = topic ? dds.writer("rt/bench_ping", kJoints, false) :
    dds.writer("rq/bench_invkinRequest", kRequest, false);
  auto reader = topic ? dds.reader("rt/bench_pong", kJoints, false, &waiter) :
    dds.reader("rr/bench_invkinReply", kResponse, true, &waiter);
  wait_matched(writer, reader);
  if (!topic) {
    // The server's reply writer must know our reader too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (size_t i = 0; i < count + bench::kWarmup; ++i) {
    sample.a = static_cast<float>(i);
    const auto start = std::chrono::steady_clock::now();
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(reader->guid());
    writer->write(&sample, params);
    bool answered = false;
    bool resent = false;
    auto sent_at = start;
    while (!answered) {
      waiter.wait_briefly();
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        answered = answered || info.valid_data;
      }
      // A first sample can go out before the peer's reader has matched us, and is then
      // never delivered: send it again rather than wait for ever (not timed).
      if (!answered && std::chrono::steady_clock::now() - sent_at > std::chrono::seconds(1)) {
        writer->write(&sample, params);
        sent_at = std::chrono::steady_clock::now();
        resent = true;
      }
    }
    if (resent) {
      --i;
      continue;
    }
    if (i >= bench::kWarmup) {
      samples.push_back(bench::micros_since(start));
    }
  }
  bench::report("raw", kind, samples);
}

// Sequential calls, each given up after 5 s (counted as lost). Prints
// CALLS raw <answered> <lost> <seconds>.
void calls(size_t count)
{
  Dds dds;
  ReplyCatcher catcher;
  Sample sample;
  auto writer = dds.writer("rq/bench_invkinRequest", kRequest, false);
  auto reader = dds.reader("rr/bench_invkinReply", kResponse, true, &catcher);
  wait_matched(writer, reader);
  // As in the round trip: the server's reply writer must know our reader too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t answered = 0;
  size_t lost = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(reader->guid());
    writer->write(&sample, params);
    const bool done =
      catcher.wait_for(params.sample_identity().sequence_number(), std::chrono::seconds(5));
    (done ? answered : lost) += 1;
  }
  reader->set_listener(nullptr);
  std::printf("CALLS raw %zu %zu %.3f\n", answered, lost, bench::micros_since(start) / 1e6);
  std::fflush(stdout);
}

// Publishes as fast as it can for `seconds` once a subscriber matched. Prints SENT <n>.
void flood_publisher(int32_t depth, double seconds)
{
  Dds dds;
  auto writer = dds.writer("rt/bench_flood", kJoints, false, depth);
  for (;;) {
    fdds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    if (status.current_count > 0 || stop_requested) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both sides of the match settle before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Sample sample;
  uint64_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && !stop_requested) {
    sample.a = static_cast<float>(sent);
    if (writer->write(&sample)) {
      ++sent;
    }
  }
  std::printf("SENT %llu\n", static_cast<unsigned long long>(sent));
  std::fflush(stdout);
  // Lets the last samples arrive before the participant goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Counts Joints samples taken in the DDS callback until SIGINT/SIGTERM. Prints RECEIVED <n>.
void flood_subscriber(int32_t depth)
{
  Dds dds;
  CountInCallback counter;
  auto reader = dds.reader("rt/bench_flood", kJoints, false, &counter, depth);
  std::printf("READY\n");
  std::fflush(stdout);
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader->set_listener(nullptr);
  std::printf("RECEIVED %llu\n", static_cast<unsigned long long>(counter.count.load()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char ** argv)
{
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  const std::string role = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  const std::string extra = argc > 3 ? argv[3] : "";
  if (role == "pong" && (arg == "topic" || arg == "service")) {
    pong(arg, extra == "callback");
  } else if (role == "ping" && (arg == "topic" || arg == "service")) {
    ping(arg, extra.empty() ? 10000 : std::strtoul(extra.c_str(), nullptr, 10));
  } else if (role == "calls" && !arg.empty()) {
    calls(std::strtoul(arg.c_str(), nullptr, 10));
  } else if (role == "flood-pub" && !arg.empty()) {
    flood_publisher(std::atoi(arg.c_str()), extra.empty() ? 2.0 : std::atof(extra.c_str()));
  } else if (role == "flood-sub" && !arg.empty()) {
    flood_subscriber(std::atoi(arg.c_str()));
  } else {
    std::fprintf(
      stderr,
      "usage: %s pong topic|service [handoff|callback] | ping topic|service [count] |\n"
      "       calls COUNT | flood-pub DEPTH [SECONDS] | flood-sub DEPTH\n", argv[0]);
    return 2;
  }
  return 0;
}
