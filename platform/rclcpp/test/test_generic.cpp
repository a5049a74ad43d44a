// Generic publishers and subscriptions against typed ones of the same type, across two
// participants (two contexts) of one process.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rosidl_typesupport_tests/msg/outer.hpp"
#include "test_support.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"

using namespace std::chrono_literals;

namespace
{

std::vector<uint8_t> bytes_of(const rclcpp::SerializedMessage & message)
{
  const auto & raw = message.get_rcl_serialized_message();
  return std::vector<uint8_t>(raw.buffer, raw.buffer + raw.buffer_length);
}

rclcpp::SerializedMessage message_with(const std::vector<uint8_t> & bytes)
{
  rclcpp::SerializedMessage message(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(message.get_rcl_serialized_message().buffer, bytes.data(), bytes.size());
  }
  message.get_rcl_serialized_message().buffer_length = bytes.size();
  return message;
}

template<typename MessageT>
rclcpp::SerializedMessage serialized(const MessageT & message)
{
  rclcpp::SerializedMessage out;
  rclcpp::Serialization<MessageT>().serialize_message(&message, &out);
  return out;
}

veltra_interfaces::msg::Joints sample_joints(float base)
{
  veltra_interfaces::msg::Joints joints;
  joints.q1 = base;
  joints.q2 = -base / 2;
  joints.q3 = 90.0f;
  return joints;
}

rosidl_typesupport_tests::msg::Outer sample_outer(uint8_t trailing)
{
  rosidl_typesupport_tests::msg::Outer outer;
  outer.point.y = 3.5;
  outer.tagged.tag = "t";
  outer.tagged.data = {4, 5, 6, 7};
  outer.point_array[0].z = -1.0;
  outer.tagged_unbounded.resize(2);
  outer.tagged_unbounded[1].origin.x = 8.0;
  outer.trailing = trailing;
  return outer;
}

class GenericTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    for (auto * context : {&sender_context_, &receiver_context_}) {
      *context = std::make_shared<rclcpp::Context>();
      const char * argv[] = {"test_generic"};
      (*context)->init(1, argv);
    }
    sender_ = std::make_shared<rclcpp::Node>(
      "sender", rclcpp::NodeOptions().context(sender_context_));
    receiver_ = std::make_shared<rclcpp::Node>(
      "receiver", rclcpp::NodeOptions().context(receiver_context_));
    rclcpp::ExecutorOptions options;
    options.context = receiver_context_;
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>(options);
    executor_->add_node(receiver_);
  }

  void TearDown() override
  {
    executor_.reset();
    sender_.reset();
    receiver_.reset();
    sender_context_->shutdown("test done");
    receiver_context_->shutdown("test done");
  }

  // Spins the receiver until pred holds; false after a generous bound.
  bool spin_until(const std::function<bool()> & pred)
  {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor_->spin_once(20ms);
    }
    return true;
  }

  // Publishes through publish() every round until the receiver has `count` messages.
  bool publish_until(const std::function<void()> & publish, const std::function<size_t()> & count)
  {
    return spin_until(
      [&]() {
        if (count() > 0) {
          return true;
        }
        publish();
        return false;
      });
  }

  std::shared_ptr<rclcpp::Context> sender_context_;
  std::shared_ptr<rclcpp::Context> receiver_context_;
  std::shared_ptr<rclcpp::Node> sender_;
  std::shared_ptr<rclcpp::Node> receiver_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
};

TEST_F(GenericTest, GenericPublisherReachesTypedSubscriptions)
{
  std::vector<veltra_interfaces::msg::Joints> joints;
  auto joints_sub = receiver_->create_subscription<veltra_interfaces::msg::Joints>(
    "/joints", 10, [&](const veltra_interfaces::msg::Joints & m) {joints.push_back(m);});
  std::vector<rosidl_typesupport_tests::msg::Outer> outers;
  auto outer_sub = receiver_->create_subscription<rosidl_typesupport_tests::msg::Outer>(
    "/outer", 10, [&](const rosidl_typesupport_tests::msg::Outer & m) {outers.push_back(m);});

  auto joints_pub = sender_->create_generic_publisher(
    "/joints", "veltra_interfaces/msg/Joints", 10);
  auto outer_pub = sender_->create_generic_publisher(
    "/outer", "rosidl_typesupport_tests/msg/Outer", 10);
  EXPECT_EQ(joints_pub->get_topic_type(), "veltra_interfaces/msg/Joints");

  const auto joints_bytes = serialized(sample_joints(12.5f));
  const auto outer_bytes = serialized(sample_outer(77));
  ASSERT_TRUE(
    publish_until(
      [&]() {joints_pub->publish(joints_bytes); outer_pub->publish(outer_bytes);},
      [&]() {return joints.empty() || outers.empty() ? 0 : 1;}));
  EXPECT_EQ(joints.front(), sample_joints(12.5f));
  EXPECT_EQ(outers.front(), sample_outer(77));
}

TEST_F(GenericTest, GenericSubscriptionGetsTheWireBytesOfTypedPublishers)
{
  std::vector<std::vector<uint8_t>> joints;
  auto joints_sub = receiver_->create_generic_subscription(
    "/joints", "veltra_interfaces/msg/Joints", 10,
    [&](std::shared_ptr<rclcpp::SerializedMessage> m) {joints.push_back(bytes_of(*m));});
  std::vector<std::vector<uint8_t>> outers;
  auto outer_sub = receiver_->create_generic_subscription(
    "/outer", "rosidl_typesupport_tests/msg/Outer", 10,
    [&](std::shared_ptr<rclcpp::SerializedMessage> m) {outers.push_back(bytes_of(*m));});
  // A typed subscription of the same type beside the generic one, in the same participant.
  std::vector<veltra_interfaces::msg::Joints> typed;
  auto typed_sub = receiver_->create_subscription<veltra_interfaces::msg::Joints>(
    "/joints", 10, [&](const veltra_interfaces::msg::Joints & m) {typed.push_back(m);});

  auto joints_pub = sender_->create_publisher<veltra_interfaces::msg::Joints>("/joints", 10);
  auto outer_pub = sender_->create_publisher<rosidl_typesupport_tests::msg::Outer>("/outer", 10);
  ASSERT_TRUE(
    publish_until(
      [&]() {joints_pub->publish(sample_joints(-4.0f)); outer_pub->publish(sample_outer(9));},
      [&]() {return joints.empty() || outers.empty() || typed.empty() ? 0 : 1;}));

  EXPECT_EQ(joints.front(), bytes_of(serialized(sample_joints(-4.0f))));
  EXPECT_EQ(outers.front(), bytes_of(serialized(sample_outer(9))));
  rosidl_typesupport_tests::msg::Outer decoded;
  const auto received = message_with(outers.front());
  rclcpp::Serialization<rosidl_typesupport_tests::msg::Outer>().deserialize_message(
    &received, &decoded);
  EXPECT_EQ(decoded, sample_outer(9));
  EXPECT_EQ(typed.front(), sample_joints(-4.0f));
}

TEST_F(GenericTest, BadTypesAndBytesAreRefusedAndNothingIsSent)
{
  EXPECT_THROW(
    sender_->create_generic_publisher("/joints", "veltra_interfaces/msg/Nope", 10),
    std::runtime_error);
  EXPECT_THROW(
    sender_->create_generic_subscription(
      "/joints", "no_such_package/msg/Joints", 10, [](std::shared_ptr<rclcpp::SerializedMessage>) {}),
    std::runtime_error);
  EXPECT_THROW(sender_->create_generic_publisher("/joints", "Joints", 10), std::runtime_error);
  EXPECT_EQ(sender_->count_publishers("/joints"), 0u);
  EXPECT_EQ(sender_->count_subscribers("/joints"), 0u);

  std::vector<veltra_interfaces::msg::Joints> received;
  auto sub = receiver_->create_subscription<veltra_interfaces::msg::Joints>(
    "/joints", 10, [&](const veltra_interfaces::msg::Joints & m) {received.push_back(m);});
  auto pub = sender_->create_generic_publisher("/joints", "veltra_interfaces/msg/Joints", 10);
  ASSERT_TRUE(spin_until([&]() {return pub->get_subscription_count() == 1;}));

  const std::vector<uint8_t> good = bytes_of(serialized(sample_joints(1.0f)));
  std::vector<uint8_t> too_long = good;
  too_long.resize(4096, 0);
  const struct
  {
    const char * what;
    std::vector<uint8_t> bytes;
  } bad[] = {
    {"empty", {}},
    {"shorter than the header", {0x00, 0x01}},
    {"not a CDR header", [&]() {auto b = good; b[0] = 0x7f; return b;}()},
    {"more than the bounded type holds", too_long},
  };
  for (const auto & c : bad) {
    EXPECT_THROW(pub->publish(message_with(c.bytes)), std::runtime_error) << c.what;
  }
  // What got through afterwards is only the good message, intact.
  ASSERT_TRUE(
    publish_until([&]() {pub->publish(message_with(good));}, [&]() {return received.size();}));
  for (const auto & m : received) {
    EXPECT_EQ(m, sample_joints(1.0f));
  }

  // A topic this participant already uses with another type cannot take a second one.
  EXPECT_THROW(
    sender_->create_generic_publisher("/joints", "veltra_interfaces/msg/Gripper", 10),
    std::runtime_error);
}

}  // namespace

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
