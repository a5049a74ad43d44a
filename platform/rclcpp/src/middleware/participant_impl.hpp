#ifndef RCLCPP__MIDDLEWARE__PARTICIPANT_IMPL_HPP_
#define RCLCPP__MIDDLEWARE__PARTICIPANT_IMPL_HPP_

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "rclcpp/detail/middleware.hpp"

#include "graph_cache.hpp"
#include "type_support.hpp"

namespace rclcpp
{
namespace middleware
{

GuidBytes guid_to_bytes(const eprosima::fastrtps::rtps::GUID_t & guid);
eprosima::fastrtps::rtps::GUID_t guid_from_bytes(const GuidBytes & bytes);

// Whether this Fast-DDS can carry traffic over shared memory without losing it for good.
bool shared_memory_transport_is_safe();
// The transports of a participant: loopback UDP (and shared memory where it is safe) under
// localhost-only; otherwise the builtin set, less shared memory where it is unsafe.
void configure_transports(
  eprosima::fastdds::dds::TransportConfigQos & transport, bool localhost_only);

// Something whose DDS endpoints the participant must be able to delete on shutdown.
class Entity
{
public:
  virtual ~Entity() = default;
  // Deletes the entity's DDS endpoints (called with the participant's lock held); the
  // entity fails softly afterwards.
  virtual void release() = 0;
  // The graph changed; called from DDS threads.
  virtual void on_graph_change() {}
};

// One endpoint together with the topic it was made on.
struct WriterEndpoint
{
  eprosima::fastdds::dds::DataWriter * writer = nullptr;
  eprosima::fastdds::dds::Topic * topic = nullptr;
  std::string dds_topic;
};

struct ReaderEndpoint
{
  eprosima::fastdds::dds::DataReader * reader = nullptr;
  eprosima::fastdds::dds::Topic * topic = nullptr;
  std::string dds_topic;
};

class NodeImpl;

class GraphAnnouncer;
class GraphListener;

class ParticipantImpl : public Participant, public std::enable_shared_from_this<ParticipantImpl>
{
public:
  explicit ParticipantImpl(const ParticipantOptions & options);
  ~ParticipantImpl() override;

  std::shared_ptr<Node> create_node(
    const std::string & name, const std::string & namespace_) override;
  void shutdown() override;
  void set_graph_notifier(Notifier on_graph_change) override;

  // Endpoint management for the entities. All throw std::runtime_error on failure and
  // after shutdown; the delete functions are no-ops for already released endpoints.
  WriterEndpoint create_writer(
    const std::string & dds_topic, const message_type_support_callbacks_t * callbacks,
    const eprosima::fastdds::dds::DataWriterQos & qos,
    eprosima::fastdds::dds::DataWriterListener * listener);
  ReaderEndpoint create_reader(
    const std::string & dds_topic, const message_type_support_callbacks_t * callbacks,
    const eprosima::fastdds::dds::DataReaderQos & qos,
    eprosima::fastdds::dds::DataReaderListener * listener);
  void delete_writer(WriterEndpoint & endpoint);
  void delete_reader(ReaderEndpoint & endpoint);

  eprosima::fastdds::dds::DataWriterQos default_writer_qos() const;
  eprosima::fastdds::dds::DataReaderQos default_reader_qos() const;

  void register_entity(Entity * entity);
  // Removes the entity and releases its endpoints, unless shutdown already did.
  void unregister_entity(Entity * entity);

  // Node bookkeeping for the graph topic; each change is re-announced.
  size_t add_node(const std::string & name, const std::string & namespace_);
  void remove_node(size_t node_id);
  void add_node_endpoint(size_t node_id, const GuidBytes & guid, EndpointKind kind);
  void remove_node_endpoint(size_t node_id, const GuidBytes & guid);

  const GraphCache & graph() const {return graph_;}
  // Every node of the domain: this participant's, then the announced ones of the others.
  std::vector<GraphNode> graph_nodes() const;
  // Every endpoint of the domain, each with the node that claims it.
  std::vector<GraphEndpoint> graph_endpoints() const;
  bool alive() const;
  std::recursive_mutex & mutex() {return mutex_;}
  GuidBytes guid() const;

  // From the participant listener (DDS threads).
  void on_endpoint_discovered(const GuidBytes & guid, const EndpointInfo & info);
  void on_endpoint_removed(const GuidBytes & guid);
  void on_participant_removed(const GuidPrefixBytes & prefix);

private:
  class Listener;

  eprosima::fastdds::dds::Topic * acquire_topic(
    const std::string & dds_topic, const message_type_support_callbacks_t * callbacks);
  void release_topic(eprosima::fastdds::dds::Topic * topic);
  void notify_graph_change();
  void announce_locked();
  void destroy_locked();

  // Held so that the factory singleton outlives this participant at process exit.
  std::shared_ptr<eprosima::fastdds::dds::DomainParticipantFactory> factory_;
  std::unique_ptr<Listener> listener_;
  eprosima::fastdds::dds::DomainParticipant * participant_ = nullptr;
  eprosima::fastdds::dds::Publisher * publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber * subscriber_ = nullptr;
  GuidBytes guid_{};

  mutable std::recursive_mutex mutex_;
  bool alive_ = false;
  std::map<std::string, eprosima::fastdds::dds::TypeSupport> types_;
  struct TopicEntry
  {
    eprosima::fastdds::dds::Topic * topic = nullptr;
    size_t users = 0;
  };
  std::map<std::string, TopicEntry> topics_;
  std::set<Entity *> entities_;
  std::map<size_t, NodeRecord> nodes_;
  size_t next_node_id_ = 1;
  std::unique_ptr<GraphAnnouncer> announcer_;
  std::unique_ptr<GraphListener> graph_listener_;

  GraphCache graph_;
  RemoteNodes remote_nodes_;
  // Leaf lock: taken on DDS threads, which must never wait for mutex_ (shutdown holds it
  // while Fast-DDS joins those threads).
  std::mutex graph_listeners_mutex_;
  Notifier graph_notifier_;
  std::set<Entity *> graph_entities_;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__PARTICIPANT_IMPL_HPP_
