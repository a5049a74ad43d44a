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

std::map<GuidBytes, EndpointInfo> GraphCache::snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoints_;
}

size_t GraphCache::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoints_.size();
}

namespace
{

bool same_nodes(const std::vector<NodeRecord> & a, const std::vector<NodeRecord> & b)
{
  return std::equal(
    a.begin(), a.end(), b.begin(), b.end(), [](const NodeRecord & x, const NodeRecord & y) {
      return x.name == y.name && x.namespace_ == y.namespace_ && x.readers == y.readers &&
      x.writers == y.writers;
    });
}

}  // namespace

bool RemoteNodes::update(const GuidPrefixBytes & participant, std::vector<NodeRecord> nodes)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = participants_.find(participant);
  if (found != participants_.end() && same_nodes(found->second, nodes)) {
    return false;
  }
  participants_[participant] = std::move(nodes);
  return true;
}

bool RemoteNodes::forget(const GuidPrefixBytes & participant)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return participants_.erase(participant) > 0;
}

std::vector<NodeRecord> RemoteNodes::all() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<NodeRecord> nodes;
  for (const auto & entry : participants_) {
    nodes.insert(nodes.end(), entry.second.begin(), entry.second.end());
  }
  return nodes;
}

}  // namespace middleware
}  // namespace rclcpp
