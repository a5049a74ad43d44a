#ifndef RCLCPP__MIDDLEWARE__NODE_IMPL_HPP_
#define RCLCPP__MIDDLEWARE__NODE_IMPL_HPP_

#include <memory>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

#include "participant_impl.hpp"

namespace rclcpp
{
namespace middleware
{

class NodeImpl : public Node, public std::enable_shared_from_this<NodeImpl>
{
public:
  NodeImpl(
    std::shared_ptr<ParticipantImpl> participant, const std::string & name,
    const std::string & namespace_);
  ~NodeImpl() override;

  std::unique_ptr<Publisher> create_publisher(
    const rosidl_message_type_support_t * type_support, const std::string & topic,
    const QosSettings & qos, Notifier on_event) override;
  std::unique_ptr<Subscription> create_subscription(
    const rosidl_message_type_support_t * type_support, const std::string & topic,
    const QosSettings & qos, Notifier on_event) override;
  std::unique_ptr<ServiceServer> create_service(
    const rosidl_service_type_support_t * type_support, const std::string & service,
    const QosSettings & qos, Notifier on_event) override;
  std::unique_ptr<ServiceClient> create_client(
    const rosidl_service_type_support_t * type_support, const std::string & service,
    const QosSettings & qos, Notifier on_event) override;

  size_t count_publishers(const std::string & topic) const override;
  size_t count_subscribers(const std::string & topic) const override;
  std::vector<GraphNode> graph_nodes() const override;
  std::vector<GraphEndpoint> graph_endpoints() const override;

  ParticipantImpl & participant() const {return *participant_;}
  size_t id() const {return id_;}

private:
  std::shared_ptr<ParticipantImpl> participant_;
  size_t id_;
};

// Entity factories (endpoints.cpp, services.cpp). The entity keeps the node alive.
std::unique_ptr<Publisher> make_publisher(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, Notifier on_event);
std::unique_ptr<Subscription> make_subscription(
  std::shared_ptr<NodeImpl> node, const message_type_support_callbacks_t * callbacks,
  const std::string & dds_topic, const QosSettings & qos, Notifier on_event);
std::unique_ptr<ServiceServer> make_service_server(
  std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
  const std::string & service, const QosSettings & qos, Notifier on_event);
std::unique_ptr<ServiceClient> make_service_client(
  std::shared_ptr<NodeImpl> node, const service_type_support_callbacks_t * callbacks,
  const std::string & service, const QosSettings & qos, Notifier on_event);

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__NODE_IMPL_HPP_
