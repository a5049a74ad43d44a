#ifndef RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_

#include <functional>
#include <memory>
#include <mutex>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp_action/types.hpp"
#include "rclcpp_action/visibility_control.hpp"

namespace rclcpp_action
{

template<typename ActionT>
class Server;

/// The state of one goal on the server side: accepted, executing, canceling, then one of
/// succeeded, canceled or aborted. Every method may be called from any thread.
class ServerGoalHandleBase
{
public:
  /// A cancel request was accepted and the goal has not ended yet.
  RCLCPP_ACTION_PUBLIC
  bool is_canceling() const;

  /// The goal has not ended yet (accepted, executing or canceling).
  RCLCPP_ACTION_PUBLIC
  bool is_active() const;

  RCLCPP_ACTION_PUBLIC
  bool is_executing() const;

  RCLCPP_ACTION_PUBLIC
  virtual ~ServerGoalHandleBase();

  ServerGoalHandleBase(const ServerGoalHandleBase &) = delete;
  ServerGoalHandleBase & operator=(const ServerGoalHandleBase &) = delete;

protected:
  enum class Event {execute, cancel_goal, succeed, abort, canceled};

  RCLCPP_ACTION_PUBLIC
  explicit ServerGoalHandleBase(int8_t initial_status);

  /// Moves to the next status or throws rclcpp::exceptions::RCLError for a transition the
  /// goal's life does not have (succeeding a goal that ended already, say).
  RCLCPP_ACTION_PUBLIC
  int8_t transition(Event event);

  /// Moves an accepted or executing goal to canceling; true when the goal is canceling
  /// afterwards.
  RCLCPP_ACTION_PUBLIC
  bool try_cancel() noexcept;

  RCLCPP_ACTION_PUBLIC
  int8_t status() const;

private:
  mutable std::mutex mutex_;
  int8_t status_;
};

/// The server's handle of one goal, given to the accepted and cancel callbacks. The user
/// ends the goal with succeed(), abort() or canceled(); a handle let go before that cancels
/// the goal (status canceled, an empty result).
template<typename ActionT>
class ServerGoalHandle : public ServerGoalHandleBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerGoalHandle)

  using Result = typename ActionT::Result;
  using Feedback = typename ActionT::Feedback;
  using ResultResponse = typename ActionT::Impl::GetResultService::Response;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;

  /// Sends feedback to every client of the action, tagged with this goal's id.
  void publish_feedback(std::shared_ptr<Feedback> feedback_msg)
  {
    auto message = std::make_shared<FeedbackMessage>();
    message->goal_id.uuid = uuid_;
    if (feedback_msg) {
      message->feedback = *feedback_msg;
    }
    publish_feedback_(message);
  }

  /// Ends an executing or canceling goal as aborted, with this result (an empty one for
  /// null). Throws rclcpp::exceptions::RCLError when the goal cannot abort now.
  void abort(typename Result::SharedPtr result_msg)
  {
    transition(Event::abort);
    finish(action_msgs::msg::GoalStatus::STATUS_ABORTED, result_msg);
  }

  /// Ends an executing or canceling goal as succeeded.
  void succeed(typename Result::SharedPtr result_msg)
  {
    transition(Event::succeed);
    finish(action_msgs::msg::GoalStatus::STATUS_SUCCEEDED, result_msg);
  }

  /// Ends a canceling goal as canceled.
  void canceled(typename Result::SharedPtr result_msg)
  {
    transition(Event::canceled);
    finish(action_msgs::msg::GoalStatus::STATUS_CANCELED, result_msg);
  }

  /// Starts a goal accepted with GoalResponse::ACCEPT_AND_DEFER.
  void execute()
  {
    transition(Event::execute);
    on_executing_(uuid_);
  }

  const std::shared_ptr<const typename ActionT::Goal> get_goal() const {return goal_;}

  const GoalUUID & get_goal_id() const {return uuid_;}

  virtual ~ServerGoalHandle()
  {
    if (try_cancel()) {
      try {
        transition(Event::canceled);
        finish(action_msgs::msg::GoalStatus::STATUS_CANCELED, nullptr);
      } catch (...) {
        // Ended meanwhile on another thread: nothing is left to do.
      }
    }
  }

protected:
  using TerminalCallback = std::function<void (const GoalUUID &, std::shared_ptr<ResultResponse>)>;
  using ExecutingCallback = std::function<void (const GoalUUID &)>;
  using FeedbackPublisher = std::function<void (std::shared_ptr<FeedbackMessage>)>;

  ServerGoalHandle(
    const GoalUUID & uuid, std::shared_ptr<const typename ActionT::Goal> goal,
    int8_t initial_status, TerminalCallback on_terminal_state, ExecutingCallback on_executing,
    FeedbackPublisher publish_feedback)
  : ServerGoalHandleBase(initial_status), uuid_(uuid), goal_(std::move(goal)),
    on_terminal_state_(std::move(on_terminal_state)), on_executing_(std::move(on_executing)),
    publish_feedback_(std::move(publish_feedback))
  {}

  friend Server<ActionT>;

private:
  void finish(int8_t status, const typename Result::SharedPtr & result_msg)
  {
    auto response = std::make_shared<ResultResponse>();
    response->status = status;
    if (result_msg) {
      response->result = *result_msg;
    }
    on_terminal_state_(uuid_, response);
  }

  const GoalUUID uuid_;
  const std::shared_ptr<const typename ActionT::Goal> goal_;
  TerminalCallback on_terminal_state_;
  ExecutingCallback on_executing_;
  FeedbackPublisher publish_feedback_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
