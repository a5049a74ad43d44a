#ifndef RCLCPP__DETAIL__NODE_CORE_HPP_
#define RCLCPP__DETAIL__NODE_CORE_HPP_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/detail/middleware.hpp"
#include "rclcpp/detail/wait_signal.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace detail
{

/// For static_asserts that must only fire when a template is instantiated.
template<typename T>
struct dependent_false : std::false_type {};

/// Something an executor runs: a timer, subscription, service or client.
class ExecutableEntity
{
public:
  virtual ~ExecutableEntity() = default;

  /// Runs the entity's callback once if it has work (one message, one request, one reply,
  /// one timer period). Returns whether it ran.
  virtual bool execute_if_ready() = 0;

  /// The time at which the entity becomes ready by itself (timers only).
  virtual std::optional<std::chrono::steady_clock::time_point> next_deadline() const
  {
    return std::nullopt;
  }
};

enum class EntityKind {timer = 0, subscription = 1, service = 2, client = 3};
constexpr size_t entity_kind_count = 4;

using EntityList = std::vector<std::weak_ptr<ExecutableEntity>>;

/// The shared inner state of a node: its final names, its middleware node and its entities.
/// Entities hold it, so the middleware node outlives every entity created on it.
class NodeCore
{
public:
  /// Applies remapping, validates the names (throwing the name errors of
  /// rclcpp::exceptions) and creates the middleware node.
  NodeCore(
    Context::SharedPtr context, const std::string & node_name, const std::string & namespace_,
    const std::vector<std::string> & arguments, bool use_global_arguments);

  ~NodeCore();

  const std::string & name() const {return name_;}
  const std::string & node_namespace() const {return namespace_;}
  const std::string & fully_qualified_name() const {return fully_qualified_name_;}
  const std::string & logger_name() const {return logger_name_;}
  const Context::SharedPtr & context() const {return context_;}
  const std::shared_ptr<NodeEvents> & events() const {return events_;}

  /// Waits until ready() holds, re-checking it whenever the node's signal moves (graph
  /// changes, matches, shutdown) and at least every `slice`, which bounds how long an event
  /// that slipped past between a check and the wait can delay the answer. A negative
  /// timeout waits for ever, zero checks once; false on time-out or once the context is
  /// shut down.
  bool wait_until_ready(
    const std::function<bool()> & ready, std::chrono::nanoseconds timeout,
    std::chrono::nanoseconds slice);

  /// The node's own arguments and the context's, each null when not in use.
  const ParsedArguments * local_arguments() const
  {
    return local_arguments_ ? &*local_arguments_ : nullptr;
  }
  const ParsedArguments * global_arguments() const
  {
    return global_arguments_ ? &*global_arguments_ : nullptr;
  }

  /// Expands, remaps and validates a topic or service name of this node. Throws
  /// InvalidTopicNameError / InvalidServiceNameError.
  std::string resolve_name(const std::string & name, bool is_service) const;

  /// Expands and validates without remapping (graph queries).
  std::string expand_name(const std::string & name, bool is_service) const;

  /// The callback that middleware entities of this node signal through.
  middleware::Notifier notifier() const;

  /// The middleware node; throws std::runtime_error when the context is shut down.
  middleware::Node & middleware_node();

  /// True for a node made on a context that a signal had shut down: it has no middleware
  /// node, and the entities created on it do nothing.
  bool is_inert() const {return !middleware_node_;}

  void add_entity(EntityKind kind, std::weak_ptr<ExecutableEntity> entity);

  /// Appends the live entities of each kind, in creation order.
  void collect_entities(EntityList (&lists)[entity_kind_count]);

  NodeCore(const NodeCore &) = delete;
  NodeCore & operator=(const NodeCore &) = delete;

private:
  Context::SharedPtr context_;
  std::string name_;
  std::string namespace_;
  std::string fully_qualified_name_;
  std::string logger_name_;
  std::optional<ParsedArguments> local_arguments_;
  std::optional<ParsedArguments> global_arguments_;
  std::shared_ptr<NodeEvents> events_;
  std::shared_ptr<middleware::Node> middleware_node_;

  std::mutex entities_mutex_;
  EntityList entities_[entity_kind_count];
};

/// The middleware's image of a QoS.
middleware::QosSettings to_middleware_qos(const rmw_qos_profile_t & profile);

/// Throws rclcpp::exceptions::RCLError with the given prefix and message.
[[noreturn]] void throw_rcl_error(const std::string & prefix, const std::string & message);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__NODE_CORE_HPP_
