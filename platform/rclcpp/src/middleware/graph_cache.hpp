#ifndef RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_
#define RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

namespace rclcpp
{
namespace middleware
{

using GuidBytes = std::array<uint8_t, 16>;
using GuidPrefixBytes = std::array<uint8_t, 12>;

enum class EndpointKind { reader, writer };

struct EndpointInfo
{
  std::string topic;  // DDS topic name ("rt/joint_cmd")
  std::string type;   // DDS type name
  EndpointKind kind = EndpointKind::reader;
  EndpointQos qos;
};

// Every DDS endpoint known on the domain, ours and other participants', keyed by GUID.
// Filled from discovery callbacks (DDS threads) and read by the executor thread.
class GraphCache
{
public:
  // Each returns whether the graph changed (re-announcing a known endpoint does not).
  bool add(const GuidBytes & guid, const EndpointInfo & info);
  bool remove(const GuidBytes & guid);
  bool remove_participant(const GuidPrefixBytes & prefix);

  size_t count(const std::string & dds_topic, EndpointKind kind) const;
  size_t size() const;
  std::map<GuidBytes, EndpointInfo> snapshot() const;

private:
  mutable std::mutex mutex_;
  std::map<GuidBytes, EndpointInfo> endpoints_;
};

// The entities of a node as announced on the graph topic.
struct NodeRecord
{
  std::string name;
  std::string namespace_;
  std::vector<GuidBytes> readers;
  std::vector<GuidBytes> writers;
};

// The nodes other participants announced on "ros_discovery_info", by participant. Filled
// from a DDS thread, read by graph queries.
class RemoteNodes
{
public:
  // Each returns whether anything changed.
  bool update(const GuidPrefixBytes & participant, std::vector<NodeRecord> nodes);
  bool forget(const GuidPrefixBytes & participant);

  std::vector<NodeRecord> all() const;

private:
  mutable std::mutex mutex_;
  std::map<GuidPrefixBytes, std::vector<NodeRecord>> participants_;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_
