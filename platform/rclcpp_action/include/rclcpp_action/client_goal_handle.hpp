/*
 * Holds what a client knows about one accepted goal and delivers its end at most once, through a
 * shared future and an optional callback. The private members are open to Client as a friend: they
 * build the handle, mark it result aware, update its status and finish it with set_result or
 * invalidate. Whichever of those two comes first sets finished_, and a later call changes nothing.
 * One mutex guards the status, callbacks and flags.
 */
#ifndef RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// How a goal ended, as the server reported it.
enum class ResultCode : int8_t
{
  // The values equal those of GoalStatus, which lets set_result store a code as the status with a
  // plain cast.
  UNKNOWN = action_msgs::msg::GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED,
  CANCELED = action_msgs::msg::GoalStatus::STATUS_CANCELED,
  ABORTED = action_msgs::msg::GoalStatus::STATUS_ABORTED
};

template<typename ActionT>
class Client;

/// The client's view of one accepted goal: its id, stamp and last known status, and the
/// callbacks that feedback and the result go to.
template<typename ActionT>
class ClientGoalHandle
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientGoalHandle)

  /// The end of a goal: its id, how it ended and its result.
  struct WrappedResult
  {
    GoalUUID goal_id;
    ResultCode code;
    typename ActionT::Result::SharedPtr result;
  };

  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using FeedbackCallback = std::function<void (
        typename ClientGoalHandle<ActionT>::SharedPtr, const std::shared_ptr<const Feedback>)>;
  using ResultCallback = std::function<void (const WrappedResult & result)>;

  virtual ~ClientGoalHandle() = default;

  const GoalUUID & get_goal_id() const {return goal_id_;}

  rclcpp::Time get_goal_stamp() const {return rclcpp::Time(info_.stamp);}

  /// The last status the server reported (action_msgs::msg::GoalStatus).
  int8_t get_status()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

  bool is_feedback_aware()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(feedback_callback_);
  }

  bool is_result_aware()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return is_result_aware_;
  }

private:
  friend Client<ActionT>;

  ClientGoalHandle(
    const GoalInfo & info, FeedbackCallback feedback_callback, ResultCallback result_callback)
  : info_(info), result_future_(result_promise_.get_future().share()),
    feedback_callback_(std::move(feedback_callback)),
    result_callback_(std::move(result_callback))
  {
    convert(info, &goal_id_);
  }

  // Needs set_result_awareness(true) first, otherwise it throws. Callers share one future, so
  // asking again, even after the goal has ended, gives the same result.
  std::shared_future<WrappedResult> async_get_result()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_result_aware_) {
      throw exceptions::UnawareGoalHandleError();
    }
    return result_future_;
  }

  /// Returns the awareness before the call.
  bool set_result_awareness(bool awareness)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool previous = is_result_aware_;
    is_result_aware_ = awareness;
    return previous;
  }

  void set_status(int8_t status)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }

  void set_result_callback(ResultCallback callback)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_callback_ = std::move(callback);
  }

  void set_feedback_callback(FeedbackCallback callback)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feedback_callback_ = std::move(callback);
  }

  // Returns a copy, so the caller can run it without holding the mutex.
  FeedbackCallback get_feedback_callback()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return feedback_callback_;
  }

  // Fulfils the future, then runs the result callback. The finished_ check matters because a
  // second set_value on the promise would throw std::future_error.
  void set_result(const WrappedResult & wrapped_result)
  {
    ResultCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) {
        return;
      }
      finished_ = true;
      status_ = static_cast<int8_t>(wrapped_result.code);
      result_promise_.set_value(wrapped_result);
      // Copied under the lock but called after it: the mutex is not recursive, so a callback that
      // asks for get_status() would otherwise lock it twice on one thread.
      callback = result_callback_;
    }
    if (callback) {
      callback(wrapped_result);
    }
  }

  /// Ends a result future that will never be fulfilled (the client went away).
  void invalidate(const std::exception_ptr & reason)
  {
    // Waiters get the exception rethrown from the future's get(). The status stays as it was and
    // the result callback is not run.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) {
      finished_ = true;
      result_promise_.set_exception(reason);
    }
  }

  GoalInfo info_;
  GoalUUID goal_id_{};
  // Must stay declared before result_future_: members are initialised in declaration order, and
  // the constructor takes the future from this promise.
  std::promise<WrappedResult> result_promise_;
  std::shared_future<WrappedResult> result_future_;
  FeedbackCallback feedback_callback_;
  ResultCallback result_callback_;
  int8_t status_ = action_msgs::msg::GoalStatus::STATUS_ACCEPTED;
  bool is_result_aware_ = false;
  bool finished_ = false;
  std::mutex mutex_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
