#include "node_impl.hpp"

#include <utility>

#include "names.hpp"
#include "type_support.hpp"

namespace rclcpp
{
namespace middleware
{

NodeImpl::NodeImpl(
  std::shared_ptr<ParticipantImpl> participant, const std::string & name,
  const std::string & namespace_)
: participant_(std::move(participant)),
  id_(participant_->add_node(name, namespace_))
{
}

NodeImpl::~NodeImpl()
{
  participant_->remove_node(id_);
}

std::unique_ptr<Publisher> NodeImpl::create_publisher(
  const rosidl_message_type_support_t * type_support, const std::string & topic,
  const QosSettings & qos, Notifier on_event)
{
  return make_publisher(
    shared_from_this(), resolve_message_callbacks(type_support), topic_name_to_dds(topic), qos,
    std::move(on_event));
}

std::unique_ptr<Subscription> NodeImpl::create_subscription(
  const rosidl_message_type_support_t * type_support, const std::string & topic,
  const QosSettings & qos, Notifier on_event)
{
  return make_subscription(
    shared_from_this(), resolve_message_callbacks(type_support), topic_name_to_dds(topic), qos,
    std::move(on_event));
}

std::unique_ptr<ServiceServer> NodeImpl::create_service(
  const rosidl_service_type_support_t * type_support, const std::string & service,
  const QosSettings & qos, Notifier on_event)
{
  return make_service_server(
    shared_from_this(), resolve_service_callbacks(type_support), service, qos,
    std::move(on_event));
}

std::unique_ptr<ServiceClient> NodeImpl::create_client(
  const rosidl_service_type_support_t * type_support, const std::string & service,
  const QosSettings & qos, Notifier on_event)
{
  return make_service_client(
    shared_from_this(), resolve_service_callbacks(type_support), service, qos,
    std::move(on_event));
}

size_t NodeImpl::count_publishers(const std::string & topic) const
{
  return participant_->graph().count(topic_name_to_dds(topic), EndpointKind::writer);
}

size_t NodeImpl::count_subscribers(const std::string & topic) const
{
  return participant_->graph().count(topic_name_to_dds(topic), EndpointKind::reader);
}

std::vector<GraphNode> NodeImpl::graph_nodes() const
{
  return participant_->graph_nodes();
}

std::vector<GraphEndpoint> NodeImpl::graph_endpoints() const
{
  return participant_->graph_endpoints();
}

}  // namespace middleware
}  // namespace rclcpp
