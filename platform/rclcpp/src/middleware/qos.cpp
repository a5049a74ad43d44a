#include "qos.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace middleware
{
namespace
{

namespace fdds = eprosima::fastdds::dds;

template<typename EndpointQos>
void apply_common(const QosSettings & settings, EndpointQos & qos)
{
  if (settings.history == HistoryPolicy::keep_all) {
    qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
  } else {
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    // Depth 0 is ROS 2's "system default", which for Fast-DDS is one sample.
    qos.history().depth = settings.depth == 0 ? 1 : static_cast<int32_t>(settings.depth);
  }
  qos.reliability().kind = settings.reliability == ReliabilityPolicy::reliable ?
    fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = settings.durability == DurabilityPolicy::transient_local ?
    fdds::TRANSIENT_LOCAL_DURABILITY_QOS : fdds::VOLATILE_DURABILITY_QOS;
  if (settings.lifespan_sec != 0 || settings.lifespan_nanosec != 0) {
    qos.lifespan().duration = eprosima::fastrtps::Duration_t(
      static_cast<int32_t>(std::min<uint64_t>(settings.lifespan_sec, INT32_MAX)),
      settings.lifespan_nanosec);
  }
  qos.endpoint().history_memory_policy =
    eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

int64_t nanoseconds_or_infinite(const eprosima::fastrtps::Duration_t & duration)
{
  return duration.is_infinite() ? -1 : duration.to_ns();
}

EndpointQos make_endpoint_qos(
  const fdds::ReliabilityQosPolicy & reliability, const fdds::DurabilityQosPolicy & durability,
  const fdds::DeadlineQosPolicy & deadline, const fdds::LifespanQosPolicy & lifespan,
  const fdds::LivelinessQosPolicy & liveliness)
{
  EndpointQos qos;
  qos.reliability = reliability.kind == fdds::BEST_EFFORT_RELIABILITY_QOS ?
    ReliabilityPolicy::best_effort : ReliabilityPolicy::reliable;
  qos.durability = durability.kind == fdds::VOLATILE_DURABILITY_QOS ?
    DurabilityPolicy::volatile_ : DurabilityPolicy::transient_local;
  switch (liveliness.kind) {
    case fdds::MANUAL_BY_PARTICIPANT_LIVELINESS_QOS:
      qos.liveliness = LivelinessPolicy::manual_by_participant;
      break;
    case fdds::MANUAL_BY_TOPIC_LIVELINESS_QOS:
      qos.liveliness = LivelinessPolicy::manual_by_topic;
      break;
    default:
      qos.liveliness = LivelinessPolicy::automatic;
      break;
  }
  qos.deadline_ns = nanoseconds_or_infinite(deadline.period);
  qos.lifespan_ns = nanoseconds_or_infinite(lifespan.duration);
  qos.liveliness_lease_duration_ns = nanoseconds_or_infinite(liveliness.lease_duration);
  return qos;
}

}  // namespace

EndpointQos endpoint_qos(const fdds::DataWriterQos & qos)
{
  return make_endpoint_qos(
    qos.reliability(), qos.durability(), qos.deadline(), qos.lifespan(), qos.liveliness());
}

EndpointQos endpoint_qos(const fdds::DataReaderQos & qos)
{
  return make_endpoint_qos(
    qos.reliability(), qos.durability(), qos.deadline(), qos.lifespan(), qos.liveliness());
}

EndpointQos endpoint_qos(const fdds::WriterQos & qos)
{
  return make_endpoint_qos(
    qos.m_reliability, qos.m_durability, qos.m_deadline, qos.m_lifespan, qos.m_liveliness);
}

EndpointQos endpoint_qos(const fdds::ReaderQos & qos)
{
  return make_endpoint_qos(
    qos.m_reliability, qos.m_durability, qos.m_deadline, qos.m_lifespan, qos.m_liveliness);
}

void apply_qos(const QosSettings & settings, fdds::DataWriterQos & qos)
{
  apply_common(settings, qos);
  switch (publication_mode_from_environment()) {
    case PublicationMode::synchronous:
      qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
      break;
    case PublicationMode::asynchronous:
      qos.publish_mode().kind = fdds::ASYNCHRONOUS_PUBLISH_MODE;
      break;
    case PublicationMode::from_profile:
      break;
  }
}

void apply_qos(const QosSettings & settings, fdds::DataReaderQos & qos)
{
  apply_common(settings, qos);
}

PublicationMode parse_publication_mode(const char * value, bool & recognised)
{
  recognised = true;
  if (value == nullptr || std::strcmp(value, "SYNCHRONOUS") == 0) {
    return PublicationMode::synchronous;
  }
  if (std::strcmp(value, "ASYNCHRONOUS") == 0) {
    return PublicationMode::asynchronous;
  }
  if (std::strcmp(value, "AUTO") == 0) {
    return PublicationMode::from_profile;
  }
  recognised = false;
  return PublicationMode::synchronous;
}

PublicationMode publication_mode_from_environment()
{
  const char * value = std::getenv("RMW_FASTRTPS_PUBLICATION_MODE");
  bool recognised = true;
  const PublicationMode mode = parse_publication_mode(value, recognised);
  if (!recognised) {
    static std::once_flag warned;
    std::call_once(
      warned, [value]() {
        RCUTILS_LOG_WARN_NAMED(
          "rclcpp",
          "RMW_FASTRTPS_PUBLICATION_MODE is \"%s\"; expected SYNCHRONOUS, ASYNCHRONOUS or AUTO. "
          "Using SYNCHRONOUS.", value);
      });
  }
  return mode;
}

}  // namespace middleware
}  // namespace rclcpp
