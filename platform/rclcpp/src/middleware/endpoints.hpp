#ifndef RCLCPP__MIDDLEWARE__ENDPOINTS_HPP_
#define RCLCPP__MIDDLEWARE__ENDPOINTS_HPP_

// Building blocks shared by topics and services: a DDS writer or reader owned by a node,
// announced on the graph, released on shutdown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "arrival_queue.hpp"
#include "drop_reporter.hpp"
#include "node_impl.hpp"

namespace rclcpp
{
namespace middleware
{

// Tracks the matched readers of a writer; signals every change.
class WriterListener : public eprosima::fastdds::dds::DataWriterListener
{
public:
  explicit WriterListener(Notifier on_event);
  void on_publication_matched(
    eprosima::fastdds::dds::DataWriter * writer,
    const eprosima::fastdds::dds::PublicationMatchedStatus & status) override;

  size_t matched_count() const {return matched_.load();}
  bool is_matched(const GuidBytes & reader) const;
  // True for a reader that was matched and is not any more (among the recent ones).
  bool was_unmatched(const GuidBytes & reader) const;

private:
  Notifier on_event_;
  std::atomic<size_t> matched_{0};
  mutable std::mutex mutex_;
  std::set<GuidBytes> matched_readers_;
  std::set<GuidBytes> unmatched_readers_;
  std::deque<GuidBytes> unmatched_order_;
};

class ReaderListener : public eprosima::fastdds::dds::DataReaderListener
{
public:
  explicit ReaderListener(Notifier on_event);
  void on_data_available(eprosima::fastdds::dds::DataReader * reader) override;
  void on_subscription_matched(
    eprosima::fastdds::dds::DataReader * reader,
    const eprosima::fastdds::dds::SubscriptionMatchedStatus & status) override;

  size_t matched_count() const {return matched_.load();}

protected:
  void notify() const
  {
    if (on_event_) {
      on_event_();
    }
  }

private:
  Notifier on_event_;
  std::atomic<size_t> matched_{0};
};

// What an endpoint's history may do with samples not yet acknowledged (writer) or taken
// (reader).
enum class EndpointHistory
{
  // As the QoS says: keep-last N replaces them with newer ones.
  as_qos,
  // A reliable endpoint keeps every sample, whatever its depth: a writer until all matched
  // readers acknowledged it, a reader until it is taken (when full, it refuses the sample
  // and the writer sends it again). For requests and replies, where a reader that matches
  // late asks for everything it missed at once and keep-last would drop all but the newest
  // N. The history is local to the endpoint, so peers see the same QoS.
  keep_everything,
};

// A DropReporter shared by the DDS threads and the consumer.
class SharedDropReporter
{
public:
  explicit SharedDropReporter(std::string what);
  void report(const char * reason, size_t count = 1);

private:
  std::mutex mutex_;
  DropReporter reporter_;
};

// Takes every sample, still encoded, the moment the reader has it and queues the ones `keep`
// accepts, so that neither a burst overflows the reader's history nor does the consumer
// contend with the DDS threads for the reader. `keep` turns the sample's identities into
// the queued RequestId, or refuses the sample; without it every sample is queued.
class TakingListener : public ReaderListener
{
public:
  using Keep = std::function<bool (
        const eprosima::fastdds::dds::DataReader &, const eprosima::fastdds::dds::SampleInfo &,
        RequestId &)>;

  TakingListener(
    Notifier on_event, ArrivalQueue & queue, SharedDropReporter & drops, Keep keep = nullptr);
  void on_data_available(eprosima::fastdds::dds::DataReader * reader) override;

private:
  ArrivalQueue & queue_;
  SharedDropReporter & drops_;
  Keep keep_;
};

// A writer of one node. Thread-safe against shutdown from another thread.
class OwnedWriter
{
public:
  OwnedWriter(
    std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
    const std::string & dds_topic, const QosSettings & qos, WriterListener * listener,
    EndpointHistory history = EndpointHistory::as_qos);
  ~OwnedWriter();

  // Both hold the lock for the duration of the call; fn gets a null writer after shutdown.
  template<typename Fn>
  auto with_writer(Fn && fn)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn(endpoint_.writer);
  }
  void release();
  const GuidBytes & guid() const {return guid_;}
  ParticipantImpl & participant() const {return node_->participant();}

private:
  std::shared_ptr<NodeImpl> node_;
  std::mutex mutex_;
  WriterEndpoint endpoint_;
  GuidBytes guid_{};
};

class OwnedReader
{
public:
  OwnedReader(
    std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
    const std::string & dds_topic, const QosSettings & qos, ReaderListener * listener,
    EndpointHistory history = EndpointHistory::as_qos);
  ~OwnedReader();

  void release();
  const GuidBytes & guid() const {return guid_;}

private:
  std::shared_ptr<NodeImpl> node_;
  std::mutex mutex_;
  ReaderEndpoint endpoint_;
  GuidBytes guid_{};
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__ENDPOINTS_HPP_
