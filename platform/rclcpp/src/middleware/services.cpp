#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fastdds/rtps/common/WriteParams.h>

#include "rcutils/logging_macros.h"

#include "arrival_queue.hpp"
#include "drop_reporter.hpp"
#include "endpoints.hpp"
#include "names.hpp"

namespace rclcpp
{
namespace middleware
{
namespace
{

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

// How long a reply is held for a client whose reply reader has not matched our reply
// writer yet: the request can arrive before discovery has finished on our side, and with a
// hundred processes starting together that side has been seen to lag by more than 10 s.
// Holding costs nothing but memory.
constexpr std::chrono::seconds kReplyHoldTime{30};

const message_type_support_callbacks_t * request_callbacks(
  const service_type_support_callbacks_t * service)
{
  return static_cast<const message_type_support_callbacks_t *>(service->request_members_->data);
}

const message_type_support_callbacks_t * response_callbacks(
  const service_type_support_callbacks_t * service)
{
  return static_cast<const message_type_support_callbacks_t *>(service->response_members_->data);
}

int64_t to_int64(const frtps::SequenceNumber_t & sequence)
{
  return static_cast<int64_t>(sequence.to64long());
}

// RTPS entity kinds with bit 0x04 set are readers.
bool names_a_reader(const GuidBytes & guid)
{
  return (guid[15] & 0x04) != 0;
}

class ServiceServerImpl : public ServiceServer, public Entity
{
public:
  ServiceServerImpl(
    std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
    const std::string & service, const QosSettings & qos, Notifier on_event)
  : participant_(&node->participant()),
    service_(service),
    request_type_(request_callbacks(callbacks)),
    response_type_(response_callbacks(callbacks)),
    requests_("service '" + service + "' requests"),
    drops_(request_topic_name_to_dds(service)),
    held_drops_("replies of service '" + service + "'", std::chrono::seconds(1)),
    reader_listener_(on_event, requests_, drops_, &ServiceServerImpl::request_identity),
    writer_listener_(on_event),
    request_reader_(
      node, request_type_, request_topic_name_to_dds(service), qos, &reader_listener_,
      EndpointHistory::keep_everything),
    reply_writer_(
      node, response_type_, reply_topic_name_to_dds(service), qos, &writer_listener_,
      EndpointHistory::keep_everything)
  {
    participant_->register_entity(this);
  }

  ~ServiceServerImpl() override
  {
    participant_->unregister_entity(this);
  }

  void release() override
  {
    request_reader_.release();
    reply_writer_.release();
  }

  bool take_request(void * ros_request, RequestId & id) override
  {
    send_held_replies();
    while (requests_.pop(taken_, id)) {
      if (decode_payload(*request_type_, taken_.data(), taken_.size(), ros_request)) {
        return true;
      }
      drops_.report("payload does not decode as the request type");
    }
    return false;
  }

  bool send_response(const RequestId & id, const void * ros_response) override
  {
    send_held_replies();
    frtps::WriteParams params = reply_params(id);
    if (!names_a_reader(id.writer_guid) || writer_listener_.is_matched(id.writer_guid)) {
      return write_reply(const_cast<void *>(ros_response), params);
    }
    if (writer_listener_.was_unmatched(id.writer_guid)) {
      RCUTILS_LOG_WARN_NAMED(
        "rclcpp", "service '%s': client will not receive response (it went away)",
        service_.c_str());
      return false;
    }
    // The client's reply reader is not matched yet: keep the reply, encoded, until it is.
    HeldReply held;
    held.id = id;
    held.deadline = std::chrono::steady_clock::now() + kReplyHoldTime;
    held.payload.resize(
      4 + static_cast<size_t>(response_type_->get_serialized_size(ros_response)) + 8);
    const size_t length = encode_payload(
      *response_type_, ros_response, held.payload.data(), held.payload.size());
    if (length == 0) {
      RCUTILS_LOG_WARN_NAMED(
        "rclcpp", "service '%s': failed to encode a response", service_.c_str());
      return false;
    }
    held.payload.resize(length);
    std::lock_guard<std::mutex> lock(held_mutex_);
    held_.push_back(std::move(held));
    return true;
  }

private:
  struct HeldReply
  {
    RequestId id;
    std::vector<uint8_t> payload;
    std::chrono::steady_clock::time_point deadline;
  };

  static bool request_identity(
    const fdds::DataReader &, const fdds::SampleInfo & info, RequestId & id)
  {
    // Clients name their reply reader in the related identity; replies are addressed to it.
    const frtps::GUID_t & related = info.related_sample_identity.writer_guid();
    id.writer_guid = guid_to_bytes(
      related != frtps::GUID_t::unknown() ? related : info.sample_identity.writer_guid());
    id.sequence_number = to_int64(info.sample_identity.sequence_number());
    return true;
  }

  static frtps::WriteParams reply_params(const RequestId & id)
  {
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(guid_from_bytes(id.writer_guid));
    params.related_sample_identity().sequence_number(
      frtps::SequenceNumber_t(static_cast<uint64_t>(id.sequence_number)));
    return params;
  }

  bool write_reply(void * sample, frtps::WriteParams & params)
  {
    return reply_writer_.with_writer(
      [&](fdds::DataWriter * writer) {
        if (writer == nullptr) {
          return false;
        }
        if (!writer->write(sample, params)) {
          RCUTILS_LOG_WARN_NAMED(
            "rclcpp", "service '%s': failed to send a response", service_.c_str());
          return false;
        }
        return true;
      });
  }

  // Sends the held replies whose client has matched since, and gives up on those whose
  // time is over. Runs on the consumer's thread; a match wakes it through the notifier.
  void send_held_replies()
  {
    std::vector<HeldReply> ready;
    {
      std::lock_guard<std::mutex> lock(held_mutex_);
      if (held_.empty()) {
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = held_.begin(); it != held_.end(); ) {
        if (writer_listener_.is_matched(it->id.writer_guid)) {
          ready.push_back(std::move(*it));
          it = held_.erase(it);
        } else if (now >= it->deadline) {
          held_drops_.report("the client's reply reader never matched");
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (HeldReply & reply : ready) {
      SerializedWriteScope scope(reply.payload.data(), reply.payload.size());
      frtps::WriteParams params = reply_params(reply.id);
      write_reply(scope.sample(), params);
    }
  }

  ParticipantImpl * participant_;
  std::string service_;
  const message_type_support_callbacks_t * request_type_;
  const message_type_support_callbacks_t * response_type_;
  ArrivalQueue requests_;
  SharedDropReporter drops_;
  std::mutex held_mutex_;
  std::deque<HeldReply> held_;
  DropReporter held_drops_;
  std::vector<uint8_t> taken_;
  TakingListener reader_listener_;
  WriterListener writer_listener_;
  OwnedReader request_reader_;
  OwnedWriter reply_writer_;
};

class ServiceClientImpl : public ServiceClient, public Entity
{
public:
  ServiceClientImpl(
    std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
    const std::string & service, const QosSettings & qos, Notifier on_event)
  : participant_(&node->participant()),
    on_event_(on_event),
    request_topic_(request_topic_name_to_dds(service)),
    reply_topic_(reply_topic_name_to_dds(service)),
    response_type_(response_callbacks(callbacks)),
    replies_("service '" + service + "' replies"),
    drops_(reply_topic_),
    reader_listener_(
      on_event, replies_, drops_,
      [this](const fdds::DataReader & reader, const fdds::SampleInfo & info, RequestId & id) {
        return is_mine(reader, info, id);
      }),
    writer_listener_(on_event),
    reply_reader_(
      node, response_type_, reply_topic_, qos, &reader_listener_,
      EndpointHistory::keep_everything),
    request_writer_(
      node, request_callbacks(callbacks), request_topic_, qos, &writer_listener_,
      EndpointHistory::keep_everything)
  {
    {
      std::lock_guard<std::mutex> lock(identity_mutex_);
      request_writer_guid_ = request_writer_.guid();
    }
    participant_->register_entity(this);
  }

  ~ServiceClientImpl() override
  {
    participant_->unregister_entity(this);
  }

  void release() override
  {
    request_writer_.release();
    reply_reader_.release();
  }

  void on_graph_change() override
  {
    if (on_event_) {
      on_event_();
    }
  }

  int64_t send_request(const void * ros_request) override
  {
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(guid_from_bytes(reply_reader_.guid()));
    request_writer_.with_writer(
      [&](fdds::DataWriter * writer) {
        if (writer == nullptr) {
          throw std::runtime_error("service client used after the middleware was shut down");
        }
        if (!writer->write(const_cast<void *>(ros_request), params)) {
          throw std::runtime_error("failed to send a request on '" + request_topic_ + "'");
        }
      });
    return to_int64(params.sample_identity().sequence_number());
  }

  bool take_response(void * ros_response, int64_t & sequence_number) override
  {
    RequestId id;
    while (replies_.pop(taken_, id)) {
      if (decode_payload(*response_type_, taken_.data(), taken_.size(), ros_response)) {
        sequence_number = id.sequence_number;
        return true;
      }
      drops_.report("payload does not decode as the response type");
    }
    return false;
  }

  int64_t send_request_serialized(const uint8_t * data, size_t length) override
  {
    if (!is_plain_cdr_payload(data, length)) {
      throw std::runtime_error("serialized request does not start with a CDR encapsulation header");
    }
    SerializedWriteScope scope(data, length);
    return send_request(scope.sample());
  }

  bool take_response_serialized(std::vector<uint8_t> & payload, int64_t & sequence_number) override
  {
    RequestId id;
    while (replies_.pop(payload, id)) {
      if (is_plain_cdr_payload(payload.data(), payload.size())) {
        sequence_number = id.sequence_number;
        return true;
      }
      drops_.report("payload is not plain CDR");
    }
    return false;
  }

  bool service_is_available() const override
  {
    const GraphCache & graph = participant_->graph();
    const size_t servers_readers = graph.count(request_topic_, EndpointKind::reader);
    const size_t servers_writers = graph.count(reply_topic_, EndpointKind::writer);
    if (servers_readers == 0 || servers_readers != servers_writers) {
      return false;
    }
    const size_t writer_matches = writer_listener_.matched_count();
    const size_t reader_matches = reader_listener_.matched_count();
    return writer_matches > 0 && writer_matches == reader_matches;
  }

private:
  // Replies to other clients of the same service arrive here too; only ours are queued.
  bool is_mine(const fdds::DataReader & reader, const fdds::SampleInfo & info, RequestId & id)
  {
    const frtps::GUID_t & addressee = info.related_sample_identity.writer_guid();
    bool mine = addressee == reader.guid();
    if (!mine) {
      std::lock_guard<std::mutex> lock(identity_mutex_);
      mine = guid_to_bytes(addressee) == request_writer_guid_;
    }
    if (mine) {
      id.sequence_number = to_int64(info.related_sample_identity.sequence_number());
    }
    return mine;
  }

  ParticipantImpl * participant_;
  Notifier on_event_;
  std::string request_topic_;
  std::string reply_topic_;
  const message_type_support_callbacks_t * response_type_;
  ArrivalQueue replies_;
  SharedDropReporter drops_;
  std::mutex identity_mutex_;
  GuidBytes request_writer_guid_{};
  std::vector<uint8_t> taken_;
  TakingListener reader_listener_;
  WriterListener writer_listener_;
  OwnedReader reply_reader_;
  OwnedWriter request_writer_;
};

}  // namespace

std::unique_ptr<ServiceServer> make_service_server(
  std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
  const std::string & service, const QosSettings & qos, Notifier on_event)
{
  return std::make_unique<ServiceServerImpl>(
    std::move(node), callbacks, service, qos, std::move(on_event));
}

std::unique_ptr<ServiceClient> make_service_client(
  std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
  const std::string & service, const QosSettings & qos, Notifier on_event)
{
  return std::make_unique<ServiceClientImpl>(
    std::move(node), callbacks, service, qos, std::move(on_event));
}

}  // namespace middleware
}  // namespace rclcpp
