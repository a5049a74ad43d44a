#ifndef RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_
#define RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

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

private:
  mutable std::mutex mutex_;
  std::map<GuidBytes, EndpointInfo> endpoints_;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__GRAPH_CACHE_HPP_
