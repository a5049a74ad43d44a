#ifndef RCLCPP__MIDDLEWARE__QOS_HPP_
#define RCLCPP__MIDDLEWARE__QOS_HPP_

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/publisher/qos/WriterQos.hpp>
#include <fastdds/dds/subscriber/qos/ReaderQos.hpp>

#include "rclcpp/detail/middleware.hpp"

namespace rclcpp
{
namespace middleware
{

// Fast-DDS's endpoint defaults differ from ROS 2's, so every policy we care about is set
// explicitly on top of whatever the XML profile gave.
void apply_qos(const QosSettings & settings, eprosima::fastdds::dds::DataWriterQos & qos);
void apply_qos(const QosSettings & settings, eprosima::fastdds::dds::DataReaderQos & qos);

// The QoS an endpoint announces, from its own settings or from what discovery reported.
EndpointQos endpoint_qos(const eprosima::fastdds::dds::DataWriterQos & qos);
EndpointQos endpoint_qos(const eprosima::fastdds::dds::DataReaderQos & qos);
EndpointQos endpoint_qos(const eprosima::fastdds::dds::WriterQos & qos);
EndpointQos endpoint_qos(const eprosima::fastdds::dds::ReaderQos & qos);

enum class PublicationMode { synchronous, asynchronous, from_profile };

// RMW_FASTRTPS_PUBLICATION_MODE: SYNCHRONOUS (default), ASYNCHRONOUS or AUTO (keep the
// profile's choice). Anything else is warned about once and treated as SYNCHRONOUS.
PublicationMode publication_mode_from_environment();
// Same decision for a given value (null = unset); `recognised` tells whether it was valid.
PublicationMode parse_publication_mode(const char * value, bool & recognised);

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__QOS_HPP_
