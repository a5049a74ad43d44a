#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;
using namespace std::chrono_literals;

namespace
{

class ExecutorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    context_ = std::make_shared<rclcpp::Context>();
    const char * argv[] = {"test_executor"};
    context_->init(1, argv);
    options_.context(context_);
    executor_options_.context = context_;
  }

  void TearDown() override
  {
    context_->shutdown("test done");
  }

  std::shared_ptr<rclcpp::Node> make_node(const std::string & name)
  {
    return std::make_shared<rclcpp::Node>(name, options_);
  }

  // Publishes `message` every 10 ms on `topic` until `done` is ready.
  template<typename FutureT>
  rclcpp::FutureReturnCode publish_until(
    const std::shared_ptr<rclcpp::Node> & node, const std::string & topic, const Joints & message,
    const FutureT & done)
  {
    auto publisher = node->create_publisher<Joints>(topic, 10);
    auto timer = node->create_wall_timer(10ms, [&] {publisher->publish(message);});
    rclcpp::executors::SingleThreadedExecutor executor(executor_options_);
    return rclcpp::executors::spin_node_until_future_complete(executor, node, done);
  }

  std::shared_ptr<rclcpp::Context> context_;
  rclcpp::NodeOptions options_;
  rclcpp::ExecutorOptions executor_options_;
};

Joints joints(float q1, float q2, float q3)
{
  Joints message;
  message.q1 = q1;
  message.q2 = q2;
  message.q3 = q3;
  return message;
}

// Records which callbacks of a node ran, in order.
class Recorder
{
public:
  void member(const std::shared_ptr<Joints> message) {last = *message; ++calls;}
  Joints last;
  int calls = 0;
};

}  // namespace

TEST_F(ExecutorTest, DeliversToEveryCallbackForm)
{
  auto node = make_node("forms");
  const Joints sent = joints(1.0f, -2.5f, 0.0f);
  std::vector<Joints> received(5);
  std::vector<bool> got(5, false);
  std::promise<void> all;
  auto mark = [&](size_t i, const Joints & message) {
      if (got[i]) {
        return;
      }
      received[i] = message;
      got[i] = true;
      if (std::all_of(got.begin(), got.end(), [](bool b) {return b;})) {
        all.set_value();
      }
    };
  Recorder recorder;
  auto s0 = node->create_subscription<Joints>(
    "forms", 10, [&](std::shared_ptr<Joints> m) {mark(0, *m);});
  auto s1 = node->create_subscription<Joints>(
    "forms", 10, [&](std::shared_ptr<const Joints> m) {mark(1, *m);});
  auto s2 = node->create_subscription<Joints>("forms", 10, [&](const Joints & m) {mark(2, m);});
  auto s3 = node->create_subscription<Joints>(
    "forms", 10, [&](std::unique_ptr<Joints> m) {mark(3, *m);});
  auto s4 = node->create_subscription<Joints>(
    "forms", rclcpp::QoS(rclcpp::KeepLast(5)).reliable().durability_volatile(),
    [&](const std::shared_ptr<Joints> m) {recorder.member(m); mark(4, *m);});
  auto bound = node->create_subscription<Joints>(
    "forms", 10, std::bind(&Recorder::member, &recorder, std::placeholders::_1));

  ASSERT_EQ(publish_until(node, "forms", sent, all.get_future()), rclcpp::FutureReturnCode::SUCCESS);
  for (const auto & message : received) {
    EXPECT_EQ(message, sent);
  }
  EXPECT_EQ(recorder.last, sent);
  EXPECT_EQ(s0->get_topic_name(), std::string("/forms"));
}

TEST_F(ExecutorTest, RunsTimersFirstAndOneMessagePerSubscriptionPerRound)
{
  auto node = make_node("rounds");
  std::string order;
  auto qos = rclcpp::QoS(rclcpp::KeepLast(50));
  auto publisher = node->create_publisher<Joints>("flood", qos);
  std::promise<void> matched_a;
  std::promise<void> matched_b;
  bool warm_a = false;
  bool warm_b = false;
  bool recording = false;
  auto sub_a = node->create_subscription<Joints>(
    "flood", qos, [&](const Joints & m) {
      if (m.q1 < 0) {
        if (!warm_a) {warm_a = true; matched_a.set_value();}
      } else if (recording) {
        order += 'A';
      }
    });
  auto sub_b = node->create_subscription<Joints>(
    "flood", qos, [&](const Joints & m) {
      if (m.q1 < 0) {
        if (!warm_b) {warm_b = true; matched_b.set_value();}
      } else if (recording) {
        order += 'B';
      }
    });
  // Warm up until both subscriptions are matched, then drain.
  ASSERT_EQ(
    publish_until(node, "flood", joints(-1, 0, 0), matched_a.get_future()),
    rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_EQ(
    publish_until(node, "flood", joints(-1, 0, 0), matched_b.get_future()),
    rclcpp::FutureReturnCode::SUCCESS);
  rclcpp::executors::SingleThreadedExecutor executor(executor_options_);
  executor.add_node(node);
  executor.spin_all(1s);

  // A burst that is fully in both readers' caches before spinning.
  for (int i = 0; i < 6; ++i) {
    publisher->publish(joints(static_cast<float>(i), 0, 0));
  }
  ASSERT_TRUE(publisher->wait_for_all_acked(10s));
  recording = true;
  int ticks = 0;
  auto timer = node->create_wall_timer(0ms, [&] {order += 'T'; ++ticks;});
  for (int i = 0; i < 9; ++i) {
    executor.spin_once(0ms);
    if (ticks == 3) {
      timer->cancel();
    }
  }
  // Each round: the due timer, then one message for each subscription.
  EXPECT_EQ(order, "TABTABTAB");
  executor.spin_all(1s);
  EXPECT_EQ(order, "TABTABTABABABAB");
}

TEST_F(ExecutorTest, ServesRequestsAndMatchesRepliesToTheirRequests)
{
  auto server_node = make_node("server");
  auto client_node = make_node("client");
  std::vector<int64_t> served_sequence;
  auto service = server_node->create_service<Invkin>(
    "invkin",
    [&](std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<Invkin::Request> request,
    std::shared_ptr<Invkin::Response> response) {
      served_sequence.push_back(header->sequence_number);
      response->sol = static_cast<int8_t>(request->x);
      response->q1 = request->y;
    });
  auto client = client_node->create_client<Invkin>("invkin");
  EXPECT_EQ(std::string(client->get_service_name()), "/invkin");

  rclcpp::executors::SingleThreadedExecutor executor(executor_options_);
  executor.add_node(server_node);
  executor.add_node(client_node);
  // Availability is a matter of discovery; nothing needs spinning for it.
  while (!client->wait_for_service(1s)) {
    ASSERT_TRUE(rclcpp::ok(context_));
  }

  auto first = std::make_shared<Invkin::Request>();
  first->x = 1;
  first->y = 10;
  auto second = std::make_shared<Invkin::Request>();
  second->x = 2;
  second->y = 20;
  auto result_1 = client->async_send_request(first);
  std::thread::id callback_thread;
  int8_t callback_sol = 0;
  auto result_2 = client->async_send_request(
    second, [&](rclcpp::Client<Invkin>::SharedFuture future) {
      callback_thread = std::this_thread::get_id();
      callback_sol = future.get()->sol;
    });
  EXPECT_EQ(result_1.request_id, 1);
  EXPECT_EQ(result_2.request_id, 2);

  ASSERT_EQ(executor.spin_until_future_complete(result_2, 30s), rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_EQ(executor.spin_until_future_complete(result_1, 30s), rclcpp::FutureReturnCode::SUCCESS);
  const auto response_1 = result_1.get();
  EXPECT_EQ(response_1->sol, 1);
  EXPECT_FLOAT_EQ(response_1->q1, 10.0f);
  EXPECT_EQ(callback_sol, 2);
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  EXPECT_EQ(served_sequence, (std::vector<int64_t>{1, 2}));
  // A reply nobody waits for any more is dropped.
  auto third = client->async_send_request(first);
  EXPECT_TRUE(client->remove_pending_request(third.request_id));
  EXPECT_FALSE(client->remove_pending_request(third.request_id));
}

TEST_F(ExecutorTest, ShutdownEndsEveryWait)
{
  auto node = make_node("waiter");
  auto client = node->create_client<Invkin>("nobody_serves_this");
  std::promise<void> never;
  std::shared_future<void> never_future = never.get_future().share();

  EXPECT_FALSE(client->wait_for_service(0s));
  rclcpp::executors::SingleThreadedExecutor executor(executor_options_);
  EXPECT_EQ(
    rclcpp::executors::spin_node_until_future_complete(executor, node, never_future, 0s),
    rclcpp::FutureReturnCode::TIMEOUT);

  bool service_found = true;
  rclcpp::FutureReturnCode code = rclcpp::FutureReturnCode::SUCCESS;
  bool spin_returned = false;
  auto other = make_node("spinner");
  std::thread waiting([&] {service_found = client->wait_for_service(-1s);});
  std::thread spinning(
    [&] {
      rclcpp::executors::SingleThreadedExecutor spin_executor(executor_options_);
      code = rclcpp::executors::spin_node_until_future_complete(spin_executor, node, never_future);
    });
  std::thread plain_spin(
    [&] {
      rclcpp::executors::SingleThreadedExecutor spin_executor(executor_options_);
      spin_executor.add_node(other);
      spin_executor.spin();
      spin_returned = true;
    });
  context_->shutdown("test");
  waiting.join();
  spinning.join();
  plain_spin.join();
  EXPECT_FALSE(service_found);
  EXPECT_EQ(code, rclcpp::FutureReturnCode::INTERRUPTED);
  EXPECT_TRUE(spin_returned);
  EXPECT_FALSE(client->service_is_ready());

  // A future that is ready already needs no spinning, even after shutdown.
  std::promise<int> ready;
  ready.set_value(1);
  EXPECT_EQ(
    executor.spin_until_future_complete(ready.get_future().share()),
    rclcpp::FutureReturnCode::SUCCESS);
}

// "Wait practically forever" spelled with the largest durations; the deadline must not
// wrap around into the past and end the spin before the future is ready.
TEST_F(ExecutorTest, LargestTimeoutsWaitForTheFuture)
{
  auto node = make_node("patient");
  rclcpp::executors::SingleThreadedExecutor executor(executor_options_);
  const auto spin_until_third_tick = [&](auto timeout) {
      std::promise<void> done;
      int ticks = 0;
      auto timer = node->create_wall_timer(1ms, [&] {
            if (++ticks == 3) {
              done.set_value();
            }
          });
      const auto code = rclcpp::executors::spin_node_until_future_complete(
        executor, node, done.get_future().share(), timeout);
      timer->cancel();
      return code;
    };
  EXPECT_EQ(spin_until_third_tick(std::chrono::nanoseconds::max()), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(spin_until_third_tick(std::chrono::seconds::max()), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(spin_until_third_tick(std::chrono::hours::max()), rclcpp::FutureReturnCode::SUCCESS);
}

TEST_F(ExecutorTest, AppliesNodeArgumentsAndNamesEntities)
{
  rclcpp::NodeOptions options = options_;
  options.arguments(
    {"--ros-args", "-r", "__node:=renamed", "-r", "__ns:=/arm", "-r", "cmd:=/elsewhere/cmd"});
  auto node = std::make_shared<rclcpp::Node>("original", "ignored", options);
  EXPECT_STREQ(node->get_name(), "renamed");
  EXPECT_STREQ(node->get_namespace(), "/arm");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/arm/renamed");
  EXPECT_STREQ(node->get_logger().get_name(), "arm.renamed");

  auto remapped = node->create_publisher<Joints>("cmd", 10);
  auto relative = node->create_publisher<Joints>("joint_position", 10);
  auto private_topic = node->create_subscription<Joints>("~/state", 10, [](const Joints &) {});
  EXPECT_STREQ(remapped->get_topic_name(), "/elsewhere/cmd");
  EXPECT_STREQ(relative->get_topic_name(), "/arm/joint_position");
  EXPECT_STREQ(private_topic->get_topic_name(), "/arm/renamed/state");
  EXPECT_THROW(
    node->create_publisher<Joints>("bad topic", 10), rclcpp::exceptions::InvalidTopicNameError);
  EXPECT_THROW(
    node->create_client<Invkin>("1bad"), rclcpp::exceptions::InvalidServiceNameError);
  EXPECT_THROW(node->create_wall_timer(-1ms, [] {}), std::invalid_argument);

  auto plain = make_node("plain");
  EXPECT_STREQ(plain->get_namespace(), "/");
  EXPECT_STREQ(plain->get_fully_qualified_name(), "/plain");
  EXPECT_STREQ(std::make_shared<rclcpp::Node>("n", "arm", options_)->get_namespace(), "/arm");
}

TEST_F(ExecutorTest, RefusesToShareANodeOrSpinTwice)
{
  auto node = make_node("shared");
  rclcpp::executors::SingleThreadedExecutor first(executor_options_);
  rclcpp::executors::SingleThreadedExecutor second(executor_options_);
  first.add_node(node);
  EXPECT_THROW(second.add_node(node), std::runtime_error);
  EXPECT_THROW(first.add_node(node), std::runtime_error);

  bool nested_refused = false;
  auto timer = node->create_wall_timer(
    0ms, [&] {
      try {
        first.spin_some();
      } catch (const std::runtime_error &) {
        nested_refused = true;
      }
      first.cancel();
    });
  first.spin();
  EXPECT_TRUE(nested_refused);

  first.remove_node(node);
  EXPECT_NO_THROW(second.add_node(node));
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain(1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
