/*
 * Answers the goal, cancel and result requests of an action and publishes its feedback and status.
 * Server owns a State, whose services call the on_..._request methods; each accepted goal becomes
 * a Record, and the handle given to the user reports back through on_executing and
 * on_terminal_state. A result request that arrives early is parked in the record and answered when
 * the goal ends; a timer later drops the finished record. One mutex guards the records and timers,
 * while user callbacks, responses and publishing run outside it.
 */
#ifndef RCLCPP_ACTION__SERVER_HPP_
#define RCLCPP_ACTION__SERVER_HPP_

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_server.h"
#include "rclcpp/clock.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"
#include "rclcpp_action/detail/action_service.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// What the goal callback answers to a new goal.
enum class GoalResponse : int8_t
{
  /// The goal is refused; the client learns it at once.
  REJECT = 1,
  /// The goal is accepted and executing when the accepted callback gets it.
  ACCEPT_AND_EXECUTE = 2,
  /// The goal is accepted and waits for ServerGoalHandle::execute().
  ACCEPT_AND_DEFER = 3,
};

/// What the cancel callback answers to a request to cancel a goal.
enum class CancelResponse : int8_t
{
  REJECT = 1,
  // Not final on its own: the goal counts as canceling only if the handle's try_cancel() succeeds
  // as well.
  ACCEPT = 2,
};

/// The type-independent face of an action server.
class ServerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerBase)

  virtual ~ServerBase() = default;

protected:
  ServerBase() = default;
};

/// An action server: the services <name>/_action/send_goal, cancel_goal and get_result,
/// the topics <name>/_action/feedback and status, with ROS 2's names, types and QoS.
///
/// The goal and cancel callbacks run on the thread spinning the node; a goal handle's
/// methods may be called from any thread. Finished goals and their results are kept for
/// the options' result_timeout, then forgotten.
template<typename ActionT>
class Server : public ServerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Server)

  using GoalCallback = std::function<GoalResponse(
        const GoalUUID &, std::shared_ptr<const typename ActionT::Goal>)>;
  using CancelCallback = std::function<CancelResponse(
        std::shared_ptr<ServerGoalHandle<ActionT>>)>;
  using AcceptedCallback = std::function<void (std::shared_ptr<ServerGoalHandle<ActionT>>)>;

  Server(
    std::shared_ptr<rclcpp::detail::NodeCore> node, rclcpp::Clock::SharedPtr clock,
    rclcpp::Logger logger, const std::string & name,
    const rcl_action_server_options_t & options, GoalCallback handle_goal,
    CancelCallback handle_cancel, AcceptedCallback handle_accepted)
  : state_(std::make_shared<State>(
        std::move(node), std::move(clock), std::move(logger), options,
        std::move(handle_goal), std::move(handle_cancel), std::move(handle_accepted)))
  {
    // Kept apart from State's constructor because start() calls shared_from_this(), which works
    // only once a shared_ptr owns the object.
    state_->start(name, options);
  }

  virtual ~Server() = default;

private:
  using GoalHandle = ServerGoalHandle<ActionT>;
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using CancelGoalService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using ResultResponse = typename GetResultService::Response;
  using Status = action_msgs::msg::GoalStatus;

  // Handles exist so that goal handles and entity callbacks can reach the server without
  // keeping it alive: once it is gone, they do nothing.
  struct State : std::enable_shared_from_this<State>
  {
    struct Record
    {
      GoalUUID uuid;
      GoalInfo info;
      int8_t status;
      // Weak, so the record does not keep the handle alive; lock() gives null once its last owner
      // lets go, and a cancel request then passes over the goal.
      std::weak_ptr<GoalHandle> handle;
      // Null until the goal ends. Result requests and expiry use this, not the status, to tell
      // whether the goal is finished.
      std::shared_ptr<ResultResponse> result;
      // Ids of get_result requests that came before the result; on_terminal_state answers them.
      std::vector<rmw_request_id_t> waiting;
      // Meaningful only once result is set. The steady clock keeps expiry independent of changes
      // to the node's clock.
      std::chrono::steady_clock::time_point ended;
    };

    State(
      std::shared_ptr<rclcpp::detail::NodeCore> node_core, rclcpp::Clock::SharedPtr node_clock,
      rclcpp::Logger node_logger, const rcl_action_server_options_t & options,
      GoalCallback goal_callback, CancelCallback cancel_callback,
      AcceptedCallback accepted_callback)
    : node(std::move(node_core)), clock(std::move(node_clock)), logger(std::move(node_logger)),
      result_timeout(options.result_timeout.nanoseconds),
      handle_goal(std::move(goal_callback)), handle_cancel(std::move(cancel_callback)),
      handle_accepted(std::move(accepted_callback))
    {
      // Checked here, before start() creates any service, so a missing callback makes the Server
      // constructor throw instead of failing on the first request.
      if (!handle_goal || !handle_cancel || !handle_accepted) {
        throw std::invalid_argument("an action server needs goal, cancel and accepted callbacks");
      }
    }

    void start(const std::string & name, const rcl_action_server_options_t & options)
    {
      std::weak_ptr<State> weak = this->shared_from_this();
      // For the name "dock" the goal service becomes "dock/_action/send_goal".
      const std::string prefix = name + "/_action/";
      goal_service = std::make_shared<detail::ActionService<SendGoalService>>(
        node, prefix + "send_goal", options.goal_service_qos,
        [weak](const rmw_request_id_t & id, auto request) {
          if (auto self = weak.lock()) {self->on_goal_request(id, std::move(request));}
        });
      result_service = std::make_shared<detail::ActionService<GetResultService>>(
        node, prefix + "get_result", options.result_service_qos,
        [weak](const rmw_request_id_t & id, auto request) {
          if (auto self = weak.lock()) {self->on_result_request(id, std::move(request));}
        });
      cancel_service = std::make_shared<detail::ActionService<CancelGoalService>>(
        node, prefix + "cancel_goal", options.cancel_service_qos,
        [weak](const rmw_request_id_t & id, auto request) {
          if (auto self = weak.lock()) {self->on_cancel_request(id, std::move(request));}
        });
      feedback_publisher = std::make_shared<rclcpp::Publisher<FeedbackMessage>>(
        node, prefix + "feedback",
        rclcpp::QoS(
          rclcpp::QoSInitialization::from_rmw(options.feedback_topic_qos),
          options.feedback_topic_qos));
      status_publisher = std::make_shared<rclcpp::Publisher<GoalStatusMessage>>(
        node, prefix + "status",
        rclcpp::QoS(
          rclcpp::QoSInitialization::from_rmw(options.status_topic_qos),
          options.status_topic_qos));
      // The services are added to the node last, when the publishers exist too: a request handled
      // earlier could reach publish_status() with a null publisher.
      node->add_entity(rclcpp::detail::EntityKind::service, goal_service);
      node->add_entity(rclcpp::detail::EntityKind::service, result_service);
      node->add_entity(rclcpp::detail::EntityKind::service, cancel_service);
    }

    // Call with the mutex held, and drop the pointer before releasing it: adding or erasing
    // records can move them in the vector. Returns null for an unknown id.
    Record * find(const GoalUUID & uuid)
    {
      for (auto & record : records) {
        if (record.uuid == uuid) {
          return &record;
        }
      }
      return nullptr;
    }

    // STATUS_CANCELING does not count as terminal, since such a goal still has to deliver its
    // result.
    static bool is_terminal(int8_t status)
    {
      return status == Status::STATUS_SUCCEEDED || status == Status::STATUS_CANCELED ||
             status == Status::STATUS_ABORTED;
    }

    // Wires the handle to the server with three callbacks: the end of the goal, the switch to
    // executing, and feedback. They hold weak pointers, so a handle the user keeps does not keep
    // the State alive.
    std::shared_ptr<GoalHandle> make_handle(
      const GoalUUID & uuid, std::shared_ptr<const typename ActionT::Goal> goal, int8_t status)
    {
      std::weak_ptr<State> weak = this->shared_from_this();
      return std::shared_ptr<GoalHandle>(
        new GoalHandle(
          uuid, std::move(goal), status,
          [weak](const GoalUUID & id, std::shared_ptr<ResultResponse> response) {
            if (auto self = weak.lock()) {self->on_terminal_state(id, std::move(response));}
          },
          [weak](const GoalUUID & id) {
            if (auto self = weak.lock()) {self->on_executing(id);}
          },
          [weak](std::shared_ptr<FeedbackMessage> message) {
            // Feedback goes straight to the publisher without taking the mutex, as it touches no
            // record.
            if (auto self = weak.lock()) {self->feedback_publisher->publish(*message);}
          }));
    }

    // Decides on a goal and, if it is accepted, records it before anything tells the client or the
    // user about it. A refused goal leaves no record and causes no status message.
    void on_goal_request(
      const rmw_request_id_t & request_id, std::shared_ptr<typename SendGoalService::Request> request)
    {
      const GoalUUID uuid = request->goal_id.uuid;
      bool in_use = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        in_use = find(uuid) != nullptr;
      }
      GoalResponse decision = GoalResponse::REJECT;
      if (in_use) {
        // A second goal under a known id would make its results and cancels ambiguous.
        RCLCPP_WARN(
          logger, "Refused a goal whose ID %s is in use already", to_string(uuid).c_str());
      } else {
        // The pointer shares ownership of the whole request but points at its goal member, so the
        // goal is not copied and the request lives as long as the goal is in use. The mutex is
        // free here, so the callback may take its time.
        decision = handle_goal(
          uuid, std::shared_ptr<const typename ActionT::Goal>(request, &request->goal));
      }
      typename SendGoalService::Response response;
      response.accepted = decision == GoalResponse::ACCEPT_AND_EXECUTE ||
        decision == GoalResponse::ACCEPT_AND_DEFER;
      if (!response.accepted) {
        goal_service->send_response(request_id, response);
        return;
      }
      // One stamp serves both the response and the record, so the time the client sees is the one
      // later cancel requests are compared with.
      response.stamp = clock->now();
      const int8_t status = decision == GoalResponse::ACCEPT_AND_EXECUTE ?
        Status::STATUS_EXECUTING : Status::STATUS_ACCEPTED;
      auto handle = make_handle(
        uuid, std::shared_ptr<const typename ActionT::Goal>(request, &request->goal), status);
      {
        // The record must exist before the response goes out, because the client may ask for the
        // result or a cancel as soon as it learns of the acceptance.
        std::lock_guard<std::mutex> lock(mutex);
        Record record{uuid, GoalInfo(), status, handle, nullptr, {}, {}};
        record.info.goal_id.uuid = uuid;
        record.info.stamp = response.stamp;
        records.push_back(std::move(record));
      }
      goal_service->send_response(request_id, response);
      publish_status();
      // Comes last, since the callback may finish the goal at once and on_terminal_state ignores
      // an id without a record. The move hands over this method's reference, so the handle lives
      // on only if the callback keeps it.
      handle_accepted(std::move(handle));
    }

    void on_executing(const GoalUUID & uuid)
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        Record * record = find(uuid);
        // A goal without a record has nothing to update, so no status is published either.
        if (!record) {
          return;
        }
        record->status = Status::STATUS_EXECUTING;
      }
      publish_status();
    }

    // Picks goals by id, by stamp or by both. With goals A, B and C stamped 5, 8 and 12 s, a
    // request naming C with stamp 8 s selects C by its id, then A and B because their stamps are
    // not after 8 s. The id C with a zero stamp selects C alone, a zero id with stamp 8 s selects
    // A and B, and a zero id with a zero stamp selects all three. Goals already canceling or ended
    // are left out.
    void on_cancel_request(
      const rmw_request_id_t & request_id,
      std::shared_ptr<typename CancelGoalService::Request> request)
    {
      using CancelResponseMsg = typename CancelGoalService::Response;
      const GoalUUID uuid = request->goal_info.goal_id.uuid;
      const bool any_goal = std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) {return b == 0;});
      const rclcpp::Time before(request->goal_info.stamp);
      const bool any_time = before.nanoseconds() == 0;

      CancelResponseMsg response;
      response.return_code = CancelResponseMsg::ERROR_NONE;
      std::vector<std::pair<GoalInfo, std::shared_ptr<GoalHandle>>> candidates;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto cancelable = [](const Record & r) {
            return r.status == Status::STATUS_ACCEPTED || r.status == Status::STATUS_EXECUTING;
          };
        if (!any_goal) {
          Record * record = find(uuid);
          if (!record) {
            response.return_code = CancelResponseMsg::ERROR_UNKNOWN_GOAL_ID;
          } else if (!cancelable(*record)) {
            response.return_code = CancelResponseMsg::ERROR_GOAL_TERMINATED;
          } else {
            candidates.emplace_back(record->info, record->handle.lock());
          }
        }
        if (any_goal || !any_time) {
          for (const Record & record : records) {
            const bool in_time = any_time || rclcpp::Time(record.info.stamp) <= before;
            // The named goal was dealt with above; skipping it here keeps it from being asked
            // about twice.
            if (record.uuid != uuid && in_time && cancelable(record)) {
              candidates.emplace_back(record.info, record.handle.lock());
            }
          }
        }
      }
      // Clears an error about the named goal when the stamp selected others. With no candidates
      // the earlier code stands, so a request by stamp alone that matches nothing reports
      // ERROR_NONE with an empty list.
      if (!candidates.empty()) {
        response.return_code = CancelResponseMsg::ERROR_NONE;
      }
      // Runs without the mutex, because a callback may end a goal through its handle, which leads
      // to on_terminal_state and its lock. The checks go in order: the handle still exists, the
      // user agrees, and the handle accepts the change.
      for (auto & [info, handle] : candidates) {
        if (handle && handle_cancel(handle) == CancelResponse::ACCEPT && handle->try_cancel()) {
          response.goals_canceling.push_back(info);
        }
      }
      if (!candidates.empty() && response.goals_canceling.empty()) {
        response.return_code = CancelResponseMsg::ERROR_REJECTED;
      }
      if (!response.goals_canceling.empty()) {
        // Records are looked up again, as the mutex was free in between. A goal that ended
        // meanwhile keeps its terminal status instead of falling back to canceling.
        std::lock_guard<std::mutex> lock(mutex);
        for (const GoalInfo & info : response.goals_canceling) {
          Record * record = find(info.goal_id.uuid);
          if (record && !is_terminal(record->status)) {
            record->status = Status::STATUS_CANCELING;
          }
        }
      }
      cancel_service->send_response(request_id, response);
      if (!response.goals_canceling.empty()) {
        publish_status();
      }
    }

    // Answers at once if the result is there, parks the request if the goal is still running, and
    // reports STATUS_UNKNOWN for an id never accepted or already expired.
    void on_result_request(
      const rmw_request_id_t & request_id,
      std::shared_ptr<typename GetResultService::Request> request)
    {
      ResultResponse response;
      {
        std::lock_guard<std::mutex> lock(mutex);
        Record * record = find(request->goal_id.uuid);
        // Checking and parking happen under one lock, the same that on_terminal_state holds to
        // store the result and collect the waiting ids, so no request can slip between the two.
        if (record && !record->result) {
          record->waiting.push_back(request_id);
          return;
        }
        if (record) {
          response = *record->result;
        } else {
          response.status = Status::STATUS_UNKNOWN;
        }
      }
      result_service->send_response(request_id, response);
    }

    // Stores the result for later requests, answers the parked ones and starts the expiry clock.
    // If the record is gone, the call has no effect.
    void on_terminal_state(const GoalUUID & uuid, std::shared_ptr<ResultResponse> response)
    {
      std::vector<rmw_request_id_t> waiting;
      {
        std::lock_guard<std::mutex> lock(mutex);
        Record * record = find(uuid);
        if (!record) {
          return;
        }
        record->status = response->status;
        record->result = response;
        record->ended = std::chrono::steady_clock::now();
        // Takes the ids out of the record so the responses can be sent after the lock is released.
        waiting.swap(record->waiting);
        schedule_expiry();
      }
      for (const rmw_request_id_t & request_id : waiting) {
        result_service->send_response(request_id, *response);
      }
      publish_status();
    }

    // One timer per server, due when the oldest finished goal expires. Call with the mutex
    // held.
    void schedule_expiry()
    {
      // A negative timeout keeps results for good. A pending timer needs no change: the timeout is
      // the same for all goals, so one that ends later also expires later.
      if (result_timeout < 0 || expiry_timer) {
        return;
      }
      const Record * oldest = nullptr;
      for (const Record & record : records) {
        if (record.result && (!oldest || record.ended < oldest->ended)) {
          oldest = &record;
        }
      }
      if (!oldest) {
        return;
      }
      const auto due = oldest->ended + std::chrono::nanoseconds(result_timeout);
      // A due time already past gives a wait of zero, not a negative one. With a timeout of 10 s
      // and goals ended at 100 and 104 s, the first timer is due at 110 s; rescheduling then
      // leaves a wait of 4 s for the second.
      const auto wait = std::max(
        std::chrono::nanoseconds::zero(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now()));
      std::weak_ptr<State> weak = this->shared_from_this();
      auto expire = [weak]() {
          if (auto self = weak.lock()) {self->expire_due();}
        };
      auto timer = std::make_shared<rclcpp::WallTimer<decltype(expire)>>(
        wait, std::move(expire), node->events());
      expiry_timer = timer;
      node->add_entity(rclcpp::detail::EntityKind::timer, timer);
    }

    void expire_due()
    {
      bool changed = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Kept until the next expiry: the executor is running this callback through it.
        retired_timer = std::move(expiry_timer);
        // A wall timer repeats until canceled, and this one is meant for a single expiry. The move
        // above left expiry_timer null, which lets schedule_expiry() below create the next timer.
        retired_timer->cancel();
        const auto now = std::chrono::steady_clock::now();
        const auto timeout = std::chrono::nanoseconds(result_timeout);
        // Goals without a result stay, however old they are. remove_if keeps the remaining records
        // in order of acceptance.
        const auto end = std::remove_if(
          records.begin(), records.end(), [&](const Record & r) {
            return r.result && r.ended + timeout <= now;
          });
        // Compared before erase(), which invalidates the iterator.
        changed = end != records.end();
        records.erase(end, records.end());
        schedule_expiry();
      }
      if (changed) {
        publish_status();
      }
    }

    // Sends a snapshot of the known goals, finished ones included until they expire. It takes the
    // mutex itself, so call it without holding it. After the last record expires, an empty list
    // goes out.
    void publish_status()
    {
      GoalStatusMessage message;
      {
        std::lock_guard<std::mutex> lock(mutex);
        message.status_list.reserve(records.size());
        for (const Record & record : records) {
          Status status;
          status.goal_info = record.info;
          status.status = record.status;
          message.status_list.push_back(std::move(status));
        }
      }
      status_publisher->publish(message);
    }

    std::shared_ptr<rclcpp::detail::NodeCore> node;
    rclcpp::Clock::SharedPtr clock;
    rclcpp::Logger logger;
    // In nanoseconds; negative turns expiry off.
    const int64_t result_timeout;
    GoalCallback handle_goal;
    CancelCallback handle_cancel;
    AcceptedCallback handle_accepted;

    std::shared_ptr<detail::ActionService<SendGoalService>> goal_service;
    std::shared_ptr<detail::ActionService<GetResultService>> result_service;
    std::shared_ptr<detail::ActionService<CancelGoalService>> cancel_service;
    std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher;
    std::shared_ptr<rclcpp::Publisher<GoalStatusMessage>> status_publisher;

    // Guards records and both timers. It is not recursive, so methods that lock it must not be
    // called while it is held.
    std::mutex mutex;
    std::vector<Record> records;  // in the order the goals were accepted
    std::shared_ptr<rclcpp::TimerBase> expiry_timer;
    std::shared_ptr<rclcpp::TimerBase> retired_timer;
  };

  std::shared_ptr<State> state_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_HPP_
