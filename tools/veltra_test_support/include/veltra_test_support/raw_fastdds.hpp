/*
 * RawParticipant opens a DDS participant on loopback UDP and hands out writers and readers. Each
 * is bound to a topic that make_topic() creates or reuses, with HumbleType converting between the
 * message struct and its CDR payload. Endpoints are volatile by default, so a sample written
 * before the other side has matched is lost: poll matched() through eventually() first, then send
 * with request() and collect with take_until(). The endpoints belong to the participant, and their
 * pointers die with it.
 */
#ifndef VELTRA_TEST_SUPPORT__RAW_FASTDDS_HPP_
#define VELTRA_TEST_SUPPORT__RAW_FASTDDS_HPP_

// A peer on plain Fast-DDS that knows only ROS 2's DDS names and types: topics, services and
// actions as rmw_fastrtps puts them on the wire, for tests that talk to our nodes from
// outside the client library. Payloads go through a message's generated Fast-CDR type
// support. A test that includes this links fastrtps, fastcdr and the message packages'
// rosidl_typesupport_fastrtps_cpp libraries.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support_decl.hpp"

namespace veltra_test
{

namespace fdds = eprosima::fastdds::dds;

// Re-evaluates the condition until it holds or `patience` has passed.
inline bool eventually(
  const std::function<bool()> & condition,
  std::chrono::milliseconds patience = std::chrono::seconds(20))
{
  // The condition is tested before the clock, so it runs at least once even with zero patience,
  // and once more after the last sleep. The steady clock keeps adjustments of the system time from
  // shortening or stretching the wait.
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A DDS topic type for message T, under a name given by hand.
template<typename T>
class HumbleType : public fdds::TopicDataType
{
public:
  explicit HumbleType(const std::string & dds_name)
  {
    // DDS matches endpoints by type name as well as topic name, so this must be exactly the name
    // the peer announces. The size is the largest payload, 65536 bytes, that Fast-DDS is told to
    // expect. No type object or type information is generated, which leaves the name as the
    // description of the type.
    setName(dds_name.c_str());
    m_typeSize = 64 * 1024;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    // The buffer wraps the payload's own memory, so nothing is copied afterwards. The
    // encapsulation header goes first and is counted in the length: a 4-byte body gives a length
    // of 8.
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(
      buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (!callbacks()->cdr_serialize(data, cdr)) {
      return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    // Reading is bounded by the received length, not the capacity, so a truncated sample makes
    // Fast-CDR throw. That becomes false here instead of an exception passing through Fast-DDS.
    try {
      eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
      eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
        eprosima::fastcdr::Cdr::DDS_CDR);
      cdr.read_encapsulation();
      return callbacks()->cdr_deserialize(cdr, data);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      return false;
    }
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    // The callbacks count only the message body; the 4 is the encapsulation header that
    // serialize() writes before it, so a 20-byte body asks for 24. The lambda keeps just the
    // pointer, so the message must outlive it.
    return [data]() {return 4 + callbacks()->get_serialized_size(data);};
  }

  void * createData() override {return new T();}
  void deleteData(void * data) override {delete static_cast<T *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}

private:
  // The handle's data is an untyped pointer. The cast holds because the handle is requested from
  // the fastrtps type support, whose data is this callback table.
  static const message_type_support_callbacks_t * callbacks()
  {
    return static_cast<const message_type_support_callbacks_t *>(
      rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<T>()->data);
  }
};

// Just enough of a DDS application to be a ROS 2 action client.
class RawParticipant
{
public:
  explicit RawParticipant(int domain)
  {
    auto factory = fdds::DomainParticipantFactory::get_instance();
    fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
    qos.name("raw_action_client");
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    participant_ = factory->create_participant(domain, qos);
    publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~RawParticipant()
  {
    // Fast-DDS refuses to delete a participant that still has entities, so topics, endpoints,
    // publisher and subscriber go first.
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  // Names are used as given, without ROS name mangling: the ROS topic /chatter has to be passed as
  // "rt/chatter". Synchronous publishing sends from the calling thread.
  template<typename T>
  fdds::DataWriter * writer(const std::string & topic, const std::string & type)
  {
    fdds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    return publisher_->create_datawriter(make_topic<T>(topic, type), qos);
  }

  // With transient_local the reader receives the last sample a writer published before it joined,
  // hence the depth of 1. Such a reader does not match a volatile writer, so set it only where the
  // peer offers transient local durability.
  template<typename T>
  fdds::DataReader * reader(const std::string & topic, const std::string & type,
    bool transient_local = false)
  {
    fdds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = transient_local ? fdds::TRANSIENT_LOCAL_DURABILITY_QOS :
      fdds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = transient_local ? 1 : 10;
    return subscriber_->create_datareader(make_topic<T>(topic, type), qos);
  }

private:
  template<typename T>
  fdds::Topic * make_topic(const std::string & name, const std::string & type)
  {
    // A participant cannot hold two topics of one name, so a writer and a reader on the same topic
    // share it. On reuse T and the type name are not checked: they must be those of the first
    // call.
    if (auto * existing = participant_->lookup_topicdescription(name)) {
      return static_cast<fdds::Topic *>(existing);
    }
    // TypeSupport takes ownership of the new object. Registration has to precede create_topic(),
    // which looks the type up by name.
    fdds::TypeSupport support(new HumbleType<T>(type));
    support.register_type(participant_);
    return participant_->create_topic(name, type, fdds::TOPIC_QOS_DEFAULT);
  }

  fdds::DomainParticipant * participant_ = nullptr;
  fdds::Publisher * publisher_ = nullptr;
  fdds::Subscriber * subscriber_ = nullptr;
};

// Counts current matches, so it turns false again when the last reader leaves. It shows this
// side's view only; the remote side may match slightly later.
inline bool matched(fdds::DataWriter * writer)
{
  fdds::PublicationMatchedStatus status;
  writer->get_publication_matched_status(status);
  return status.current_count > 0;
}

// For a service, check the reply reader as well as the request writer, or the reply may be sent
// before the reader can receive it.
inline bool matched(fdds::DataReader * reader)
{
  fdds::SubscriptionMatchedStatus status;
  reader->get_subscription_matched_status(status);
  return status.current_count > 0;
}

// Takes samples until one satisfies the predicate.
template<typename T>
bool take_until(
  fdds::DataReader * reader, T & sample, const std::function<bool(const T &)> & wanted,
  std::chrono::milliseconds patience = std::chrono::seconds(20))
{
  // Samples that are not wanted are consumed and gone for later calls, and `sample` is overwritten
  // even when the result is false. Samples without valid data only announce a change of instance
  // state, so the predicate does not see them.
  return eventually([&] {
      fdds::SampleInfo info;
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        if (info.valid_data && wanted(sample)) {
          return true;
        }
      }
      return false;
    }, patience);
}

// A request as rmw_fastrtps writes one: the reply goes to the reader it names.
template<typename T>
bool request(fdds::DataWriter * writer, fdds::DataReader * reply_reader, T & message)
{
  // The sequence number given to the request stays in the local params, so a caller with several
  // requests open must tell the replies apart by their content. True means the write was accepted,
  // not that a server received it.
  eprosima::fastrtps::rtps::WriteParams params;
  params.related_sample_identity().writer_guid(reply_reader->guid());
  return writer->write(&message, params);
}

}  // namespace veltra_test

#endif  // VELTRA_TEST_SUPPORT__RAW_FASTDDS_HPP_
