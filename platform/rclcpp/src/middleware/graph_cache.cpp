#include "graph_cache.hpp"

#include <algorithm>

namespace rclcpp
{
namespace middleware
{

bool GraphCache::add(const GuidBytes & guid, const EndpointInfo & info)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = endpoints_.find(guid);
  if (found != endpoints_.end()) {
    const bool same = found->second.topic == info.topic && found->second.type == info.type &&
      found->second.kind == info.kind;
    found->second = info;
    return !same;
  }
  endpoints_.emplace(guid, info);
  return true;
}

bool GraphCache::remove(const GuidBytes & guid)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoints_.erase(guid) > 0;
}

bool GraphCache::remove_participant(const GuidPrefixBytes & prefix)
{
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = false;
  for (auto it = endpoints_.begin(); it != endpoints_.end(); ) {
    if (std::equal(prefix.begin(), prefix.end(), it->first.begin())) {
      it = endpoints_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

size_t GraphCache::count(const std::string & dds_topic, EndpointKind kind) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(
           endpoints_.begin(), endpoints_.end(), [&](const auto & entry) {
             return entry.second.kind == kind && entry.second.topic == dds_topic;
           }));
}

size_t GraphCache::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoints_.size();
}

}  // namespace middleware
}  // namespace rclcpp
