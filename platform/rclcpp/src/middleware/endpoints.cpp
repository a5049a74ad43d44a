#include "endpoints.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fastdds/rtps/common/InstanceHandle.h>

#include "qos.hpp"

namespace rclcpp
{
namespace middleware
{

namespace fdds = eprosima::fastdds::dds;

namespace
{

template<typename EndpointQos>
void apply_history(const QosSettings & qos, EndpointHistory history, EndpointQos & endpoint_qos)
{
  if (history != EndpointHistory::keep_everything ||
    qos.reliability != ReliabilityPolicy::reliable)
  {
    return;
  }
  // Bounded only so that a peer that stopped acknowledging (or a consumer that stopped
  // taking) cannot take all memory; a write past the bound fails after the usual
  // blocking time.
  constexpr int32_t kMaxSamples = 100000;
  endpoint_qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  endpoint_qos.resource_limits().max_samples = kMaxSamples;
  endpoint_qos.resource_limits().max_samples_per_instance = kMaxSamples;
}

}  // namespace

WriterListener::WriterListener(Notifier on_event)
: on_event_(std::move(on_event))
{
}

void WriterListener::on_publication_matched(
  fdds::DataWriter *, const fdds::PublicationMatchedStatus & status)
{
  eprosima::fastrtps::rtps::GUID_t reader_guid;
  eprosima::fastrtps::rtps::iHandle2GUID(reader_guid, status.last_subscription_handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const GuidBytes reader = guid_to_bytes(reader_guid);
    if (status.current_count_change > 0) {
      matched_readers_.insert(reader);
    } else if (status.current_count_change < 0 && matched_readers_.erase(reader) > 0) {
      // Remembered so that a reply to a client that went away is not held for it; only
      // the most recent ones, as GUIDs are not reused.
      constexpr size_t kRememberedUnmatched = 1024;
      if (unmatched_readers_.insert(reader).second) {
        unmatched_order_.push_back(reader);
        if (unmatched_order_.size() > kRememberedUnmatched) {
          unmatched_readers_.erase(unmatched_order_.front());
          unmatched_order_.pop_front();
        }
      }
    }
    matched_.store(static_cast<size_t>(status.current_count));
  }
  if (on_event_) {
    on_event_();
  }
}

bool WriterListener::is_matched(const GuidBytes & reader) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return matched_readers_.count(reader) > 0;
}

bool WriterListener::was_unmatched(const GuidBytes & reader) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return unmatched_readers_.count(reader) > 0;
}

ReaderListener::ReaderListener(Notifier on_event)
: on_event_(std::move(on_event))
{
}

void ReaderListener::on_data_available(fdds::DataReader *)
{
  if (on_event_) {
    on_event_();
  }
}

void ReaderListener::on_subscription_matched(
  fdds::DataReader *, const fdds::SubscriptionMatchedStatus & status)
{
  matched_.store(static_cast<size_t>(status.current_count));
  if (on_event_) {
    on_event_();
  }
}

SharedDropReporter::SharedDropReporter(std::string what)
: reporter_(std::move(what))
{
}

void SharedDropReporter::report(const char * reason, size_t count)
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    reporter_.report(reason);
  }
}

TakingListener::TakingListener(
  Notifier on_event, ArrivalQueue & queue, SharedDropReporter & drops, Keep keep)
: ReaderListener(std::move(on_event)), queue_(queue), drops_(drops), keep_(std::move(keep))
{
}

void TakingListener::on_data_available(fdds::DataReader * reader)
{
  bool queued = false;
  std::vector<uint8_t> payload = queue_.spare();
  for (;;) {
    DecodeTarget target;
    target.serialized = &payload;
    fdds::SampleInfo info;
    const ReturnCode_t ret = reader->take_next_sample(&target, &info);
    if (target.failures > 0) {
      drops_.report("payload could not be taken", target.failures);
    }
    if (ret != ReturnCode_t::RETCODE_OK) {
      break;
    }
    RequestId id;
    if (info.valid_data && target.decoded && (!keep_ || keep_(*reader, info, id))) {
      queue_.push(std::move(payload), id);
      queued = true;
      payload = queue_.spare();
    }
  }
  queue_.recycle(std::move(payload));
  if (queued) {
    notify();
  }
}

OwnedWriter::OwnedWriter(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, WriterListener * listener,
  EndpointHistory history)
: node_(std::move(node))
{
  ParticipantImpl & participant = node_->participant();
  fdds::DataWriterQos writer_qos = participant.default_writer_qos();
  apply_qos(qos, writer_qos);
  apply_history(qos, history, writer_qos);
  endpoint_ = participant.create_writer(dds_topic, callbacks, writer_qos, listener);
  guid_ = guid_to_bytes(endpoint_.writer->guid());
  participant.add_node_endpoint(node_->id(), guid_, EndpointKind::writer);
}

OwnedWriter::~OwnedWriter()
{
  release();
  node_->participant().remove_node_endpoint(node_->id(), guid_);
}

void OwnedWriter::release()
{
  std::lock_guard<std::mutex> lock(mutex_);
  node_->participant().delete_writer(endpoint_);
}

OwnedReader::OwnedReader(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, ReaderListener * listener,
  EndpointHistory history)
: node_(std::move(node))
{
  ParticipantImpl & participant = node_->participant();
  fdds::DataReaderQos reader_qos = participant.default_reader_qos();
  apply_qos(qos, reader_qos);
  apply_history(qos, history, reader_qos);
  endpoint_ = participant.create_reader(dds_topic, callbacks, reader_qos, listener);
  guid_ = guid_to_bytes(endpoint_.reader->guid());
  participant.add_node_endpoint(node_->id(), guid_, EndpointKind::reader);
}

OwnedReader::~OwnedReader()
{
  release();
  node_->participant().remove_node_endpoint(node_->id(), guid_);
}

void OwnedReader::release()
{
  std::lock_guard<std::mutex> lock(mutex_);
  node_->participant().delete_reader(endpoint_);
}

namespace
{

class PublisherImpl : public Publisher, public Entity
{
public:
  PublisherImpl(
    std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
    const std::string & dds_topic, const QosSettings & qos, Notifier on_event)
  : listener_(std::move(on_event)),
    writer_(std::move(node), callbacks, dds_topic, qos, &listener_)
  {
    writer_.participant().register_entity(this);
  }

  ~PublisherImpl() override
  {
    writer_.participant().unregister_entity(this);
  }

  void release() override {writer_.release();}

  void publish(const void * ros_message) override
  {
    writer_.with_writer(
      [ros_message](fdds::DataWriter * writer) {
        // After shutdown publishing is silently a no-op, as in ROS 2.
        if (writer != nullptr && !writer->write(const_cast<void *>(ros_message))) {
          throw std::runtime_error(
            "failed to publish on '" + writer->get_topic()->get_name() + "'");
        }
      });
  }

  void publish_serialized(const uint8_t * data, size_t length) override
  {
    if (!is_plain_cdr_payload(data, length)) {
      throw std::runtime_error(
              "serialized message does not start with a CDR encapsulation header");
    }
    SerializedWriteScope scope(data, length);
    writer_.with_writer(
      [&scope](fdds::DataWriter * writer) {
        if (writer != nullptr && !writer->write(scope.sample())) {
          throw std::runtime_error(
            "failed to publish a serialized message on '" + writer->get_topic()->get_name() +
            "'");
        }
      });
  }

  size_t matched_count() const override {return listener_.matched_count();}

  bool wait_for_acknowledgments(int64_t timeout_ns) override
  {
    return writer_.with_writer(
      [timeout_ns](fdds::DataWriter * writer) {
        if (writer == nullptr) {
          return false;
        }
        const int64_t clamped = timeout_ns < 0 ? 0 : timeout_ns;
        const eprosima::fastrtps::Duration_t timeout(
          static_cast<int32_t>(clamped / 1000000000), static_cast<uint32_t>(clamped % 1000000000));
        return writer->wait_for_acknowledgments(timeout) == ReturnCode_t::RETCODE_OK;
      });
  }

private:
  WriterListener listener_;
  OwnedWriter writer_;
};

// Samples are taken on the DDS thread that received them, as a reader taking in its own
// callback does; the executor then only pops from the queue, and wakes only when it sleeps.
class SubscriptionImpl : public Subscription, public Entity
{
public:
  SubscriptionImpl(
    std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
    const std::string & dds_topic, const QosSettings & qos, Notifier on_event)
  : participant_(&node->participant()),
    callbacks_(callbacks),
    queue_(
      "topic '" + dds_topic + "'",
      qos.history == HistoryPolicy::keep_last ? std::max<size_t>(qos.depth, 1) : 0),
    drops_(dds_topic),
    listener_(std::move(on_event), queue_, drops_),
    reader_(std::move(node), callbacks, dds_topic, qos, &listener_)
  {
    participant_->register_entity(this);
  }

  ~SubscriptionImpl() override
  {
    participant_->unregister_entity(this);
  }

  void release() override {reader_.release();}

  bool take(void * ros_message) override
  {
    RequestId unused;
    while (queue_.pop(taken_, unused)) {
      if (decode_payload(*callbacks_, taken_.data(), taken_.size(), ros_message)) {
        return true;
      }
      drops_.report("payload does not decode as the subscribed type");
    }
    return false;
  }

  bool take_serialized(std::vector<uint8_t> & payload) override
  {
    RequestId unused;
    while (queue_.pop(payload, unused)) {
      if (is_plain_cdr_payload(payload.data(), payload.size())) {
        return true;
      }
      drops_.report("payload is not plain CDR");
    }
    return false;
  }

  size_t matched_count() const override {return listener_.matched_count();}

private:
  ParticipantImpl * participant_;
  const message_type_support_callbacks_t * callbacks_;
  ArrivalQueue queue_;
  SharedDropReporter drops_;
  std::vector<uint8_t> taken_;
  TakingListener listener_;
  OwnedReader reader_;
};

}  // namespace

std::unique_ptr<Publisher> make_publisher(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, Notifier on_event)
{
  return std::make_unique<PublisherImpl>(
    std::move(node), callbacks, dds_topic, qos, std::move(on_event));
}

std::unique_ptr<Subscription> make_subscription(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, Notifier on_event)
{
  return std::make_unique<SubscriptionImpl>(
    std::move(node), callbacks, dds_topic, qos, std::move(on_event));
}

}  // namespace middleware
}  // namespace rclcpp
