#ifndef RCLCPP__MIDDLEWARE__GRAPH_LISTENER_HPP_
#define RCLCPP__MIDDLEWARE__GRAPH_LISTENER_HPP_

#include <vector>

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "rclcpp/detail/middleware.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

#include "graph_cache.hpp"

namespace rclcpp
{
namespace middleware
{

// The nodes of a graph message: each gid's first 16 bytes are the GUID.
std::vector<NodeRecord> node_records(const rmw_dds_common::msg::ParticipantEntitiesInfo & info);

// The participant a graph message speaks for: the first 12 bytes of its gid.
GuidPrefixBytes participant_of(const rmw_dds_common::msg::ParticipantEntitiesInfo & info);

// Reads "ros_discovery_info", where every ROS 2 participant announces its nodes and their
// endpoints, into `nodes`; this participant's own announcements are skipped (it knows its
// nodes first-hand). Undecodable samples are skipped as well.
class GraphListener : public eprosima::fastdds::dds::DataReaderListener
{
public:
  GraphListener(
    eprosima::fastdds::dds::Subscriber * subscriber, eprosima::fastdds::dds::Topic * topic,
    const GuidPrefixBytes & own_participant, RemoteNodes & nodes, Notifier on_change);
  ~GraphListener() override;
  GraphListener(const GraphListener &) = delete;
  GraphListener & operator=(const GraphListener &) = delete;

  void on_data_available(eprosima::fastdds::dds::DataReader * reader) override;

private:
  eprosima::fastdds::dds::Subscriber * subscriber_;
  eprosima::fastdds::dds::DataReader * reader_ = nullptr;
  GuidPrefixBytes own_participant_;
  RemoteNodes & nodes_;
  Notifier on_change_;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__GRAPH_LISTENER_HPP_
