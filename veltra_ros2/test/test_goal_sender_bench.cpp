// Benchmark of goal_sender end to end: from its start to the first goal write on the
// simulated bus, with arm_core and reach_solver running; beside it the floor for the same
// work, a plain Fast-DDS participant that discovers a plain Fast-DDS service (in a process
// of its own) and makes one call. Runs are interleaved. Prints figures; asserts nothing.
//
// usage: bench_goal_sender [--runs N]

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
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
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "bench_support.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "test_arm_core_graph.hpp"
#include "test_end_to_end_support.hpp"

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

namespace
{

constexpr int kGoalPosition = 30;

using bench::besideMe;
using bench::monotonicNow;
using bench::percentile;

// ------------------------------------------------------------------ plain Fast-DDS client

// The Invkin request (x, y, z) or response (sol, q1, q2, q3) in ROS 2's CDR layout.
struct InvkinSample
{
  int8_t sol = 0;
  float values[3] = {0.0f, 0.0f, 0.0f};
};

class InvkinType : public fdds::TopicDataType
{
public:
  InvkinType(const char * name, bool response)
  : response_(response)
  {
    setName(name);
    m_typeSize = 4 + 16;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, frtps::SerializedPayload_t * payload) override
  {
    const auto * sample = static_cast<InvkinSample *>(data);
    eprosima::fastcdr::FastBuffer buffer(
      reinterpret_cast<char *>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(
      buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (response_) {
      cdr << sample->sol;
    }
    cdr << sample->values[0] << sample->values[1] << sample->values[2];
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
  }

  bool deserialize(frtps::SerializedPayload_t * payload, void * data) override
  {
    auto * sample = static_cast<InvkinSample *>(data);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
    eprosima::fastcdr::Cdr cdr(
      buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    try {
      cdr.read_encapsulation();
      if (response_) {
        cdr >> sample->sol;
      }
      cdr >> sample->values[0] >> sample->values[1] >> sample->values[2];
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
  void * createData() override {return new InvkinSample();}
  void deleteData(void * data) override {delete static_cast<InvkinSample *>(data);}
  bool getKey(void *, frtps::InstanceHandle_t *, bool) override {return false;}

private:
  bool response_;
};

// Match and data events of an endpoint pair, woken on as they happen. The matched readers
// are kept by identity, so that a server can tell whether it reaches a given client.
class Events : public fdds::DataWriterListener, public fdds::DataReaderListener
{
public:
  void on_publication_matched(
    fdds::DataWriter *, const fdds::PublicationMatchedStatus & status) override
  {
    update(
      [&] {
        writer_matched_ = status.current_count > 0;
        if (status.current_count_change > 0) {
          matched_readers_.push_back(status.last_subscription_handle);
        } else if (status.current_count_change < 0) {
          matched_readers_.erase(
            std::remove(
              matched_readers_.begin(), matched_readers_.end(), status.last_subscription_handle),
            matched_readers_.end());
        }
      });
  }

  void on_subscription_matched(
    fdds::DataReader *, const fdds::SubscriptionMatchedStatus & status) override
  {
    update([&] {reader_matched_ = status.current_count > 0;});
  }

  void on_data_available(fdds::DataReader * reader) override
  {
    if (on_data) {
      on_data(reader);
      return;
    }
    update([&] {++data_events_;});
  }

  bool waitForBothMatched(std::chrono::seconds bound)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {return writer_matched_ && reader_matched_;});
  }

  bool waitForReader(const frtps::GUID_t & reader, std::chrono::seconds bound)
  {
    frtps::InstanceHandle_t handle;
    handle = reader;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
      lock, bound, [&] {
        return std::find(matched_readers_.begin(), matched_readers_.end(), handle) !=
        matched_readers_.end();
      });
  }

  bool waitForData(std::chrono::seconds bound)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = changed_.wait_for(lock, bound, [&] {return data_events_ > 0;});
    data_events_ = 0;
    return woken;
  }

  // Set before the endpoints exist: runs in the listener in place of counting.
  std::function<void(fdds::DataReader *)> on_data;

private:
  template<typename F>
  void update(F change)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool writer_matched_ = false;
  bool reader_matched_ = false;
  std::vector<frtps::InstanceHandle_t> matched_readers_;
  uint64_t data_events_ = 0;
};

template<typename Qos>
void rosDefaults(Qos & qos)
{
  qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 10;
  qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
  qos.endpoint().history_memory_policy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

constexpr const char * kRequestType = "veltra_interfaces::srv::dds_::Invkin_Request_";
constexpr const char * kResponseType = "veltra_interfaces::srv::dds_::Invkin_Response_";
// A service of the plain pair's own, so that it never meets reach_solver.
constexpr const char * kRawRequestTopic = "rq/bench_goal_invkinRequest";
constexpr const char * kRawReplyTopic = "rr/bench_goal_invkinReply";

// A participant as the client library makes one with localhost-only (UDP on 127.0.0.1
// alone), with a request or reply writer and the matching reader.
class RawEndpoints
{
public:
  RawEndpoints(int domain, bool server, Events & events)
  {
    auto * factory = fdds::DomainParticipantFactory::get_instance();
    fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    participant_ = factory->create_participant(domain, qos);
    if (participant_ == nullptr) {
      return;
    }
    fdds::TypeSupport(new InvkinType(kRequestType, false)).register_type(participant_);
    fdds::TypeSupport(new InvkinType(kResponseType, true)).register_type(participant_);
    fdds::Topic * request =
      participant_->create_topic(kRawRequestTopic, kRequestType, fdds::TOPIC_QOS_DEFAULT);
    fdds::Topic * reply =
      participant_->create_topic(kRawReplyTopic, kResponseType, fdds::TOPIC_QOS_DEFAULT);
    fdds::Publisher * publisher = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    fdds::Subscriber * subscriber =
      participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    fdds::DataReaderQos reader_qos = subscriber->get_default_datareader_qos();
    rosDefaults(reader_qos);
    reader = subscriber->create_datareader(server ? request : reply, reader_qos, &events);
    fdds::DataWriterQos writer_qos = publisher->get_default_datawriter_qos();
    rosDefaults(writer_qos);
    writer_qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    writer = publisher->create_datawriter(server ? reply : request, writer_qos, &events);
  }

  ~RawEndpoints()
  {
    if (participant_ != nullptr) {
      participant_->delete_contained_entities();
      fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
    }
  }

  bool ok() const {return reader != nullptr && writer != nullptr;}

  fdds::DataReader * reader = nullptr;
  fdds::DataWriter * writer = nullptr;

private:
  fdds::DomainParticipant * participant_ = nullptr;
};

volatile std::sig_atomic_t g_stop = 0;

// The plain server: answers each request inside the listener, once its reply writer
// reaches the requesting client's reader (a reply sent earlier would be lost for it).
int rawServer(int domain)
{
  std::signal(SIGINT, [](int) {g_stop = 1;});
  std::signal(SIGTERM, [](int) {g_stop = 1;});
  Events events;
  RawEndpoints *endpoints_in_listener = nullptr;
  events.on_data = [&](fdds::DataReader * reader) {
      InvkinSample sample;
      fdds::SampleInfo info;
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        if (!info.valid_data || endpoints_in_listener == nullptr) {
          continue;
        }
        frtps::WriteParams params;
        params.related_sample_identity(info.sample_identity);
        const frtps::GUID_t client_reader = info.related_sample_identity.writer_guid();
        if (client_reader != frtps::GUID_t::unknown()) {
          params.related_sample_identity().writer_guid(client_reader);
          events.waitForReader(client_reader, std::chrono::seconds(2));
        }
        sample.sol = 1;
        endpoints_in_listener->writer->write(&sample, params);
      }
    };
  RawEndpoints endpoints(domain, true, events);
  if (!endpoints.ok()) {
    return 1;
  }
  endpoints_in_listener = &endpoints;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  endpoints_in_listener = nullptr;
  return 0;
}

// Seconds from creating a client participant until the plain service is matched both ways
// and one call is answered; negative if that failed.
double rawDiscoveryAndCall(int domain)
{
  const double start = monotonicNow();
  Events events;
  RawEndpoints endpoints(domain, false, events);
  if (!endpoints.ok() || !events.waitForBothMatched(std::chrono::seconds(10))) {
    return -1.0;
  }
  InvkinSample request;
  request.values[0] = 6.0f;
  request.values[1] = 9.0f;
  frtps::WriteParams params;
  // The server addresses its reply to this reader.
  params.related_sample_identity().writer_guid(endpoints.reader->guid());
  endpoints.writer->write(&request, params);
  InvkinSample reply;
  fdds::SampleInfo info;
  bool answered = false;
  while (!answered && events.waitForData(std::chrono::seconds(10))) {
    while (endpoints.reader->take_next_sample(&reply, &info) == ReturnCode_t::RETCODE_OK) {
      answered = answered || info.valid_data;
    }
  }
  return answered ? monotonicNow() - start : -1.0;
}

// ----------------------------------------------------------------------------- goal_sender

struct GoalRun
{
  double to_goal_s = -1.0;     // start to the first goal write on the bus
  double pause_s = -1.0;       // "Publish to joint_cmd topic..." to "Done!"
};

GoalRun runGoalSender(
  const std::string & goal_sender, const servo_bus_sim::SimProcess & sim, int run)
{
  GoalRun result;
  const size_t mark = arm_core_test::parseBusLog(sim.logLines()).size();
  // A point of its own per run, so that every run moves the arm.
  const std::string x = run % 2 == 0 ? "6" : "7";
  const double start = monotonicNow();
  veltra_test::ChildProcess sender({goal_sender, x, "9", "0"});
  if (sender.wait() != 0) {
    std::fprintf(stderr, "goal: goal_sender failed:\n%s", sender.err().c_str());
    return result;
  }
  const auto log = arm_core_test::parseBusLog(sim.logLines());
  for (size_t i = mark; i < log.size(); ++i) {
    if (log[i].instruction == "write" && log[i].address == kGoalPosition) {
      result.to_goal_s = log[i].time - start;
      break;
    }
  }
  double published = -1.0;
  for (const auto & line : test_support::parseLog(sender.err())) {
    if (line.message == "Publish to joint_cmd topic...") {
      published = line.seconds;
    } else if (line.message == "Done!" && published >= 0.0) {
      result.pause_s = line.seconds - published;
    }
  }
  return result;
}

}  // namespace

int main(int argc, char ** argv)
{
  int runs = 20;
  if (argc == 2 && std::string(argv[1]) == "--raw-server") {
    const char * domain = std::getenv("ROS_DOMAIN_ID");
    return rawServer(domain != nullptr ? std::atoi(domain) : 0);
  }
  if (argc == 3 && std::string(argv[1]) == "--runs" && std::atoi(argv[2]) > 0) {
    runs = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_goal_sender [--runs N]\n");
    return 2;
  }
  arm_core_test::isolateDds();
  const int domain = std::atoi(std::getenv("ROS_DOMAIN_ID"));
  veltra_test::ChildProcess raw_server({besideMe("bench_goal_sender"), "--raw-server"});

  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
  if (!sim.ready()) {
    std::fprintf(stderr, "goal: the simulator did not start\n");
    return 1;
  }
  veltra_test::ChildProcess arm(
    {SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim.readyFile(), "--", besideMe("arm_core")}, veltra_test::kStderrInLog);
  veltra_test::ChildProcess solver({besideMe("reach_solver")});
  if (!arm.waitForLine("")) {
    std::fprintf(stderr, "goal: arm_core did not start\n");
    return 1;
  }
  if (rawDiscoveryAndCall(domain) < 0.0) {
    std::fprintf(stderr, "goal: the plain Fast-DDS pair did not complete a call\n");
    return 1;
  }
  // A first run that is not counted: everything is up and discovered once.
  if (runGoalSender(besideMe("goal_sender"), sim, 0).to_goal_s < 0.0) {
    std::fprintf(stderr, "goal: goal_sender moved nothing\n");
    return 1;
  }

  std::vector<double> goal_ms, raw_ms, pause_s;
  for (int run = 1; run <= runs; ++run) {
    const GoalRun goal = runGoalSender(besideMe("goal_sender"), sim, run);
    if (goal.to_goal_s >= 0.0) {
      goal_ms.push_back(goal.to_goal_s * 1e3);
    }
    if (goal.pause_s >= 0.0) {
      pause_s.push_back(goal.pause_s);
    }
    const double raw = rawDiscoveryAndCall(domain);
    if (raw >= 0.0) {
      raw_ms.push_back(raw * 1e3);
    }
  }

  std::printf(
    "goal: goal_sender start to first goal write on the bus: median %.1f ms, p90 %.1f ms, "
    "max %.1f ms; %zu of %d runs moved the arm\n",
    percentile(goal_ms, 50), percentile(goal_ms, 90),
    goal_ms.empty() ? 0.0 : *std::max_element(goal_ms.begin(), goal_ms.end()), goal_ms.size(),
    runs);
  std::printf(
    "goal: plain Fast-DDS client participant to service available plus one call to a plain "
    "server: median %.1f ms, "
    "p90 %.1f ms; %zu of %d runs answered\n",
    percentile(raw_ms, 50), percentile(raw_ms, 90), raw_ms.size(), runs);
  const double ratio = percentile(goal_ms, 50) / percentile(raw_ms, 50);
  std::printf(
    "goal: median ratio goal_sender/raw = %.2f (goal <= 2: %s)\n", ratio,
    ratio <= 2.0 ? "met" : "missed");
  std::printf(
    "goal: goal_sender pause from \"Publish to joint_cmd topic...\" to \"Done!\": median "
    "%.3f s (goal about 1 s)\n", percentile(pause_s, 50));

  solver.signal(SIGINT);
  solver.wait();
  raw_server.signal(SIGINT);
  raw_server.wait();
  arm.signal(SIGINT);
  arm.wait();
  return goal_ms.size() == static_cast<size_t>(runs) ? 0 : 1;
}
