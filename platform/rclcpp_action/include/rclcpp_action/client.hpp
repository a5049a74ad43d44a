#ifndef RCLCPP_ACTION__CLIENT_HPP_
#define RCLCPP_ACTION__CLIENT_HPP_

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_client.h"
#include "rclcpp/client.hpp"
#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"
#include "rclcpp_action/visibility_control.hpp"

namespace rclcpp_action
{

/// The type-independent part of an action client: whether its server is there.
class ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  RCLCPP_ACTION_PUBLIC
  virtual ~ClientBase();

  /// The server's three services are matched and its feedback and status topics have a
  /// publisher.
  virtual bool action_server_is_ready() const = 0;

  /// Waits until the server is ready. False on timeout and once the context is shut down;
  /// a negative timeout waits without limit.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_action_server_nanoseconds(rclcpp::detail::saturated_nanoseconds(timeout));
  }

protected:
  RCLCPP_ACTION_PUBLIC
  explicit ClientBase(std::shared_ptr<rclcpp::detail::NodeCore> node);

  std::shared_ptr<rclcpp::detail::NodeCore> node_;

private:
  RCLCPP_ACTION_PUBLIC
  bool wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout);
};

/// An action client speaking ROS 2's action protocol: goals go out on send_goal, results
/// come from get_result, cancels go to cancel_goal, and feedback and status arrive on their
/// topics. Responses, feedback and results are handled while the client's node is spun.
template<typename ActionT>
class Client : public ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Client<ActionT>)

  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void (typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;
  using CancelRequest = typename ActionT::Impl::CancelGoalService::Request;
  using CancelResponse = typename ActionT::Impl::CancelGoalService::Response;
  using CancelCallback = std::function<void (typename CancelResponse::SharedPtr)>;

  /// Callbacks for one goal. The goal response callback gets the goal handle, or null when
  /// the goal was rejected; giving a result callback asks for the result at once.
  struct SendGoalOptions
  {
    SendGoalOptions()
    : goal_response_callback(nullptr), feedback_callback(nullptr), result_callback(nullptr)
    {}

    GoalResponseCallback goal_response_callback;
    FeedbackCallback feedback_callback;
    ResultCallback result_callback;
  };

  Client(
    std::shared_ptr<rclcpp::detail::NodeCore> node, const std::string & action_name,
    const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
  : ClientBase(node), state_(std::make_shared<State>())
  {
    const std::string prefix = action_name + "/_action/";
    std::weak_ptr<State> weak = state_;
    state_->goal_client = std::make_shared<rclcpp::Client<SendGoalService>>(
      node, prefix + "send_goal", options.goal_service_qos);
    state_->result_client = std::make_shared<rclcpp::Client<GetResultService>>(
      node, prefix + "get_result", options.result_service_qos);
    state_->cancel_client = std::make_shared<rclcpp::Client<CancelGoalService>>(
      node, prefix + "cancel_goal", options.cancel_service_qos);
    state_->feedback_subscription = std::make_shared<rclcpp::Subscription<FeedbackMessage>>(
      node, prefix + "feedback", qos_of(options.feedback_topic_qos),
      [weak](std::unique_ptr<FeedbackMessage> message) {
        if (auto self = weak.lock()) {self->on_feedback(std::move(message));}
      });
    state_->status_subscription = std::make_shared<rclcpp::Subscription<GoalStatusMessage>>(
      node, prefix + "status", qos_of(options.status_topic_qos),
      [weak](std::unique_ptr<GoalStatusMessage> message) {
        if (auto self = weak.lock()) {self->on_status(*message);}
      });
    node->add_entity(rclcpp::detail::EntityKind::client, state_->goal_client);
    node->add_entity(rclcpp::detail::EntityKind::client, state_->result_client);
    node->add_entity(rclcpp::detail::EntityKind::client, state_->cancel_client);
    node->add_entity(rclcpp::detail::EntityKind::subscription, state_->feedback_subscription);
    node->add_entity(rclcpp::detail::EntityKind::subscription, state_->status_subscription);
  }

  bool action_server_is_ready() const override
  {
    return state_->goal_client->service_is_ready() &&
           state_->result_client->service_is_ready() &&
           state_->cancel_client->service_is_ready() &&
           state_->feedback_subscription->get_publisher_count() > 0 &&
           state_->status_subscription->get_publisher_count() > 0;
  }

  /// Sends a goal under a fresh random id. The future completes, while the node is spun,
  /// with the goal handle, or with null when the server rejected the goal.
  std::shared_future<typename GoalHandle::SharedPtr> async_send_goal(
    const Goal & goal, const SendGoalOptions & options = SendGoalOptions())
  {
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future = promise->get_future().share();
    auto request = std::make_shared<typename SendGoalService::Request>();
    request->goal_id.uuid = state_->generate_goal_id();
    request->goal = goal;
    std::weak_ptr<State> weak = state_;
    state_->goal_client->async_send_request(
      request,
      [weak, promise, request, options](
        typename rclcpp::Client<SendGoalService>::SharedFuture response_future) {
        auto response = response_future.get();
        if (!response->accepted) {
          promise->set_value(nullptr);
          if (options.goal_response_callback) {
            options.goal_response_callback(nullptr);
          }
          return;
        }
        GoalInfo info;
        info.goal_id.uuid = request->goal_id.uuid;
        info.stamp = response->stamp;
        typename GoalHandle::SharedPtr handle(
          new GoalHandle(info, options.feedback_callback, options.result_callback));
        auto self = weak.lock();
        if (self) {
          std::lock_guard<std::mutex> lock(self->mutex);
          self->goal_handles[handle->get_goal_id()] = handle;
        }
        promise->set_value(handle);
        if (options.goal_response_callback) {
          options.goal_response_callback(handle);
        }
        if (options.result_callback && self) {
          self->make_result_aware(handle);
        }
      });
    return future;
  }

  /// Asks for the result of an accepted goal (once; later calls share the first request).
  /// Throws exceptions::UnknownGoalHandleError for a handle this client does not know.
  std::shared_future<WrappedResult> async_get_result(
    typename GoalHandle::SharedPtr goal_handle, ResultCallback result_callback = nullptr)
  {
    if (!state_->knows(goal_handle)) {
      throw exceptions::UnknownGoalHandleError();
    }
    if (result_callback) {
      goal_handle->set_result_callback(std::move(result_callback));
    }
    state_->make_result_aware(goal_handle);
    return goal_handle->async_get_result();
  }

  /// Asks the server to cancel one goal. Throws exceptions::UnknownGoalHandleError for a
  /// handle this client does not know.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal(
    typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr)
  {
    if (!state_->knows(goal_handle)) {
      throw exceptions::UnknownGoalHandleError();
    }
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
    return send_cancel(request, std::move(cancel_callback));
  }

  /// Asks the server to cancel every goal it has.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_all_goals(
    CancelCallback cancel_callback = nullptr)
  {
    return send_cancel(std::make_shared<CancelRequest>(), std::move(cancel_callback));
  }

  /// Asks the server to cancel every goal accepted at or before the stamp.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goals_before(
    const rclcpp::Time & stamp, CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.stamp = stamp;
    return send_cancel(request, std::move(cancel_callback));
  }

  virtual ~Client()
  {
    // Results that can no longer arrive end their futures with an error instead of
    // leaving whoever waits on them hanging.
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto & entry : state_->goal_handles) {
      entry.second->invalidate(
        std::make_exception_ptr(
          exceptions::UnawareGoalHandleError(
            "The action client was destroyed before the goal's result arrived.")));
    }
  }

private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using CancelGoalService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using Status = action_msgs::msg::GoalStatus;

  static rclcpp::QoS qos_of(const rmw_qos_profile_t & profile)
  {
    return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
  }

  struct State : std::enable_shared_from_this<State>
  {
    GoalUUID generate_goal_id()
    {
      std::lock_guard<std::mutex> lock(mutex);
      GoalUUID uuid;
      std::uniform_int_distribution<int> byte(0, 255);
      for (auto & element : uuid) {
        element = static_cast<uint8_t>(byte(random));
      }
      // Version 4 (random) and the RFC 4122 variant, as UUID readers expect.
      uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
      uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
      return uuid;
    }

    bool knows(const typename GoalHandle::SharedPtr & handle)
    {
      if (!handle) {
        return false;
      }
      std::lock_guard<std::mutex> lock(mutex);
      auto active = goal_handles.find(handle->get_goal_id());
      if (active != goal_handles.end()) {
        return active->second == handle;
      }
      auto finished = finished_handles.find(handle->get_goal_id());
      return finished != finished_handles.end() && finished->second.lock() == handle;
    }

    void make_result_aware(const typename GoalHandle::SharedPtr & handle)
    {
      if (handle->set_result_awareness(true)) {
        return;  // asked already
      }
      {
        // Held until the result arrives, whatever the caller does with its handle.
        std::lock_guard<std::mutex> lock(mutex);
        goal_handles[handle->get_goal_id()] = handle;
        finished_handles.erase(handle->get_goal_id());
      }
      auto request = std::make_shared<typename GetResultService::Request>();
      request->goal_id.uuid = handle->get_goal_id();
      std::weak_ptr<State> weak = this->shared_from_this();
      result_client->async_send_request(
        request,
        [weak, handle](typename rclcpp::Client<GetResultService>::SharedFuture future) {
          auto response = future.get();
          WrappedResult wrapped;
          wrapped.goal_id = handle->get_goal_id();
          wrapped.code = static_cast<ResultCode>(response->status);
          wrapped.result = std::make_shared<typename ActionT::Result>(response->result);
          if (auto self = weak.lock()) {
            // Let go, but known still: its holder may ask for the result again.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->goal_handles.erase(handle->get_goal_id());
            self->finished_handles[handle->get_goal_id()] = handle;
          }
          handle->set_result(wrapped);
        });
    }

    typename GoalHandle::SharedPtr find(const GoalUUID & uuid)
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto active = goal_handles.find(uuid);
      if (active != goal_handles.end()) {
        return active->second;
      }
      auto finished = finished_handles.find(uuid);
      return finished != finished_handles.end() ? finished->second.lock() : nullptr;
    }

    void on_feedback(std::unique_ptr<FeedbackMessage> message)
    {
      auto handle = find(message->goal_id.uuid);
      if (!handle) {
        return;  // not a goal of this client
      }
      auto callback = handle->get_feedback_callback();
      if (callback) {
        std::shared_ptr<FeedbackMessage> shared(std::move(message));
        callback(handle, std::shared_ptr<const Feedback>(shared, &shared->feedback));
      }
    }

    void on_status(const GoalStatusMessage & message)
    {
      for (const Status & status : message.status_list) {
        GoalUUID uuid;
        convert(status.goal_info, &uuid);
        auto handle = find(uuid);
        if (!handle) {
          continue;
        }
        handle->set_status(status.status);
        const bool terminal = status.status == Status::STATUS_SUCCEEDED ||
          status.status == Status::STATUS_CANCELED || status.status == Status::STATUS_ABORTED;
        if (terminal && !handle->is_result_aware()) {
          // Nobody waits for the result: the client lets go, but the handle's holder may
          // still ask for it while the server keeps it.
          std::lock_guard<std::mutex> lock(mutex);
          goal_handles.erase(uuid);
          finished_handles[uuid] = handle;
        }
      }
    }

    std::shared_ptr<rclcpp::Client<SendGoalService>> goal_client;
    std::shared_ptr<rclcpp::Client<GetResultService>> result_client;
    std::shared_ptr<rclcpp::Client<CancelGoalService>> cancel_client;
    std::shared_ptr<rclcpp::Subscription<FeedbackMessage>> feedback_subscription;
    std::shared_ptr<rclcpp::Subscription<GoalStatusMessage>> status_subscription;

    std::mutex mutex;
    std::mt19937 random{std::random_device{}()};
    std::map<GoalUUID, typename GoalHandle::SharedPtr> goal_handles;
    std::map<GoalUUID, typename GoalHandle::WeakPtr> finished_handles;
  };

  std::shared_future<typename CancelResponse::SharedPtr> send_cancel(
    std::shared_ptr<CancelRequest> request, CancelCallback cancel_callback)
  {
    auto sent = state_->cancel_client->async_send_request(
      request,
      [cancel_callback](typename rclcpp::Client<CancelGoalService>::SharedFuture future) {
        if (cancel_callback) {
          cancel_callback(future.get());
        }
      });
    return sent.future;
  }

  std::shared_ptr<State> state_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_HPP_
