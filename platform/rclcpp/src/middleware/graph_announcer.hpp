#ifndef RCLCPP__MIDDLEWARE__GRAPH_ANNOUNCER_HPP_
#define RCLCPP__MIDDLEWARE__GRAPH_ANNOUNCER_HPP_

#include <cstdint>
#include <map>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "rmw_dds_common/msg/participant_entities_info.hpp"

#include "participant_impl.hpp"

namespace rclcpp
{
namespace middleware
{

// The graph message of this participant: its gid, then per node the namespace, the name and
// the gids of the node's readers and writers (16 GUID bytes, zero-padded to 24).
rmw_dds_common::msg::ParticipantEntitiesInfo participant_entities(
  const GuidBytes & participant_guid, const std::map<size_t, NodeRecord> & nodes);

// Publishes this participant's nodes and their endpoints on "ros_discovery_info", the way
// ROS 2 tools (`ros2 node list`) learn node names.
class GraphAnnouncer
{
public:
  GraphAnnouncer(
    eprosima::fastdds::dds::DomainParticipant * participant,
    eprosima::fastdds::dds::Publisher * publisher);
  ~GraphAnnouncer();
  GraphAnnouncer(const GraphAnnouncer &) = delete;
  GraphAnnouncer & operator=(const GraphAnnouncer &) = delete;

  // Writes the whole state; a failure is logged, the graph topic is best effort for us.
  void announce(const GuidBytes & participant_guid, const std::map<size_t, NodeRecord> & nodes);

  // The graph topic, for the reader of the others' announcements.
  eprosima::fastdds::dds::Topic * topic() const {return topic_;}

private:
  eprosima::fastdds::dds::DomainParticipant * participant_;
  eprosima::fastdds::dds::Publisher * publisher_;
  eprosima::fastdds::dds::Topic * topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter * writer_ = nullptr;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__GRAPH_ANNOUNCER_HPP_
