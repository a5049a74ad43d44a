/*
 * Keeps one goal's status behind a mutex and lets it move only along the goal's life. transition()
 * checks and writes the status under a single lock, so when two threads race to end a goal, one
 * gets through and the other gets the exception. The predicates read a snapshot through status(),
 * which may be out of date once the caller acts on it.
 */
#include "rclcpp_action/server_goal_handle.hpp"

#include <string>

#include "rclcpp/exceptions.hpp"

namespace rclcpp_action
{

namespace
{

using action_msgs::msg::GoalStatus;

const char * status_name(int8_t status)
{
  switch (status) {
    case GoalStatus::STATUS_ACCEPTED: return "ACCEPTED";
    case GoalStatus::STATUS_EXECUTING: return "EXECUTING";
    case GoalStatus::STATUS_CANCELING: return "CANCELING";
    case GoalStatus::STATUS_SUCCEEDED: return "SUCCEEDED";
    case GoalStatus::STATUS_CANCELED: return "CANCELED";
    case GoalStatus::STATUS_ABORTED: return "ABORTED";
    default: return "UNKNOWN";
  }
}

}  // namespace

ServerGoalHandleBase::ServerGoalHandleBase(int8_t initial_status)
: status_(initial_status)
{}

ServerGoalHandleBase::~ServerGoalHandleBase() = default;

bool ServerGoalHandleBase::is_canceling() const
{
  return status() == GoalStatus::STATUS_CANCELING;
}

bool ServerGoalHandleBase::is_active() const
{
  // Compares one snapshot three times; separate reads could straddle a change made on another
  // thread.
  const int8_t now = status();
  return now == GoalStatus::STATUS_ACCEPTED || now == GoalStatus::STATUS_EXECUTING ||
         now == GoalStatus::STATUS_CANCELING;
}

bool ServerGoalHandleBase::is_executing() const
{
  return status() == GoalStatus::STATUS_EXECUTING;
}

int8_t ServerGoalHandleBase::status() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

int8_t ServerGoalHandleBase::transition(Event event)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // UNKNOWN means that no move was allowed: succeed on an ACCEPTED goal, for example, leaves it in
  // place and reaches the throw below.
  int8_t next = GoalStatus::STATUS_UNKNOWN;
  const char * event_name = "";
  switch (event) {
    case Event::execute:
      event_name = "EXECUTE";
      if (status_ == GoalStatus::STATUS_ACCEPTED) {
        next = GoalStatus::STATUS_EXECUTING;
      }
      break;
    case Event::cancel_goal:
      event_name = "CANCEL_GOAL";
      if (status_ == GoalStatus::STATUS_ACCEPTED || status_ == GoalStatus::STATUS_EXECUTING) {
        next = GoalStatus::STATUS_CANCELING;
      }
      break;
    case Event::succeed:
      event_name = "SUCCEED";
      if (status_ == GoalStatus::STATUS_EXECUTING || status_ == GoalStatus::STATUS_CANCELING) {
        next = GoalStatus::STATUS_SUCCEEDED;
      }
      break;
    case Event::abort:
      event_name = "ABORT";
      if (status_ == GoalStatus::STATUS_EXECUTING || status_ == GoalStatus::STATUS_CANCELING) {
        next = GoalStatus::STATUS_ABORTED;
      }
      break;
    case Event::canceled:
      event_name = "CANCELED";
      if (status_ == GoalStatus::STATUS_CANCELING) {
        next = GoalStatus::STATUS_CANCELED;
      }
      break;
  }
  // Throwing before the write leaves the status as it was. status_ is read directly because
  // status() would lock mutex_ a second time.
  if (next == GoalStatus::STATUS_UNKNOWN) {
    rclcpp::exceptions::RCLErrorBase base(
      1, std::string("goal_handle attempted invalid transition from state ") +
      status_name(status_) + " with event " + event_name, __FILE__, __LINE__);
    throw rclcpp::exceptions::RCLError(base, "");
  }
  status_ = next;
  return next;
}

// Reports a refusal by its return value, so the handle's destructor can call it. A goal already
// canceling gives true; an ended one gives false and keeps its status.
bool ServerGoalHandleBase::try_cancel() noexcept
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ == GoalStatus::STATUS_ACCEPTED || status_ == GoalStatus::STATUS_EXECUTING) {
    status_ = GoalStatus::STATUS_CANCELING;
  }
  return status_ == GoalStatus::STATUS_CANCELING;
}

}  // namespace rclcpp_action
