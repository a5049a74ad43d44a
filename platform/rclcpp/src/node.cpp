#include "rclcpp/node.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/expand_topic_or_service_name.hpp"
#include "signal_handler.hpp"

namespace rclcpp
{

namespace detail
{

void throw_rcl_error(const std::string & prefix, const std::string & message)
{
  throw exceptions::RCLError(
          exceptions::RCLErrorBase(
            static_cast<int>(exceptions::RetCode::error), message, __FILE__, __LINE__),
          prefix);
}

middleware::QosSettings to_middleware_qos(const rmw_qos_profile_t & profile)
{
  middleware::QosSettings settings;
  settings.history = profile.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL ?
    middleware::HistoryPolicy::keep_all : middleware::HistoryPolicy::keep_last;
  // Keeping the last zero samples stores nothing; the middleware default of one is meant.
  settings.depth = profile.depth == 0 ? 1 : profile.depth;
  settings.reliability = profile.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT ?
    middleware::ReliabilityPolicy::best_effort : middleware::ReliabilityPolicy::reliable;
  settings.durability = profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL ?
    middleware::DurabilityPolicy::transient_local : middleware::DurabilityPolicy::volatile_;
  const rmw_time_t infinite = RMW_DURATION_INFINITE;
  if (profile.lifespan.sec != infinite.sec || profile.lifespan.nsec != infinite.nsec) {
    settings.lifespan_sec = profile.lifespan.sec;
    settings.lifespan_nanosec = static_cast<uint32_t>(std::min<uint64_t>(
        profile.lifespan.nsec, 999999999));
  }
  return settings;
}

NodeCore::NodeCore(
  Context::SharedPtr context, const std::string & node_name,
  const std::string & node_namespace, const std::vector<std::string> & arguments,
  bool use_global_arguments)
: context_(context ? std::move(context) : contexts::get_global_default_context()),
  events_(std::make_shared<NodeEvents>())
{
  if (!context_->is_valid() && !shut_down_by_signal(*context_)) {
    throw_rcl_error(
      "failed to initialize rcl node",
      "the context is not valid: rclcpp::init() was not called or the context was shut down");
  }
  if (!arguments.empty()) {
    local_arguments_ = parse_arguments(arguments);
    refuse_unknown_ros_arguments(*local_arguments_);
  }
  if (use_global_arguments) {
    global_arguments_ = context_->get_global_arguments();
  }
  const ParsedArguments * local = local_arguments_ ? &*local_arguments_ : nullptr;
  const ParsedArguments * global = global_arguments_ ? &*global_arguments_ : nullptr;

  if (auto problem = validate_node_name(node_name)) {
    throw exceptions::InvalidNodeNameError(
            node_name.c_str(), problem->reason.c_str(), problem->invalid_index);
  }
  const std::string normalized_namespace = normalize_namespace(node_namespace);
  if (auto problem = validate_namespace(normalized_namespace)) {
    throw exceptions::InvalidNamespaceError(
            normalized_namespace.c_str(), problem->reason.c_str(), problem->invalid_index);
  }
  // Node rules match the name the code gave; replacements were validated when parsed.
  name_ = remapped_node_name(local, global, node_name).value_or(node_name);
  namespace_ = remapped_namespace(local, global, node_name).value_or(normalized_namespace);
  fully_qualified_name_ = fully_qualified_node_name(name_, namespace_);
  logger_name_ = node_logger_name(name_, namespace_);

  context_->register_wait_signal(events_->own_shared());
  // A signal may shut the context down at any point of this; the node then stays without
  // a middleware node, and so do the entities created on it.
  std::shared_ptr<middleware::Participant> participant;
  try {
    participant = context_->get_participant();
  } catch (const std::runtime_error &) {
    if (shut_down_by_signal(*context_)) {
      return;
    }
    throw;
  }
  auto lock = context_->lock_middleware();
  if (!context_->is_valid()) {
    if (shut_down_by_signal(*context_)) {
      return;
    }
    throw_rcl_error("failed to initialize rcl node", "the context was shut down meanwhile");
  }
  middleware_node_ = participant->create_node(name_, namespace_);
}

NodeCore::~NodeCore() = default;

bool NodeCore::wait_until_ready(
  const std::function<bool()> & ready, std::chrono::nanoseconds timeout,
  std::chrono::nanoseconds slice)
{
  const auto start = std::chrono::steady_clock::now();
  if (ready()) {
    return true;
  }
  if (timeout == std::chrono::nanoseconds::zero()) {
    return false;
  }
  WaitSignal & signal = events_->own();
  while (true) {
    const uint64_t seen = signal.generation();
    if (!context_->is_valid()) {
      return false;
    }
    if (ready()) {
      return true;
    }
    auto wait = slice;
    if (timeout > std::chrono::nanoseconds::zero()) {
      const auto left = timeout - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::nanoseconds::zero()) {
        return false;
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    signal.wait_until(seen, std::chrono::steady_clock::now() + wait);
  }
}

std::string NodeCore::expand_name(const std::string & name, bool is_service) const
{
  return expand_topic_or_service_name(name, name_, namespace_, is_service);
}

std::string NodeCore::resolve_name(const std::string & name, bool is_service) const
{
  const std::string expanded = expand_name(name, is_service);
  const std::string remapped = remap_name(
    local_arguments_ ? &*local_arguments_ : nullptr,
    global_arguments_ ? &*global_arguments_ : nullptr, expanded, is_service, name_, namespace_);
  if (remapped != expanded) {
    if (auto problem = validate_full_topic_name(remapped)) {
      if (is_service) {
        throw exceptions::InvalidServiceNameError(
                remapped.c_str(), problem->reason.c_str(), problem->invalid_index);
      }
      throw exceptions::InvalidTopicNameError(
              remapped.c_str(), problem->reason.c_str(), problem->invalid_index);
    }
  }
  return remapped;
}

middleware::Notifier NodeCore::notifier() const
{
  std::shared_ptr<NodeEvents> events = events_;
  return [events] {events->notify();};
}

middleware::Node & NodeCore::middleware_node()
{
  if (!context_->is_valid()) {
    throw_rcl_error("failed to create entity", "the node's context is shut down");
  }
  if (!middleware_node_) {
    throw_rcl_error("failed to create entity", "the node was created after a signal");
  }
  return *middleware_node_;
}

void NodeCore::add_entity(EntityKind kind, std::weak_ptr<ExecutableEntity> entity)
{
  {
    std::lock_guard<std::mutex> lock(entities_mutex_);
    EntityList & list = entities_[static_cast<size_t>(kind)];
    for (auto it = list.begin(); it != list.end(); ) {
      it = it->expired() ? list.erase(it) : it + 1;
    }
    list.push_back(std::move(entity));
  }
  // An executor waiting right now must see the new entity.
  events_->notify();
}

void NodeCore::collect_entities(EntityList (&lists)[entity_kind_count])
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  for (size_t kind = 0; kind < entity_kind_count; ++kind) {
    for (const auto & entity : entities_[kind]) {
      if (!entity.expired()) {
        lists[kind].push_back(entity);
      }
    }
  }
}

}  // namespace detail

NodeOptions::NodeOptions()
: context_(contexts::get_global_default_context())
{
}

Node::Node(const std::string & node_name, const NodeOptions & options)
: Node(node_name, "", options)
{
}

Node::Node(
  const std::string & node_name, const std::string & namespace_, const NodeOptions & options)
: options_(options),
  core_(std::make_shared<detail::NodeCore>(
      options.context(), node_name, namespace_, options.arguments(),
      options.use_global_arguments()))
{
  set_up_rosout();
  set_up_parameters();
}

Node::~Node() = default;

const char * Node::get_name() const
{
  return core_->name().c_str();
}

const char * Node::get_namespace() const
{
  return core_->node_namespace().c_str();
}

const char * Node::get_fully_qualified_name() const
{
  return core_->fully_qualified_name().c_str();
}

rclcpp::Logger Node::get_logger() const
{
  return rclcpp::get_logger(core_->logger_name());
}

const NodeOptions & Node::get_node_options() const
{
  return options_;
}

CallbackGroup::SharedPtr Node::create_callback_group(
  CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  return std::make_shared<CallbackGroup>(group_type, automatically_add_to_executor_with_node);
}

size_t Node::count_publishers(const std::string & topic_name) const
{
  const std::string name = core_->expand_name(topic_name, false);
  auto lock = core_->context()->lock_middleware();
  if (!core_->context()->is_valid()) {
    return 0;
  }
  return core_->middleware_node().count_publishers(name);
}

size_t Node::count_subscribers(const std::string & topic_name) const
{
  const std::string name = core_->expand_name(topic_name, false);
  auto lock = core_->context()->lock_middleware();
  if (!core_->context()->is_valid()) {
    return 0;
  }
  return core_->middleware_node().count_subscribers(name);
}

}  // namespace rclcpp
