#include <stdexcept>
#include <utility>

#include <fastdds/rtps/common/WriteParams.h>

#include "rcutils/logging_macros.h"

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

// How long a reply waits for the client's reply reader to be matched: the request can
// arrive before discovery has finished on our side. A dropped reply leaves the caller
// waiting for good, and on a loaded host that side of discovery has been seen to lag by
// more than 100 ms, so the bound is generous; it only costs time when the match is late.
constexpr std::chrono::milliseconds kReplyMatchWait{2000};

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
    reader_listener_(on_event),
    writer_listener_(on_event),
    request_reader_(
      node, request_callbacks(callbacks), request_topic_name_to_dds(service), qos,
      &reader_listener_),
    reply_writer_(
      node, response_callbacks(callbacks), reply_topic_name_to_dds(service), qos,
      &writer_listener_)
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
    fdds::SampleInfo info;
    if (!request_reader_.take(ros_request, info)) {
      return false;
    }
    // Clients name their reply reader in the related identity; replies are addressed to it.
    const frtps::GUID_t & related = info.related_sample_identity.writer_guid();
    id.writer_guid = guid_to_bytes(
      related != frtps::GUID_t::unknown() ? related : info.sample_identity.writer_guid());
    id.sequence_number = to_int64(info.sample_identity.sequence_number());
    return true;
  }

  bool send_response(const RequestId & id, const void * ros_response) override
  {
    if (names_a_reader(id.writer_guid) &&
      !writer_listener_.wait_for_match(id.writer_guid, kReplyMatchWait))
    {
      RCUTILS_LOG_WARN_NAMED(
        "rclcpp", "service '%s': client will not receive response (its reader is not matched)",
        service_.c_str());
      return false;
    }
    frtps::WriteParams params;
    params.related_sample_identity().writer_guid(guid_from_bytes(id.writer_guid));
    params.related_sample_identity().sequence_number(
      frtps::SequenceNumber_t(static_cast<uint64_t>(id.sequence_number)));
    return reply_writer_.with_writer(
      [&](fdds::DataWriter * writer) {
        if (writer == nullptr) {
          return false;
        }
        if (!writer->write(const_cast<void *>(ros_response), params)) {
          RCUTILS_LOG_WARN_NAMED(
            "rclcpp", "service '%s': failed to send a response", service_.c_str());
          return false;
        }
        return true;
      });
  }

private:
  ParticipantImpl * participant_;
  std::string service_;
  ReaderListener reader_listener_;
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
    reader_listener_(on_event),
    writer_listener_(on_event),
    reply_reader_(node, response_callbacks(callbacks), reply_topic_, qos, &reader_listener_),
    request_writer_(node, request_callbacks(callbacks), request_topic_, qos, &writer_listener_)
  {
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
    for (;;) {
      fdds::SampleInfo info;
      if (!reply_reader_.take(ros_response, info)) {
        return false;
      }
      const GuidBytes addressee = guid_to_bytes(info.related_sample_identity.writer_guid());
      if (addressee == reply_reader_.guid() || addressee == request_writer_.guid()) {
        sequence_number = to_int64(info.related_sample_identity.sequence_number());
        return true;
      }
      // A reply to another client of the same service.
    }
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
    // Replies to other clients of the same service are taken and dropped, as above.
    for (;;) {
      fdds::SampleInfo info;
      if (!reply_reader_.take_serialized(payload, info)) {
        return false;
      }
      const GuidBytes addressee = guid_to_bytes(info.related_sample_identity.writer_guid());
      if (addressee == reply_reader_.guid() || addressee == request_writer_.guid()) {
        sequence_number = to_int64(info.related_sample_identity.sequence_number());
        return true;
      }
    }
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
  ParticipantImpl * participant_;
  Notifier on_event_;
  std::string request_topic_;
  std::string reply_topic_;
  ReaderListener reader_listener_;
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
