// Our action client against our action server, over DDS: the goal, feedback, result,
// rejection and cancel paths, goal expiry, and the names and QoS the graph shows.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rosidl_typesupport_cpp/action_type_support.hpp"

#include "veltra_test_support/test_domain.hpp"

namespace
{

using namespace std::chrono_literals;
using Gripper = control_msgs::action::GripperCommand;
using GoalHandle = rclcpp_action::ServerGoalHandle<Gripper>;
using ClientHandle = rclcpp_action::ClientGoalHandle<Gripper>;
using action_msgs::msg::GoalStatus;
using CancelResponseMsg = action_msgs::srv::CancelGoal::Response;

// Generous: only a broken build waits this long.
constexpr auto kPatience = 20s;

// Waits without taking the value, so the caller can still call get(), which then returns at once.
// False means the time ran out.
template<typename FutureT>
bool ready(const FutureT & future)
{
  return future.wait_for(kPatience) == std::future_status::ready;
}

// Waits for a condition set from the spinning thread.
class Flag
{
public:
  // Notifying under the lock keeps a woken waiter inside wait() until notify_all() has returned,
  // which matters because the tests keep their flags on the stack.
  void set()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a set() that came before the wait, and spurious wakeups. Nothing resets
    // set_, so later waits return at once.
    return cv_.wait_for(lock, kPatience, [this] {return set_;});
  }

  // A short look, for a loop that has to act between looks.
  bool wait_for_a_moment()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20ms, [this] {return set_;});
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Polls every 2 ms from the calling thread. The condition runs at least once and is tested before
// the clock, so one that comes true during the last sleep still counts. It may have side effects:
// the feedback test publishes from inside it.
bool eventually(const std::function<bool()> & condition)
{
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Tests tell goals apart by position, and some callbacks accept or refuse by it; the effort is the
// same for every goal.
Gripper::Goal goal_at(double position)
{
  Gripper::Goal goal;
  goal.command.position = position;
  goal.command.max_effort = 1.5;
  return goal;
}

// A server whose behaviour each test sets, a client, and an executor spinning both.
class ActionProtocol : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The domain has to be in the environment before init() creates the context. The final 1
    // overwrites a value inherited from the shell.
    setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
    rclcpp::init(0, nullptr);
  }
  static void TearDownTestSuite() {rclcpp::shutdown();}

  // Called by each test rather than from SetUp(), so that the test can first set on_goal and
  // on_cancel and choose the server's options. It returns void because ASSERT_TRUE needs that.
  void start(const rcl_action_server_options_t & options = rcl_action_server_get_default_options())
  {
    server_node_ = std::make_shared<rclcpp::Node>("gripper_server");
    client_node_ = std::make_shared<rclcpp::Node>("gripper_client");
    server_ = rclcpp_action::create_server<Gripper>(
      server_node_, "gripper_cmd",
      [this](const rclcpp_action::GoalUUID & uuid, std::shared_ptr<const Gripper::Goal> goal) {
        // An empty on_goal accepts and executes the goal; an empty on_cancel below likewise
        // accepts the request.
        return on_goal ? on_goal(uuid, goal) : rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [this](std::shared_ptr<GoalHandle> handle) {
        return on_cancel ? on_cancel(handle) : rclcpp_action::CancelResponse::ACCEPT;
      },
      [this](std::shared_ptr<GoalHandle> handle) {
        // The lock is held while on_accepted runs, so that hook may change accepted_ directly but
        // must not call accepted() or lock mutex_, which would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        // Storing the handle keeps the goal alive: without a remaining owner its destructor would
        // cancel the goal as soon as the callbacks let go of it.
        accepted_.push_back(handle);
        if (on_accepted) {
          on_accepted(handle);
        }
        accepted_cv_.notify_all();
      },
      options);
    client_ = rclcpp_action::create_client<Gripper>(client_node_, "gripper_cmd");
    executor_.add_node(server_node_);
    executor_.add_node(client_node_);
    // All server and client callbacks run on this one thread, so they do not overlap each other;
    // what the test thread shares with them still needs a lock, a flag or a future.
    spinner_ = std::thread([this] {executor_.spin();});
    // A cancel() before spin() has begun would be lost, and TearDown would wait for ever.
    ASSERT_TRUE(eventually([this] {return executor_.is_spinning();}));
    // Lets discovery finish first, so that a test's first goal is not sent to a server the client
    // has not found yet.
    ASSERT_TRUE(client_->wait_for_action_server(kPatience));
  }

  // Stops and joins the spinner before the handles go, so no callback can add to accepted_
  // afterwards. joinable() is false when start() did not get as far as creating the thread.
  void TearDown() override
  {
    executor_.cancel();
    if (spinner_.joinable()) {
      spinner_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the last reference to an unfinished goal runs the handle's destructor, which
    // cancels it and calls back through on_terminal_state_. Doing it here means that server_ still
    // exists at that point.
    accepted_.clear();
  }

  // The server's handle of the n-th accepted goal, once it exists.
  std::shared_ptr<GoalHandle> accepted(size_t n)
  {
    // The accepted callback runs on the spinner thread, so the handle may not be there yet when a
    // test asks. n counts from zero: accepted(1) waits for two entries. After a timeout the result
    // is null, which callers check.
    std::unique_lock<std::mutex> lock(mutex_);
    accepted_cv_.wait_for(lock, kPatience, [this, n] {return accepted_.size() > n;});
    return accepted_.size() > n ? accepted_[n] : nullptr;
  }

  // Blocks until the server has answered, so goals sent one after the other are accepted in that
  // order. Null means either a rejection or a timeout; a test that must tell them apart uses
  // async_send_goal() itself.
  ClientHandle::SharedPtr send(const Gripper::Goal & goal,
    const rclcpp_action::Client<Gripper>::SendGoalOptions & options = {})
  {
    auto future = client_->async_send_goal(goal, options);
    return ready(future) ? future.get() : nullptr;
  }

  // Hooks for a test to fill. on_goal and on_cancel are read without a lock, so they are set
  // before start() creates the thread; on_accepted is read under mutex_ and can be changed later
  // by holding it.
  std::function<rclcpp_action::GoalResponse(
      const rclcpp_action::GoalUUID &, std::shared_ptr<const Gripper::Goal>)> on_goal;
  std::function<rclcpp_action::CancelResponse(std::shared_ptr<GoalHandle>)> on_cancel;
  std::function<void(std::shared_ptr<GoalHandle>)> on_accepted;

  rclcpp::Node::SharedPtr server_node_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp_action::Server<Gripper>::SharedPtr server_;
  rclcpp_action::Client<Gripper>::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;

  // Guards accepted_ and on_accepted, which the test thread and the spinner thread both use.
  std::mutex mutex_;
  std::condition_variable accepted_cv_;
  std::vector<std::shared_ptr<GoalHandle>> accepted_;
};

// Follows one goal through its whole life and checks that id, position, feedback and result arrive
// unchanged on the other side.
TEST_F(ActionProtocol, GoalFeedbackAndResultReachTheClient)
{
  rclcpp_action::GoalUUID seen_uuid{};
  double seen_position = 0.0;
  on_goal = [&](const rclcpp_action::GoalUUID & uuid, std::shared_ptr<const Gripper::Goal> goal) {
      seen_uuid = uuid;
      seen_position = goal->command.position;
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    };
  start();

  Flag feedback_seen;
  std::vector<double> feedback_positions;
  // A promise takes one value and throws on a second set_value(), so the result callback has to
  // run exactly once.
  std::promise<ClientHandle::WrappedResult> result_promise;
  bool response_handle_matches = false;
  Flag responded;
  rclcpp_action::Client<Gripper>::SendGoalOptions options;
  // Both callbacks run on the spinner thread, and the server wrote seen_uuid before it answered,
  // so this comparison needs no lock. The flag then makes the outcome visible to the test thread.
  options.goal_response_callback = [&](ClientHandle::SharedPtr handle) {
      response_handle_matches = handle && handle->get_goal_id() == seen_uuid;
      responded.set();
    };
  options.feedback_callback =
    [&](ClientHandle::SharedPtr, const std::shared_ptr<const Gripper::Feedback> feedback) {
      feedback_positions.push_back(feedback->position);
      feedback_seen.set();
    };
  options.result_callback = [&](const ClientHandle::WrappedResult & result) {
      result_promise.set_value(result);
    };

  auto handle = send(goal_at(0.02), options);
  ASSERT_TRUE(handle);
  // The future and the response callback are separate signals, so the test waits for both before
  // it reads what the callback stored.
  ASSERT_TRUE(responded.wait());
  EXPECT_TRUE(response_handle_matches);
  EXPECT_EQ(handle->get_goal_id(), seen_uuid);
  EXPECT_DOUBLE_EQ(seen_position, 0.02);
  EXPECT_GT(handle->get_goal_stamp().nanoseconds(), 0);

  auto server_handle = accepted(0);
  ASSERT_TRUE(server_handle);
  EXPECT_TRUE(server_handle->is_executing());
  // Feedback is volatile: publish until one arrives, as a running goal would.
  auto feedback = std::make_shared<Gripper::Feedback>();
  feedback->position = 0.01;
  // Each failed round waits 20 ms for the flag and sleeps 2 ms more, so feedback goes out about
  // every 22 ms until the client has seen one message.
  ASSERT_TRUE(eventually([&] {
      server_handle->publish_feedback(feedback);
      return feedback_seen.wait_for_a_moment();
    }));
  auto result = std::make_shared<Gripper::Result>();
  result->position = 0.02;
  result->reached_goal = true;
  server_handle->succeed(result);
  // succeed() changes the status before it hands over the result, so the handle is inactive on
  // return, whether or not the client has heard yet.
  EXPECT_FALSE(server_handle->is_active());

  // Taking the future after the callback may have run is fine: the promise keeps the value.
  auto result_future = result_promise.get_future();
  ASSERT_TRUE(ready(result_future));
  const auto wrapped = result_future.get();
  EXPECT_EQ(wrapped.code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(wrapped.goal_id, seen_uuid);
  EXPECT_TRUE(wrapped.result->reached_goal);
  EXPECT_DOUBLE_EQ(wrapped.result->position, 0.02);
  // Several messages may have arrived by now, so the first one is checked and not their number.
  EXPECT_DOUBLE_EQ(feedback_positions.at(0), 0.01);
  EXPECT_EQ(handle->get_status(), GoalStatus::STATUS_SUCCEEDED);

  // Asked for again, the result is the same one.
  auto again = client_->async_get_result(handle);
  ASSERT_TRUE(ready(again));
  EXPECT_TRUE(again.get().result->reached_goal);
}

// The callback refuses negative positions, so -1.0 is rejected and 0.5 accepted by the same
// server.
TEST_F(ActionProtocol, ARejectedGoalGivesANullHandle)
{
  on_goal = [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Gripper::Goal> goal) {
      return goal->command.position < 0 ? rclcpp_action::GoalResponse::REJECT :
             rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    };
  start();
  // Starts false, so the test fails if the callback gets a handle instead of null.
  bool callback_got_null = false;
  Flag responded;
  rclcpp_action::Client<Gripper>::SendGoalOptions options;
  options.goal_response_callback = [&](ClientHandle::SharedPtr handle) {
      callback_got_null = handle == nullptr;
      responded.set();
    };
  // Goes round send(), whose null could also be a timeout: here the future must be ready first,
  // and its null is then a real rejection.
  auto future = client_->async_send_goal(goal_at(-1.0), options);
  ASSERT_TRUE(ready(future));
  EXPECT_EQ(future.get(), nullptr);
  ASSERT_TRUE(responded.wait());
  EXPECT_TRUE(callback_got_null);
  // The server is unharmed: the next goal goes through.
  EXPECT_TRUE(send(goal_at(0.5)));
}

TEST_F(ActionProtocol, CancelPathsGiveHumblesReturnCodes)
{
  on_cancel = [](std::shared_ptr<GoalHandle> handle) {
      return handle->get_goal()->command.position > 0.9 ? rclcpp_action::CancelResponse::REJECT :
             rclcpp_action::CancelResponse::ACCEPT;
    };
  start();

  // Accepted: the server sees canceling and ends the goal as canceled.
  auto handle = send(goal_at(0.1));
  ASSERT_TRUE(handle);
  auto server_handle = accepted(0);
  ASSERT_TRUE(server_handle);
  auto cancel = client_->async_cancel_goal(handle);
  ASSERT_TRUE(ready(cancel));
  auto response = cancel.get();
  EXPECT_EQ(response->return_code, CancelResponseMsg::ERROR_NONE);
  ASSERT_EQ(response->goals_canceling.size(), 1u);
  EXPECT_EQ(rclcpp_action::GoalUUID(response->goals_canceling[0].goal_id.uuid),
    handle->get_goal_id());
  // An accepted cancel request moves the goal to canceling and no further; the server's user still
  // has to end it, as canceled() does below.
  EXPECT_TRUE(server_handle->is_canceling());
  // Asked for before the goal ends, so the request may reach the server while there is no result
  // to send yet.
  auto result = client_->async_get_result(handle);
  server_handle->canceled(std::make_shared<Gripper::Result>());
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::CANCELED);

  // Cancelling it again: it has ended.
  auto again = client_->async_cancel_goal(handle);
  ASSERT_TRUE(ready(again));
  EXPECT_EQ(again.get()->return_code, CancelResponseMsg::ERROR_GOAL_TERMINATED);

  // Refused by the server's callback.
  auto stubborn = send(goal_at(1.0));
  ASSERT_TRUE(stubborn);
  auto refused = client_->async_cancel_goal(stubborn);
  ASSERT_TRUE(ready(refused));
  EXPECT_EQ(refused.get()->return_code, CancelResponseMsg::ERROR_REJECTED);
  // Index 1, as this is the second goal accepted. The refusal must leave its status at executing.
  auto stubborn_handle = accepted(1);
  ASSERT_TRUE(stubborn_handle);
  EXPECT_TRUE(stubborn_handle->is_executing());

  // Cancel all: only the goals that may be cancelled, and that the callback lets go.
  auto third = send(goal_at(0.3));
  ASSERT_TRUE(third);
  auto all = client_->async_cancel_all_goals();
  ASSERT_TRUE(ready(all));
  auto all_response = all.get();
  EXPECT_EQ(all_response->return_code, CancelResponseMsg::ERROR_NONE);
  // Of the three goals, the first has ended and the second is refused again by the callback, which
  // leaves the third alone in the list.
  ASSERT_EQ(all_response->goals_canceling.size(), 1u);
  EXPECT_EQ(rclcpp_action::GoalUUID(all_response->goals_canceling[0].goal_id.uuid),
    third->get_goal_id());
}

TEST_F(ActionProtocol, CancellingAGoalTheServerNeverHadIsAnUnknownGoal)
{
  start();
  // A goal id the server has not seen: the request is written by hand.
  auto raw = client_node_->create_client<action_msgs::srv::CancelGoal>(
    "gripper_cmd/_action/cancel_goal");
  ASSERT_TRUE(raw->wait_for_service(kPatience));
  auto request = std::make_shared<action_msgs::srv::CancelGoal::Request>();
  // This test sends no goal, so the server holds none with this id.
  request->goal_info.goal_id.uuid.fill(7);
  auto response = raw->async_send_request(request);
  ASSERT_TRUE(ready(response.future));
  auto answer = response.future.get();
  EXPECT_EQ(answer->return_code, CancelResponseMsg::ERROR_UNKNOWN_GOAL_ID);
  EXPECT_TRUE(answer->goals_canceling.empty());
}

// Checks the cancel in the handle's destructor: an executing goal goes to canceling and then to
// canceled, and the client gets an empty result without any call by the server's user.
TEST_F(ActionProtocol, AHandleLetGoBeforeTheEndCancelsTheGoal)
{
  start();
  {
    // The spinner is already running and reads on_accepted under this mutex, so the assignment has
    // to hold it too.
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes the reference just stored. The callback's own arguments still hold the handle here,
    // so its destructor runs after they are gone. No lock is taken, because the caller holds
    // mutex_.
    on_accepted = [this](std::shared_ptr<GoalHandle>) {accepted_.clear();};
  }
  auto handle = send(goal_at(0.4));
  ASSERT_TRUE(handle);
  auto result = client_->async_get_result(handle);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::CANCELED);
}

// Takes a goal from accepted through executing to aborted and tries moves that are not allowed at
// both ends.
TEST_F(ActionProtocol, DeferredGoalsWaitForExecute)
{
  on_goal = [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Gripper::Goal>) {
      return rclcpp_action::GoalResponse::ACCEPT_AND_DEFER;
    };
  start();
  auto handle = send(goal_at(0.2));
  ASSERT_TRUE(handle);
  auto server_handle = accepted(0);
  ASSERT_TRUE(server_handle);
  EXPECT_TRUE(server_handle->is_active());
  EXPECT_FALSE(server_handle->is_executing());
  // Not executing yet: it cannot succeed.
  EXPECT_THROW(server_handle->succeed(std::make_shared<Gripper::Result>()), rclcpp::exceptions::RCLError);
  server_handle->execute();
  EXPECT_TRUE(server_handle->is_executing());
  // The client learns of the change by message, some time after execute() has returned, so its
  // view is polled.
  EXPECT_TRUE(eventually([&] {return handle->get_status() == GoalStatus::STATUS_EXECUTING;}));
  // A null result is allowed and reaches the client as an empty one.
  server_handle->abort(nullptr);
  auto result = client_->async_get_result(handle);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::ABORTED);
  // Ended: no second end.
  EXPECT_THROW(server_handle->succeed(nullptr), rclcpp::exceptions::RCLError);
  // Execute is allowed from accepted alone. Both calls throw inside transition(), before any
  // callback runs, so no second result goes out.
  EXPECT_THROW(server_handle->execute(), rclcpp::exceptions::RCLError);
}

TEST_F(ActionProtocol, FinishedGoalsExpireAfterTheResultTimeout)
{
  auto options = rcl_action_server_get_default_options();
  // 100,000,000 ns, or 0.1 s, in place of the default 15 minutes, so expiry can be seen within the
  // test. Each result is therefore requested straight after its goal ends.
  options.result_timeout.nanoseconds = 100 * 1000 * 1000;
  start(options);

  std::mutex status_mutex;
  std::vector<size_t> status_sizes;
  // Asks for transient local like the server's writer, so a list published before this
  // subscription existed still arrives. Depth 1 is enough because each message carries the whole
  // list.
  auto status = client_node_->create_subscription<action_msgs::msg::GoalStatusArray>(
    "gripper_cmd/_action/status",
    rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
    [&](const action_msgs::msg::GoalStatusArray & message) {
      std::lock_guard<std::mutex> lock(status_mutex);
      status_sizes.push_back(message.status_list.size());
    });
  // Two goals ending one after the other: each expires in its turn.
  auto handle = send(goal_at(0.3));
  auto later = send(goal_at(0.4));
  ASSERT_TRUE(handle && later);
  // send() waited for the first answer before the second goal went out, so index 0 belongs to
  // handle and index 1 to later.
  auto server_handle = accepted(0);
  auto later_server_handle = accepted(1);
  ASSERT_TRUE(server_handle && later_server_handle);
  server_handle->succeed(std::make_shared<Gripper::Result>());
  auto result = client_->async_get_result(handle);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  later_server_handle->abort(std::make_shared<Gripper::Result>());
  auto later_result = client_->async_get_result(later);
  ASSERT_TRUE(ready(later_result));
  EXPECT_EQ(later_result.get().code, rclcpp_action::ResultCode::ABORTED);

  // The status list drops the goals once their results have expired...
  ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(status_mutex);
      // back() on an empty vector is undefined, so the size is tested first. The lock is needed
      // because the spinner thread appends.
      return !status_sizes.empty() && status_sizes.back() == 0;
    }));
  // ... and the server no longer knows it.
  auto raw = client_node_->create_client<Gripper::Impl::GetResultService>(
    "gripper_cmd/_action/get_result");
  ASSERT_TRUE(raw->wait_for_service(kPatience));
  auto request = std::make_shared<Gripper::Impl::GetResultService::Request>();
  // Asks with the id of the goal that succeeded: UNKNOWN in place of SUCCEEDED shows that the
  // server has dropped it.
  request->goal_id.uuid = handle->get_goal_id();
  auto response = raw->async_send_request(request);
  ASSERT_TRUE(ready(response.future));
  EXPECT_EQ(response.future.get()->status, GoalStatus::STATUS_UNKNOWN);
}

// Pins the names, types and QoS that other nodes see, since a peer with a different name or type
// would not connect.
TEST_F(ActionProtocol, TheGraphShowsHumblesNamesTypesAndQos)
{
  start();
  const auto services = client_node_->get_service_names_and_types();
  // The action name is relative and the nodes have no namespace, so the full names begin with a
  // slash. The node may offer other services too, so these three are looked up instead of
  // comparing the whole map.
  const std::map<std::string, std::string> expected_services = {
    {"/gripper_cmd/_action/send_goal", "control_msgs/action/GripperCommand_SendGoal"},
    {"/gripper_cmd/_action/get_result", "control_msgs/action/GripperCommand_GetResult"},
    {"/gripper_cmd/_action/cancel_goal", "action_msgs/srv/CancelGoal"},
  };
  for (const auto & [name, type] : expected_services) {
    // Stops here if the name is absent, as at() would throw on the next line.
    ASSERT_EQ(services.count(name), 1u) << name;
    EXPECT_EQ(services.at(name), std::vector<std::string>{type}) << name;
  }
  const auto topics = client_node_->get_topic_names_and_types();
  ASSERT_EQ(topics.count("/gripper_cmd/_action/feedback"), 1u);
  EXPECT_EQ(topics.at("/gripper_cmd/_action/feedback"),
    std::vector<std::string>{"control_msgs/action/GripperCommand_FeedbackMessage"});
  ASSERT_EQ(topics.count("/gripper_cmd/_action/status"), 1u);
  EXPECT_EQ(topics.at("/gripper_cmd/_action/status"),
    std::vector<std::string>{"action_msgs/msg/GoalStatusArray"});

  const auto status_writers = client_node_->get_publishers_info_by_topic(
    "/gripper_cmd/_action/status");
  // One server means one writer; the check also protects the index below.
  ASSERT_EQ(status_writers.size(), 1u);
  const auto & status_qos = status_writers[0].qos_profile().get_rmw_qos_profile();
  EXPECT_EQ(status_qos.durability, RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL);
  EXPECT_EQ(status_qos.reliability, RMW_QOS_POLICY_RELIABILITY_RELIABLE);
  const auto feedback_writers = client_node_->get_publishers_info_by_topic(
    "/gripper_cmd/_action/feedback");
  ASSERT_EQ(feedback_writers.size(), 1u);
  EXPECT_EQ(feedback_writers[0].qos_profile().get_rmw_qos_profile().durability,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);

  // History and depth are local to an endpoint and not part of what DDS discovery announces, so
  // they are checked on the defaults instead of the graph.
  const auto defaults = rcl_action_server_get_default_options();
  EXPECT_EQ(defaults.status_topic_qos.depth, 1u);
  EXPECT_EQ(defaults.status_topic_qos.history, RMW_QOS_POLICY_HISTORY_KEEP_LAST);
  EXPECT_EQ(defaults.feedback_topic_qos.depth, 10u);
  // 15 * 60 s is 900 s, written here as nanoseconds.
  EXPECT_EQ(defaults.result_timeout.nanoseconds, 15LL * 60 * 1000000000LL);
}

TEST(ActionTypes, GoalIdsPrintAsHexAndConvert)
{
  rclcpp_action::GoalUUID uuid{};
  for (size_t i = 0; i < uuid.size(); ++i) {
    // 17 is 0x11, so each byte repeats its index as both digits: 10 gives 170, or aa. The largest,
    // 15 * 17 = 255, still fits a byte, and as all 16 differ, a change of order would show.
    uuid[i] = static_cast<uint8_t>(i * 17);
  }
  EXPECT_EQ(rclcpp_action::to_string(uuid), "00112233445566778899aabbccddeeff");
  rclcpp_action::GoalInfo info;
  rclcpp_action::convert(uuid, &info);
  // Starts zeroed, so the comparison holds only if convert() has copied the bytes back.
  rclcpp_action::GoalUUID back{};
  rclcpp_action::convert(info, &back);
  EXPECT_EQ(back, uuid);
}

// rclcpp and rmw_fastrtps reach an action's five parts through the dispatch library's
// action handle; each part must be the handle of that type.
TEST(ActionTypes, TheActionHandleNamesItsFiveParts)
{
  using rosidl_typesupport_cpp::get_message_type_support_handle;
  using rosidl_typesupport_cpp::get_service_type_support_handle;
  const auto * action = rosidl_typesupport_cpp::get_action_type_support_handle<Gripper>();
  ASSERT_NE(action, nullptr);
  // Compares addresses: each part must be the very handle the typed lookup returns, not a copy
  // with equal contents.
  EXPECT_EQ(action->goal_service_type_support,
    get_service_type_support_handle<Gripper::Impl::SendGoalService>());
  EXPECT_EQ(action->result_service_type_support,
    get_service_type_support_handle<Gripper::Impl::GetResultService>());
  EXPECT_EQ(action->cancel_service_type_support,
    get_service_type_support_handle<action_msgs::srv::CancelGoal>());
  EXPECT_EQ(action->feedback_message_type_support,
    get_message_type_support_handle<Gripper::Impl::FeedbackMessage>());
  EXPECT_EQ(action->status_message_type_support,
    get_message_type_support_handle<action_msgs::msg::GoalStatusArray>());
}

}  // namespace
