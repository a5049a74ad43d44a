// What a program can still do once a signal has ended its session, and what stays an
// error after a shutdown the program asked for itself. Own process: the signal shuts down
// every context the handlers know of.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;
using namespace std::chrono_literals;

namespace
{

bool waitUntilShutDown()
{
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (rclcpp::ok()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A node and one entity of each kind, made the way a program's start-up makes them.
struct Entities
{
  rclcpp::Node::SharedPtr node;
  rclcpp::Publisher<Joints>::SharedPtr publisher;
  rclcpp::Subscription<Joints>::SharedPtr subscription;
  rclcpp::Service<Invkin>::SharedPtr service;
  rclcpp::Client<Invkin>::SharedPtr client;
  rclcpp::TimerBase::SharedPtr timer;
  std::shared_ptr<rclcpp::GenericPublisher> generic_publisher;
  std::shared_ptr<rclcpp::GenericSubscription> generic_subscription;
  int callbacks = 0;

  explicit Entities(rclcpp::Node::SharedPtr made_on)
  : node(std::move(made_on))
  {
    publisher = node->create_publisher<Joints>("joint_cmd", 10);
    subscription = node->create_subscription<Joints>(
      "joint_cmd", 10, [this](std::shared_ptr<Joints>) {++callbacks;});
    service = node->create_service<Invkin>(
      "invkin",
      [this](std::shared_ptr<Invkin::Request>, std::shared_ptr<Invkin::Response>) {++callbacks;});
    client = node->create_client<Invkin>("invkin");
    timer = node->create_wall_timer(1ms, [this] {++callbacks;});
    generic_publisher =
      node->create_generic_publisher("joint_cmd", "veltra_interfaces/msg/Joints", 10);
    generic_subscription = node->create_generic_subscription(
      "joint_cmd", "veltra_interfaces/msg/Joints", 10,
      [this](std::shared_ptr<rclcpp::SerializedMessage>) {++callbacks;});
  }
};

}  // namespace

TEST(SignalShutdown, EntitiesMadeAfterASignalAreInertAndTheProgramRunsToItsEnd)
{
  const char * argv[] = {"test_signal_shutdown"};
  rclcpp::init(1, argv);
  // Made before the signal: these existed when the session ended.
  auto before = std::make_unique<Entities>(std::make_shared<rclcpp::Node>("before_signal"));

  raise(SIGINT);
  ASSERT_TRUE(waitUntilShutDown());

  // Neither a new node nor entities on either node throw.
  std::unique_ptr<Entities> after;
  ASSERT_NO_THROW(after = std::make_unique<Entities>(std::make_shared<rclcpp::Node>("after")));
  std::unique_ptr<Entities> late_on_old_node;
  ASSERT_NO_THROW(late_on_old_node = std::make_unique<Entities>(before->node));

  for (Entities * e : {after.get(), late_on_old_node.get()}) {
    EXPECT_NO_THROW(e->publisher->publish(Joints()));
    EXPECT_NO_THROW(e->generic_publisher->publish(rclcpp::SerializedMessage(8)));
    EXPECT_EQ(e->publisher->get_subscription_count(), 0u);
    EXPECT_EQ(e->subscription->get_publisher_count(), 0u);
    EXPECT_FALSE(e->publisher->wait_for_all_acked(10ms));
    EXPECT_FALSE(e->client->service_is_ready());
    EXPECT_FALSE(e->client->wait_for_service(10ms));
    EXPECT_EQ(e->node->count_subscribers("joint_cmd"), 0u);
    auto future = e->client->async_send_request(std::make_shared<Invkin::Request>());
    EXPECT_EQ(
      rclcpp::spin_until_future_complete(e->node, future, 1s),
      rclcpp::FutureReturnCode::INTERRUPTED);
    // Spinning ends at once and runs nothing, not even the due timer.
    std::this_thread::sleep_for(5ms);
    const auto spin_start = std::chrono::steady_clock::now();
    rclcpp::spin(e->node);
    EXPECT_LT(std::chrono::steady_clock::now() - spin_start, 10s);
    EXPECT_EQ(e->callbacks, 0);
  }
  after.reset();
  late_on_old_node.reset();
  before.reset();
  EXPECT_FALSE(rclcpp::shutdown());
}

TEST(SignalShutdown, AShutdownAskedForStillRefusesNewEntities)
{
  const char * argv[] = {"test_signal_shutdown"};
  rclcpp::init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("asked");
  ASSERT_TRUE(rclcpp::shutdown());

  EXPECT_THROW(rclcpp::Node("too_late"), rclcpp::exceptions::RCLError);
  EXPECT_THROW(node->create_publisher<Joints>("joint_cmd", 10), rclcpp::exceptions::RCLError);
  EXPECT_THROW(
    node->create_subscription<Joints>("joint_cmd", 10, [](std::shared_ptr<Joints>) {}),
    rclcpp::exceptions::RCLError);
  EXPECT_THROW(node->create_client<Invkin>("invkin"), rclcpp::exceptions::RCLError);

  // Once a new session runs, a node left inert by a signal refuses entities, as it has
  // no place in the new session.
  rclcpp::init(1, argv);
  raise(SIGINT);
  ASSERT_TRUE(waitUntilShutDown());
  auto inert = std::make_shared<rclcpp::Node>("inert");
  rclcpp::shutdown();
  rclcpp::init(1, argv);
  EXPECT_THROW(inert->create_publisher<Joints>("joint_cmd", 10), rclcpp::exceptions::RCLError);
  auto fresh = std::make_shared<rclcpp::Node>("fresh");
  EXPECT_NO_THROW(fresh->create_publisher<Joints>("joint_cmd", 10));
  fresh.reset();
  rclcpp::shutdown();
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
