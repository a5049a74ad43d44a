#include "rclcpp/executor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/executors.hpp"

namespace rclcpp
{

std::string to_string(const FutureReturnCode & future_return_code)
{
  switch (future_return_code) {
    case FutureReturnCode::SUCCESS:
      return "SUCCESS (0)";
    case FutureReturnCode::INTERRUPTED:
      return "INTERRUPTED (1)";
    case FutureReturnCode::TIMEOUT:
      return "TIMEOUT (2)";
  }
  return "UNKNOWN";
}

std::ostream & operator<<(std::ostream & os, const FutureReturnCode & future_return_code)
{
  return os << to_string(future_return_code);
}

Executor::SpinningGuard::SpinningGuard(Executor & executor, const char * error_text)
: executor_(executor)
{
  if (executor_.spinning_.exchange(true)) {
    throw std::runtime_error(error_text);
  }
}

Executor::SpinningGuard::~SpinningGuard()
{
  executor_.spinning_.store(false);
}

Executor::Executor(const rclcpp::ExecutorOptions & options)
: context_(options.context ? options.context : contexts::get_global_default_context()),
  signal_(std::make_shared<detail::WaitSignal>())
{
  context_->register_wait_signal(signal_);
}

Executor::~Executor()
{
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  for (const AttachedNode & attached : nodes_) {
    if (auto core = attached.core.lock()) {
      core->events()->detach(signal_);
    }
  }
}

void Executor::add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  if (!node_ptr) {
    throw std::invalid_argument("cannot add a null node to an executor");
  }
  const auto & core = node_ptr->get_node_core();
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    if (!core->events()->attach(signal_)) {
      throw std::runtime_error(
              std::string("Node '") + node_ptr->get_fully_qualified_name() +
              "' has already been added to an executor.");
    }
    nodes_.push_back(AttachedNode{node_ptr, core});
  }
  if (core->context() != context_) {
    core->context()->register_wait_signal(signal_);
  }
  if (notify) {
    signal_->notify();
  }
}

void Executor::remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  if (!node_ptr) {
    throw std::invalid_argument("cannot remove a null node from an executor");
  }
  const auto & core = node_ptr->get_node_core();
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    auto it = std::find_if(
      nodes_.begin(), nodes_.end(),
      [&core](const AttachedNode & attached) {return attached.core.lock() == core;});
    if (it == nodes_.end()) {
      throw std::runtime_error("Node needs to be associated with this executor.");
    }
    nodes_.erase(it);
    core->events()->detach(signal_);
  }
  if (notify) {
    signal_->notify();
  }
}

void Executor::spin_node_some(std::shared_ptr<rclcpp::Node> node)
{
  add_node(node, false);
  struct Remover
  {
    Executor & executor;
    std::shared_ptr<rclcpp::Node> node;
    ~Remover() {executor.remove_node(node, false);}
  } remover{*this, node};
  spin_some();
}

void Executor::collect_round_entities()
{
  // Members reused from round to round: under a flood a round runs for every message, and
  // it should not allocate each time.
  for (auto & list : round_lists_) {
    list.clear();
  }
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end(); ) {
      // A node whose object is gone is dropped even if entities still hold its core.
      auto node = it->node.lock();
      auto core = it->core.lock();
      if (!node || !core) {
        it = nodes_.erase(it);
        continue;
      }
      round_cores_.push_back(std::move(core));
      ++it;
    }
  }
  for (const auto & core : round_cores_) {
    core->collect_entities(round_lists_);
  }
  round_cores_.clear();
}

void Executor::start_round()
{
  collect_round_entities();
  round_.clear();
  for (const auto & list : round_lists_) {
    round_.insert(round_.end(), list.begin(), list.end());
  }
  round_position_ = 0;
  round_found_work_ = false;
}

bool Executor::execute_next_ready()
{
  if (round_position_ >= round_.size()) {
    start_round();
  }
  bool scanned_from_start = round_position_ == 0;
  while (true) {
    while (round_position_ < round_.size()) {
      auto entity = round_[round_position_++].lock();
      if (entity && entity->execute_if_ready()) {
        round_found_work_ = true;
        return true;
      }
    }
    if (!round_found_work_ && scanned_from_start) {
      // Nothing is ready. The next call takes a fresh snapshot, so entities created in
      // the meantime take part at once.
      end_round();
      return false;
    }
    // Either the round did work (so more may be ready) or it began part-way through: in
    // both cases only a whole fresh round can tell that nothing is ready.
    start_round();
    scanned_from_start = true;
  }
}

void Executor::end_round()
{
  round_.clear();
  round_position_ = 0;
  round_found_work_ = false;
}

void Executor::wait_for_work(uint64_t seen, std::chrono::nanoseconds timeout)
{
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout >= std::chrono::nanoseconds::zero()) {
    deadline = detail::deadline_after(std::chrono::steady_clock::now(), timeout);
  }
  collect_round_entities();
  for (const auto & weak : round_lists_[static_cast<size_t>(detail::EntityKind::timer)]) {
    if (auto timer = weak.lock()) {
      if (auto due = timer->next_deadline()) {
        deadline = deadline ? std::min(*deadline, *due) : *due;
      }
    }
  }
  if (deadline) {
    signal_->wait_until(seen, *deadline);
  } else {
    signal_->wait(seen);
  }
}

void Executor::spin_once_impl(std::chrono::nanoseconds timeout)
{
  // Read before looking for work, so that an event arriving in between ends the wait.
  const uint64_t seen = signal_->generation();
  if (execute_next_ready()) {
    return;
  }
  if (timeout == std::chrono::nanoseconds::zero() || !rclcpp::ok(context_) || !spinning_.load()) {
    return;
  }
  wait_for_work(seen, timeout);
  execute_next_ready();
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  SpinningGuard guard(*this, "spin_once() called while already spinning");
  spin_once_impl(timeout);
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  SpinningGuard guard(*this, "spin_some() called while already spinning");
  const auto start = std::chrono::steady_clock::now();
  start_round();
  const auto round = round_;
  for (const auto & weak : round) {
    if (!rclcpp::ok(context_) || !spinning_.load()) {
      break;
    }
    if (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start >= max_duration)
    {
      break;
    }
    if (auto entity = weak.lock()) {
      entity->execute_if_ready();
    }
  }
  end_round();
}

void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  if (max_duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  SpinningGuard guard(*this, "spin_all() called while already spinning");
  const auto start = std::chrono::steady_clock::now();
  while (rclcpp::ok(context_) && spinning_.load()) {
    if (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start >= max_duration)
    {
      break;
    }
    if (!execute_next_ready()) {
      break;
    }
  }
}

void Executor::cancel()
{
  spinning_.store(false);
  signal_->notify();
}

namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options)
: rclcpp::Executor(options)
{
}

SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin()
{
  SpinningGuard guard(*this, "spin() called while already spinning");
  while (rclcpp::ok(context_) && spinning_.load()) {
    spin_once_impl(std::chrono::nanoseconds(-1));
  }
}

}  // namespace executors

namespace
{

rclcpp::ExecutorOptions options_for(const rclcpp::Node::SharedPtr & node_ptr)
{
  rclcpp::ExecutorOptions options;
  options.context = node_ptr->get_node_core()->context();
  return options;
}

}  // namespace

void spin(rclcpp::Node::SharedPtr node_ptr)
{
  if (!node_ptr) {
    throw std::invalid_argument("cannot spin a null node");
  }
  executors::SingleThreadedExecutor executor(options_for(node_ptr));
  executor.add_node(node_ptr);
  executor.spin();
  executor.remove_node(node_ptr);
}

void spin_some(rclcpp::Node::SharedPtr node_ptr)
{
  if (!node_ptr) {
    throw std::invalid_argument("cannot spin a null node");
  }
  executors::SingleThreadedExecutor executor(options_for(node_ptr));
  executor.spin_node_some(node_ptr);
}

}  // namespace rclcpp
