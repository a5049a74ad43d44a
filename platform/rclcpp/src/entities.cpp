#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "rclcpp/client.hpp"
#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/schedule.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/timer.hpp"
#include "signal_handler.hpp"

namespace rclcpp
{

namespace
{

std::chrono::nanoseconds steady_now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch());
}

// Called with the middleware lock held, so that a shutdown cannot come in between.
// An entity made after a signal ended the session has no middleware handle and does
// nothing: the program runs on to its normal end (spin returns at once, destructors run)
// as it would have, had the signal come a moment later. Any other shut-down context is
// an error of the caller.
bool created_inert(const detail::NodeCore & node, const char * what)
{
  if (node.context()->is_valid() && !node.is_inert()) {
    return false;
  }
  if (detail::shut_down_by_signal(*node.context())) {
    return true;
  }
  detail::throw_rcl_error(
    std::string("failed to create ") + what,
    node.is_inert() ? "the node was created after a signal" : "the node's context is shut down");
}

}  // namespace

// ----------------------------------------------------------------------------- publisher

PublisherBase::PublisherBase(
  std::shared_ptr<detail::NodeCore> node, const rosidl_message_type_support_t * type_support,
  const std::string & topic_name, const rclcpp::QoS & qos)
: node_(std::move(node)), topic_name_(node_->resolve_name(topic_name, false)), qos_(qos)
{
  auto lock = node_->context()->lock_middleware();
  if (created_inert(*node_, "publisher")) {
    return;
  }
  handle_ = node_->middleware_node().create_publisher(
    type_support, topic_name_, detail::to_middleware_qos(qos_.get_rmw_qos_profile()),
    node_->notifier());
}

PublisherBase::~PublisherBase()
{
  auto lock = node_->context()->lock_middleware();
  handle_.reset();
}

const char * PublisherBase::get_topic_name() const
{
  return topic_name_.c_str();
}

size_t PublisherBase::get_queue_size() const
{
  return qos_.depth();
}

size_t PublisherBase::get_subscription_count() const
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return 0;
  }
  return handle_->matched_count();
}

rclcpp::QoS PublisherBase::get_actual_qos() const
{
  return qos_;
}

void PublisherBase::publish_type_erased(const void * message)
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return;
  }
  handle_->publish(message);
}

void PublisherBase::publish_serialized_type_erased(const uint8_t * data, size_t length)
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return;
  }
  handle_->publish_serialized(data, length);
}

bool PublisherBase::wait_for_all_acked_nanoseconds(std::chrono::nanoseconds timeout) const
{
  // Waited in slices so that a shutdown from another thread never waits for the acks.
  constexpr std::chrono::nanoseconds slice = std::chrono::milliseconds(100);
  const bool forever = timeout < std::chrono::nanoseconds::zero();
  const auto deadline =
    detail::deadline_after(std::chrono::steady_clock::now(), forever ? slice : timeout);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    const auto left = forever ? slice : std::min<std::chrono::nanoseconds>(deadline - now, slice);
    auto lock = node_->context()->lock_middleware();
    if (!handle_ || !node_->context()->is_valid()) {
      return false;
    }
    if (handle_->wait_for_acknowledgments(std::max<int64_t>(left.count(), 0))) {
      return true;
    }
    if (!forever && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

// -------------------------------------------------------------------------- subscription

SubscriptionBase::SubscriptionBase(
  std::shared_ptr<detail::NodeCore> node, const rosidl_message_type_support_t * type_support,
  const std::string & topic_name, const rclcpp::QoS & qos)
: node_(std::move(node)), topic_name_(node_->resolve_name(topic_name, false)), qos_(qos)
{
  auto lock = node_->context()->lock_middleware();
  if (created_inert(*node_, "subscription")) {
    return;
  }
  handle_ = node_->middleware_node().create_subscription(
    type_support, topic_name_, detail::to_middleware_qos(qos_.get_rmw_qos_profile()),
    node_->notifier());
}

SubscriptionBase::~SubscriptionBase()
{
  auto lock = node_->context()->lock_middleware();
  handle_.reset();
}

const char * SubscriptionBase::get_topic_name() const
{
  return topic_name_.c_str();
}

size_t SubscriptionBase::get_publisher_count() const
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return 0;
  }
  return handle_->matched_count();
}

rclcpp::QoS SubscriptionBase::get_actual_qos() const
{
  return qos_;
}

bool SubscriptionBase::execute_if_ready()
{
  {
    auto lock = node_->context()->lock_middleware();
    if (!handle_ || !node_->context()->is_valid() || !handle_->take(message_buffer())) {
      return false;
    }
  }
  // The middleware lock is released before user code runs: the callback may publish.
  deliver();
  return true;
}

bool SubscriptionBase::take_serialized_type_erased(std::vector<uint8_t> & payload)
{
  auto lock = node_->context()->lock_middleware();
  return handle_ && node_->context()->is_valid() && handle_->take_serialized(payload);
}

// ------------------------------------------------------------------------------- service

namespace
{

rmw_request_id_t to_rmw(const middleware::RequestId & id)
{
  rmw_request_id_t out{};
  std::memcpy(out.writer_guid, id.writer_guid.data(), sizeof(out.writer_guid));
  out.sequence_number = id.sequence_number;
  return out;
}

middleware::RequestId from_rmw(const rmw_request_id_t & id)
{
  middleware::RequestId out;
  std::memcpy(out.writer_guid.data(), id.writer_guid, out.writer_guid.size());
  out.sequence_number = id.sequence_number;
  return out;
}

}  // namespace

ServiceBase::ServiceBase(
  std::shared_ptr<detail::NodeCore> node, const rosidl_service_type_support_t * type_support,
  const std::string & service_name, const rmw_qos_profile_t & qos_profile)
: node_(std::move(node)), service_name_(node_->resolve_name(service_name, true))
{
  auto lock = node_->context()->lock_middleware();
  if (created_inert(*node_, "service")) {
    return;
  }
  handle_ = node_->middleware_node().create_service(
    type_support, service_name_, detail::to_middleware_qos(qos_profile), node_->notifier());
}

ServiceBase::~ServiceBase()
{
  auto lock = node_->context()->lock_middleware();
  handle_.reset();
}

const char * ServiceBase::get_service_name() const
{
  return service_name_.c_str();
}

bool ServiceBase::execute_if_ready()
{
  middleware::RequestId id;
  {
    auto lock = node_->context()->lock_middleware();
    if (!handle_ || !node_->context()->is_valid() ||
      !handle_->take_request(request_buffer(), id))
    {
      return false;
    }
  }
  handle_request(to_rmw(id));
  return true;
}

void ServiceBase::send_response_type_erased(
  const rmw_request_id_t & request_id, const void * response)
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return;
  }
  // A false result means the client is gone or unreachable; the middleware has warned.
  handle_->send_response(from_rmw(request_id), response);
}

// -------------------------------------------------------------------------------- client

ClientBase::ClientBase(
  std::shared_ptr<detail::NodeCore> node, const rosidl_service_type_support_t * type_support,
  const std::string & service_name, const rmw_qos_profile_t & qos_profile)
: node_(std::move(node)), service_name_(node_->resolve_name(service_name, true))
{
  auto lock = node_->context()->lock_middleware();
  if (created_inert(*node_, "client")) {
    return;
  }
  handle_ = node_->middleware_node().create_client(
    type_support, service_name_, detail::to_middleware_qos(qos_profile), node_->notifier());
}

ClientBase::~ClientBase()
{
  auto lock = node_->context()->lock_middleware();
  handle_.reset();
}

const char * ClientBase::get_service_name() const
{
  return service_name_.c_str();
}

bool ClientBase::service_is_ready() const
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    return false;
  }
  return handle_->service_is_available();
}

bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
{
  // Graph changes, matches of this client and shutdown all move the node's signal.
  return node_->wait_until_ready(
    [this] {return service_is_ready();}, timeout, std::chrono::milliseconds(100));
}

int64_t ClientBase::send_request_type_erased(const void * request)
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    // The session is over: the request cannot go out, and its future never completes;
    // spinning for it returns INTERRUPTED at once.
    static std::atomic<int64_t> unsent{0};
    return --unsent;
  }
  return handle_->send_request(request);
}

int64_t ClientBase::send_serialized_request_type_erased(const uint8_t * data, size_t length)
{
  auto lock = node_->context()->lock_middleware();
  if (!handle_ || !node_->context()->is_valid()) {
    // As for typed requests: never sent, never answered.
    static std::atomic<int64_t> unsent{0};
    return --unsent;
  }
  return handle_->send_request_serialized(data, length);
}

bool ClientBase::take_serialized_response_type_erased(
  std::vector<uint8_t> & payload, int64_t & sequence_number)
{
  auto lock = node_->context()->lock_middleware();
  return handle_ && node_->context()->is_valid() &&
         handle_->take_response_serialized(payload, sequence_number);
}

bool ClientBase::execute_if_ready()
{
  int64_t sequence_number = 0;
  {
    auto lock = node_->context()->lock_middleware();
    if (!handle_ || !node_->context()->is_valid() ||
      !handle_->take_response(response_buffer(), sequence_number))
    {
      return false;
    }
  }
  handle_response(sequence_number);
  return true;
}

// --------------------------------------------------------------------------------- timer

TimerBase::TimerBase(std::chrono::nanoseconds period, std::shared_ptr<detail::NodeEvents> events)
: period_(period), events_(events), next_call_(steady_now() + period)
{
  if (period < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("timer period cannot be negative");
  }
}

TimerBase::~TimerBase() = default;

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ = steady_now() + period_;
  }
  if (auto events = events_.lock()) {
    events->notify();
  }
}

bool TimerBase::is_ready() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && steady_now() >= next_call_;
}

std::chrono::nanoseconds TimerBase::time_until_trigger() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return std::chrono::nanoseconds::max();
  }
  return next_call_ - steady_now();
}

bool TimerBase::execute_if_ready()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = steady_now();
    if (canceled_ || now < next_call_) {
      return false;
    }
    next_call_ = detail::next_timer_call(next_call_, period_, now);
  }
  execute_callback();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> TimerBase::next_deadline() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::time_point(
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(next_call_));
}

}  // namespace rclcpp
