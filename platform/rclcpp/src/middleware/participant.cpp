#include "participant_impl.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/config.h>

#include "rcutils/logging_macros.h"

#include "graph_announcer.hpp"
#include "graph_listener.hpp"
#include "node_impl.hpp"
#include "qos.hpp"

namespace rclcpp
{
namespace middleware
{

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

GuidBytes guid_to_bytes(const frtps::GUID_t & guid)
{
  GuidBytes bytes{};
  std::copy(guid.guidPrefix.value, guid.guidPrefix.value + 12, bytes.begin());
  std::copy(guid.entityId.value, guid.entityId.value + 4, bytes.begin() + 12);
  return bytes;
}

frtps::GUID_t guid_from_bytes(const GuidBytes & bytes)
{
  frtps::GUID_t guid;
  std::copy(bytes.begin(), bytes.begin() + 12, guid.guidPrefix.value);
  std::copy(bytes.begin() + 12, bytes.end(), guid.entityId.value);
  return guid;
}

namespace
{

GuidPrefixBytes prefix_of(const frtps::GUID_t & guid)
{
  GuidPrefixBytes prefix{};
  std::copy(guid.guidPrefix.value, guid.guidPrefix.value + 12, prefix.begin());
  return prefix;
}

}  // namespace

constexpr uint32_t kParticipantsPerDomainAndHost = 120;

bool shared_memory_transport_is_safe()
{
  // Until 2.12.1 a shared-memory listener that meets a buffer whose segment is gone (its
  // owner's participant was deleted, or crashed and was cleaned up by a peer, before the
  // listener got to the buffer) retries that same buffer for ever: the listener thread spins
  // on one core and nothing behind it in that port is delivered again. A port is shared by
  // all of a participant's readers, and the discovery port by every participant of the
  // domain, so one short-lived process leaving while the others are busy silences discovery
  // or the replies of a long-lived server for good. That is routine when tens of processes
  // start and end together.
  constexpr int version =
    FASTRTPS_VERSION_MAJOR * 10000 + FASTRTPS_VERSION_MINOR * 100 + FASTRTPS_VERSION_MICRO;
  return version >= 21201;
}

void configure_transports(fdds::TransportConfigQos & transport, bool localhost_only)
{
  const bool shared_memory = shared_memory_transport_is_safe();
  if (localhost_only) {
    // Nothing may leave the machine: loopback UDP, no builtin transports (they would send
    // discovery multicast out of every interface), and shared memory where it is safe.
    transport.use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    transport.user_transports.push_back(udp);
    if (shared_memory) {
      transport.user_transports.push_back(
        std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    }
    return;
  }
  // The builtin set is UDPv4 plus shared memory. Where shared memory is unsafe, the same
  // UDPv4 transport alone; transports that a user's XML profile chose are left as they are.
  if (!shared_memory && transport.use_builtin_transports && transport.user_transports.empty()) {
    transport.use_builtin_transports = false;
    transport.user_transports.push_back(
      std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>());
  }
}

class ParticipantImpl::Listener : public fdds::DomainParticipantListener
{
public:
  explicit Listener(ParticipantImpl * owner)
  : owner_(owner) {}

  void on_participant_discovery(
    fdds::DomainParticipant *, frtps::ParticipantDiscoveryInfo && info) override
  {
    if (info.status == frtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT ||
      info.status == frtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
    {
      owner_->on_participant_removed(prefix_of(info.info.m_guid));
    }
  }

  void on_subscriber_discovery(
    fdds::DomainParticipant *, frtps::ReaderDiscoveryInfo && info) override
  {
    const GuidBytes guid = guid_to_bytes(info.info.guid());
    if (info.status == frtps::ReaderDiscoveryInfo::REMOVED_READER) {
      owner_->on_endpoint_removed(guid);
    } else {
      owner_->on_endpoint_discovered(
        guid, EndpointInfo{info.info.topicName().to_string(), info.info.typeName().to_string(),
          EndpointKind::reader, endpoint_qos(info.info.m_qos)});
    }
  }

  void on_publisher_discovery(
    fdds::DomainParticipant *, frtps::WriterDiscoveryInfo && info) override
  {
    const GuidBytes guid = guid_to_bytes(info.info.guid());
    if (info.status == frtps::WriterDiscoveryInfo::REMOVED_WRITER) {
      owner_->on_endpoint_removed(guid);
    } else {
      owner_->on_endpoint_discovered(
        guid, EndpointInfo{info.info.topicName().to_string(), info.info.typeName().to_string(),
          EndpointKind::writer, endpoint_qos(info.info.m_qos)});
    }
  }

private:
  ParticipantImpl * owner_;
};

ParticipantImpl::ParticipantImpl(const ParticipantOptions & options)
: factory_(fdds::DomainParticipantFactory::get_shared_instance()),
  listener_(std::make_unique<Listener>(this))
{
  if (!factory_) {
    throw std::runtime_error("Fast-DDS participant factory is not available");
  }
  // Users' XML profiles (FASTRTPS_DEFAULT_PROFILES_FILE) must be in before the defaults
  // are read.
  factory_->load_profiles();
  fdds::DomainParticipantQos qos = factory_->get_default_participant_qos();

  qos.name(options.enclave.c_str());
  const std::string user_data = "enclave=" + options.enclave + ";";
  std::vector<eprosima::fastrtps::rtps::octet> user_data_bytes(user_data.begin(), user_data.end());
  user_data_bytes.push_back('\0');
  qos.user_data().data_vec(user_data_bytes);

  qos.wire_protocol().builtin.readerHistoryMemoryPolicy =
    frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.wire_protocol().builtin.writerHistoryMemoryPolicy =
    frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;

  configure_transports(qos.transport(), options.localhost_only);
  // Every process's first participant asks for participant id 0; when its unicast ports are
  // taken, Fast-DDS tries the next pair, only 100 times by default. The 101st participant
  // of a domain on one host then gets no unicast port at all and stays deaf to the rest of
  // discovery for good, with no error. ROS 2 allows 120 per domain and host (the ports of
  // 120 fill the domain's range without reaching the next one's).
  qos.wire_protocol().builtin.mutation_tries =
    std::max<uint32_t>(qos.wire_protocol().builtin.mutation_tries, kParticipantsPerDomainAndHost);

  participant_ = factory_->create_participant(
    static_cast<fdds::DomainId_t>(options.domain_id), qos, listener_.get(),
    fdds::StatusMask::none());
  if (participant_ == nullptr) {
    throw std::runtime_error(
            "failed to create the DDS participant on domain " + std::to_string(options.domain_id));
  }
  guid_ = guid_to_bytes(participant_->guid());
  publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  if (publisher_ == nullptr || subscriber_ == nullptr) {
    participant_->delete_contained_entities();
    factory_->delete_participant(participant_);
    participant_ = nullptr;
    throw std::runtime_error("failed to create the DDS publisher and subscriber");
  }
  alive_ = true;
  try {
    announcer_ = std::make_unique<GraphAnnouncer>(participant_, publisher_);
    GuidPrefixBytes own{};
    std::copy(guid_.begin(), guid_.begin() + own.size(), own.begin());
    graph_listener_ = std::make_unique<GraphListener>(
      subscriber_, announcer_->topic(), own, remote_nodes_, [this]() {notify_graph_change();});
  } catch (...) {
    destroy_locked();
    throw;
  }
}

ParticipantImpl::~ParticipantImpl()
{
  shutdown();
}

std::shared_ptr<Node> ParticipantImpl::create_node(
  const std::string & name, const std::string & namespace_)
{
  return std::make_shared<NodeImpl>(shared_from_this(), name, namespace_);
}

void ParticipantImpl::shutdown()
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!alive_) {
    return;
  }
  {
    std::lock_guard<std::mutex> graph_lock(graph_listeners_mutex_);
    graph_entities_.clear();
    graph_notifier_ = nullptr;
  }
  // Entities release their endpoints (and their listeners go quiet) before the participant
  // takes everything else down with it.
  std::set<Entity *> entities;
  entities.swap(entities_);
  for (Entity * entity : entities) {
    entity->release();
  }
  destroy_locked();
}

void ParticipantImpl::destroy_locked()
{
  graph_listener_.reset();
  announcer_.reset();
  alive_ = false;
  topics_.clear();
  types_.clear();
  if (participant_ != nullptr) {
    // This is what removes the shared-memory segments of this process.
    participant_->delete_contained_entities();
    factory_->delete_participant(participant_);
    participant_ = nullptr;
    publisher_ = nullptr;
    subscriber_ = nullptr;
  }
}

void ParticipantImpl::set_graph_notifier(Notifier on_graph_change)
{
  std::lock_guard<std::mutex> lock(graph_listeners_mutex_);
  graph_notifier_ = std::move(on_graph_change);
}

bool ParticipantImpl::alive() const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return alive_;
}

GuidBytes ParticipantImpl::guid() const
{
  return guid_;
}

fdds::Topic * ParticipantImpl::acquire_topic(
  const std::string & dds_topic, const message_type_support_callbacks_t * callbacks)
{
  const std::string type_name = dds_type_name(*callbacks);
  auto existing = topics_.find(dds_topic);
  if (existing != topics_.end()) {
    if (existing->second.topic->get_type_name() != type_name) {
      throw std::runtime_error(
              "topic '" + dds_topic + "' is already in use with type '" +
              existing->second.topic->get_type_name() + "', not '" + type_name + "'");
    }
    ++existing->second.users;
    return existing->second.topic;
  }
  if (types_.find(type_name) == types_.end()) {
    fdds::TypeSupport type(new MessageType(callbacks));
    if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      throw std::runtime_error("failed to register type '" + type_name + "'");
    }
    types_.emplace(type_name, type);
  }
  fdds::Topic * topic = participant_->create_topic(dds_topic, type_name, fdds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) {
    throw std::runtime_error("failed to create topic '" + dds_topic + "'");
  }
  topics_.emplace(dds_topic, TopicEntry{topic, 1});
  return topic;
}

void ParticipantImpl::release_topic(fdds::Topic * topic)
{
  for (auto it = topics_.begin(); it != topics_.end(); ++it) {
    if (it->second.topic == topic) {
      if (--it->second.users == 0) {
        participant_->delete_topic(topic);
        topics_.erase(it);
      }
      return;
    }
  }
}

fdds::DataWriterQos ParticipantImpl::default_writer_qos() const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return publisher_ != nullptr ? publisher_->get_default_datawriter_qos() :
         fdds::DataWriterQos();
}

fdds::DataReaderQos ParticipantImpl::default_reader_qos() const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return subscriber_ != nullptr ? subscriber_->get_default_datareader_qos() :
         fdds::DataReaderQos();
}

WriterEndpoint ParticipantImpl::create_writer(
  const std::string & dds_topic, const message_type_support_callbacks_t * callbacks,
  const fdds::DataWriterQos & qos, fdds::DataWriterListener * listener)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!alive_) {
    throw std::runtime_error("the middleware participant has been shut down");
  }
  WriterEndpoint endpoint;
  endpoint.dds_topic = dds_topic;
  endpoint.topic = acquire_topic(dds_topic, callbacks);
  endpoint.writer = publisher_->create_datawriter(
    endpoint.topic, qos, listener, fdds::StatusMask::all());
  if (endpoint.writer == nullptr) {
    release_topic(endpoint.topic);
    throw std::runtime_error("failed to create a DDS writer on '" + dds_topic + "'");
  }
  if (graph_.add(
      guid_to_bytes(endpoint.writer->guid()),
      EndpointInfo{dds_topic, dds_type_name(*callbacks), EndpointKind::writer, endpoint_qos(qos)}))
  {
    notify_graph_change();
  }
  return endpoint;
}

ReaderEndpoint ParticipantImpl::create_reader(
  const std::string & dds_topic, const message_type_support_callbacks_t * callbacks,
  const fdds::DataReaderQos & qos, fdds::DataReaderListener * listener)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!alive_) {
    throw std::runtime_error("the middleware participant has been shut down");
  }
  ReaderEndpoint endpoint;
  endpoint.dds_topic = dds_topic;
  endpoint.topic = acquire_topic(dds_topic, callbacks);
  endpoint.reader = subscriber_->create_datareader(
    endpoint.topic, qos, listener, fdds::StatusMask::all());
  if (endpoint.reader == nullptr) {
    release_topic(endpoint.topic);
    throw std::runtime_error("failed to create a DDS reader on '" + dds_topic + "'");
  }
  if (graph_.add(
      guid_to_bytes(endpoint.reader->guid()),
      EndpointInfo{dds_topic, dds_type_name(*callbacks), EndpointKind::reader, endpoint_qos(qos)}))
  {
    notify_graph_change();
  }
  return endpoint;
}

void ParticipantImpl::delete_writer(WriterEndpoint & endpoint)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (endpoint.writer == nullptr) {
    return;
  }
  if (alive_) {
    const GuidBytes guid = guid_to_bytes(endpoint.writer->guid());
    endpoint.writer->set_listener(nullptr);
    publisher_->delete_datawriter(endpoint.writer);
    release_topic(endpoint.topic);
    if (graph_.remove(guid)) {
      notify_graph_change();
    }
  }
  endpoint.writer = nullptr;
  endpoint.topic = nullptr;
}

void ParticipantImpl::delete_reader(ReaderEndpoint & endpoint)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (endpoint.reader == nullptr) {
    return;
  }
  if (alive_) {
    const GuidBytes guid = guid_to_bytes(endpoint.reader->guid());
    endpoint.reader->set_listener(nullptr);
    subscriber_->delete_datareader(endpoint.reader);
    release_topic(endpoint.topic);
    if (graph_.remove(guid)) {
      notify_graph_change();
    }
  }
  endpoint.reader = nullptr;
  endpoint.topic = nullptr;
}

void ParticipantImpl::register_entity(Entity * entity)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  entities_.insert(entity);
  std::lock_guard<std::mutex> graph_lock(graph_listeners_mutex_);
  graph_entities_.insert(entity);
}

void ParticipantImpl::unregister_entity(Entity * entity)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  {
    std::lock_guard<std::mutex> graph_lock(graph_listeners_mutex_);
    graph_entities_.erase(entity);
  }
  if (entities_.erase(entity) > 0) {
    entity->release();
  }
}

size_t ParticipantImpl::add_node(const std::string & name, const std::string & namespace_)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const size_t id = next_node_id_++;
  nodes_.emplace(id, NodeRecord{name, namespace_, {}, {}});
  announce_locked();
  return id;
}

void ParticipantImpl::remove_node(size_t node_id)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (nodes_.erase(node_id) > 0) {
    announce_locked();
  }
}

void ParticipantImpl::add_node_endpoint(size_t node_id, const GuidBytes & guid, EndpointKind kind)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto node = nodes_.find(node_id);
  if (node == nodes_.end()) {
    return;
  }
  (kind == EndpointKind::reader ? node->second.readers : node->second.writers).push_back(guid);
  announce_locked();
}

void ParticipantImpl::remove_node_endpoint(size_t node_id, const GuidBytes & guid)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto node = nodes_.find(node_id);
  if (node == nodes_.end()) {
    return;
  }
  for (auto * list : {&node->second.readers, &node->second.writers}) {
    list->erase(std::remove(list->begin(), list->end(), guid), list->end());
  }
  announce_locked();
}

void ParticipantImpl::announce_locked()
{
  if (alive_ && announcer_) {
    announcer_->announce(guid_, nodes_);
  }
}

void ParticipantImpl::on_endpoint_discovered(const GuidBytes & guid, const EndpointInfo & info)
{
  if (graph_.add(guid, info)) {
    notify_graph_change();
  }
}

void ParticipantImpl::on_endpoint_removed(const GuidBytes & guid)
{
  if (graph_.remove(guid)) {
    notify_graph_change();
  }
}

void ParticipantImpl::on_participant_removed(const GuidPrefixBytes & prefix)
{
  const bool endpoints_gone = graph_.remove_participant(prefix);
  const bool nodes_gone = remote_nodes_.forget(prefix);
  if (endpoints_gone || nodes_gone) {
    notify_graph_change();
  }
}

std::vector<GraphNode> ParticipantImpl::graph_nodes() const
{
  std::vector<GraphNode> nodes;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto & entry : nodes_) {
      nodes.push_back(GraphNode{entry.second.name, entry.second.namespace_});
    }
  }
  for (const NodeRecord & record : remote_nodes_.all()) {
    nodes.push_back(GraphNode{record.name, record.namespace_});
  }
  return nodes;
}

std::vector<GraphEndpoint> ParticipantImpl::graph_endpoints() const
{
  std::vector<NodeRecord> owners;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto & entry : nodes_) {
      owners.push_back(entry.second);
    }
  }
  const std::vector<NodeRecord> remote = remote_nodes_.all();
  owners.insert(owners.end(), remote.begin(), remote.end());

  std::map<GuidBytes, const NodeRecord *> owner_of;
  for (const NodeRecord & owner : owners) {
    for (const auto * list : {&owner.readers, &owner.writers}) {
      for (const GuidBytes & guid : *list) {
        owner_of.emplace(guid, &owner);
      }
    }
  }

  std::vector<GraphEndpoint> endpoints;
  for (const auto & entry : graph_.snapshot()) {
    GraphEndpoint endpoint;
    endpoint.dds_topic = entry.second.topic;
    endpoint.dds_type = entry.second.type;
    endpoint.is_writer = entry.second.kind == EndpointKind::writer;
    endpoint.guid = entry.first;
    endpoint.qos = entry.second.qos;
    auto owner = owner_of.find(entry.first);
    if (owner != owner_of.end()) {
      endpoint.node_name = owner->second->name;
      endpoint.node_namespace = owner->second->namespace_;
    }
    endpoints.push_back(std::move(endpoint));
  }
  return endpoints;
}

void ParticipantImpl::notify_graph_change()
{
  std::lock_guard<std::mutex> lock(graph_listeners_mutex_);
  for (Entity * entity : graph_entities_) {
    entity->on_graph_change();
  }
  if (graph_notifier_) {
    graph_notifier_();
  }
}

std::shared_ptr<Participant> create_participant(const ParticipantOptions & options)
{
  return std::make_shared<ParticipantImpl>(options);
}

}  // namespace middleware
}  // namespace rclcpp
