#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

#include "test_support.hpp"
#include "test_types.hpp"

namespace mw = rclcpp::middleware;
using test_support::Signal;

namespace
{

struct TwoParticipants
{
  size_t domain = test_support::private_domain();
  std::shared_ptr<mw::Participant> sender = mw::create_participant(test_support::local_options(domain));
  std::shared_ptr<mw::Participant> receiver =
    mw::create_participant(test_support::local_options(domain));
  std::shared_ptr<mw::Node> sender_node = sender->create_node("talker", "/");
  std::shared_ptr<mw::Node> receiver_node = receiver->create_node("listener", "/");
};

}  // namespace

TEST(PubSub, MessagesCrossParticipantsIntactAndInOrder)
{
  TwoParticipants graph;
  Signal signal;
  auto sub = graph.receiver_node->create_subscription(
    test_types::joints_type_support(), "/joint_cmd", mw::QosSettings{}, signal.notifier());
  auto pub = graph.sender_node->create_publisher(
    test_types::joints_type_support(), "/joint_cmd", mw::QosSettings{}, signal.notifier());
  ASSERT_TRUE(signal.wait_for([&]() {return pub->matched_count() == 1 && sub->matched_count() == 1;}));

  for (int i = 0; i < 5; ++i) {
    const test_types::Joints out{1.5f * i, -2.25f, 1e-3f + i};
    pub->publish(&out);
  }
  std::vector<test_types::Joints> received;
  ASSERT_TRUE(
    signal.wait_for(
      [&]() {
        test_types::Joints in;
        while (sub->take(&in)) {
          received.push_back(in);
        }
        return received.size() >= 5;
      }));
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(received[i].q1, 1.5f * i);
    EXPECT_EQ(received[i].q2, -2.25f);
    EXPECT_EQ(received[i].q3, 1e-3f + i);
  }
  test_types::Joints none;
  EXPECT_FALSE(sub->take(&none));
}

TEST(PubSub, WhatWaitsToBeTakenFollowsTheHistoryPolicy)
{
  // Samples are taken from DDS as they arrive and wait in the subscription; keep-last must
  // still keep only the newest `depth` of them, keep-all every one.
  struct Case
  {
    mw::HistoryPolicy history;
    size_t depth;
    int published;
    int first_kept;
  };
  for (const Case & c : {Case{mw::HistoryPolicy::keep_last, 3, 10, 7},
      Case{mw::HistoryPolicy::keep_last, 1, 5, 4}, Case{mw::HistoryPolicy::keep_all, 1, 50, 0}})
  {
    TwoParticipants graph;
    Signal signal;
    mw::QosSettings qos;
    qos.history = c.history;
    qos.depth = c.depth;
    auto sub = graph.receiver_node->create_subscription(
      test_types::joints_type_support(), "/joint_cmd", qos, signal.notifier());
    mw::QosSettings publisher_qos;
    publisher_qos.history = mw::HistoryPolicy::keep_all;
    auto pub = graph.sender_node->create_publisher(
      test_types::joints_type_support(), "/joint_cmd", publisher_qos, signal.notifier());
    ASSERT_TRUE(signal.wait_for([&]() {return pub->matched_count() == 1 && sub->matched_count() == 1;}));
    for (int i = 0; i < c.published; ++i) {
      const test_types::Joints out{float(i), 0.0f, 0.0f};
      pub->publish(&out);
    }
    // Acknowledged means received, and taken into the subscription, on the other side.
    ASSERT_TRUE(pub->wait_for_acknowledgments(30000000000LL));
    std::vector<float> kept;
    test_types::Joints in;
    while (sub->take(&in)) {
      kept.push_back(in.q1);
    }
    std::vector<float> expected;
    for (int i = c.first_kept; i < c.published; ++i) {
      expected.push_back(float(i));
    }
    EXPECT_EQ(kept, expected) << "depth " << c.depth;
  }
}

TEST(PubSub, UnboundedMessagesLargerThanThePreallocatedSizeArrive)
{
  TwoParticipants graph;
  Signal signal;
  auto sub = graph.receiver_node->create_subscription(
    test_types::blob_type_support(), "/blob", mw::QosSettings{}, signal.notifier());
  auto pub = graph.sender_node->create_publisher(
    test_types::blob_type_support(), "/blob", mw::QosSettings{}, signal.notifier());
  ASSERT_TRUE(signal.wait_for([&]() {return pub->matched_count() == 1 && sub->matched_count() == 1;}));

  // Small first, then far beyond the initial payload size (fragmented on UDP).
  std::vector<test_types::Blob> sent(2);
  sent[0].name = "x";
  sent[1].name = std::string(3000, 'n');
  for (uint32_t i = 0; i < 100000; ++i) {
    sent[1].values.push_back(i * 2654435761u);
  }
  for (const auto & blob : sent) {
    pub->publish(&blob);
  }
  std::vector<test_types::Blob> received;
  ASSERT_TRUE(
    signal.wait_for(
      [&]() {
        test_types::Blob in;
        while (sub->take(&in)) {
          received.push_back(in);
        }
        return received.size() >= 2;
      }));
  ASSERT_EQ(received.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(received[i].name, sent[i].name);
    EXPECT_EQ(received[i].values, sent[i].values);
  }
}

TEST(PubSub, TransientLocalWriterServesALateReader)
{
  TwoParticipants graph;
  Signal signal;
  mw::QosSettings latched;
  latched.depth = 1;
  latched.durability = mw::DurabilityPolicy::transient_local;
  auto pub = graph.sender_node->create_publisher(
    test_types::joints_type_support(), "/latched", latched, signal.notifier());
  const test_types::Joints old_value{1.0f, 2.0f, 3.0f};
  const test_types::Joints last_value{4.0f, 5.0f, 6.0f};
  pub->publish(&old_value);
  pub->publish(&last_value);

  auto sub = graph.receiver_node->create_subscription(
    test_types::joints_type_support(), "/latched", latched, signal.notifier());
  test_types::Joints in;
  ASSERT_TRUE(signal.wait_for([&]() {return sub->take(&in);}));
  EXPECT_EQ(in.q1, 4.0f);
  EXPECT_EQ(in.q3, 6.0f);
  EXPECT_FALSE(sub->take(&in));
}

TEST(PubSub, ForeignTypeSupportIsRefusedWithAClearError)
{
  auto participant = mw::create_participant(
    test_support::local_options(test_support::private_domain()));
  auto node = participant->create_node("n", "/");
  try {
    node->create_publisher(test_types::foreign_type_support(), "/x", mw::QosSettings{}, nullptr);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error & e) {
    EXPECT_STREQ(e.what(), "type support not from this implementation");
  }
}

TEST(PubSub, OneTopicNameCannotCarryTwoTypes)
{
  auto participant = mw::create_participant(
    test_support::local_options(test_support::private_domain()));
  auto node = participant->create_node("n", "/");
  auto pub = node->create_publisher(
    test_types::joints_type_support(), "/x", mw::QosSettings{}, nullptr);
  EXPECT_THROW(
    node->create_subscription(test_types::blob_type_support(), "/x", mw::QosSettings{}, nullptr),
    std::runtime_error);
  // The failed attempt left the topic usable for its own type.
  EXPECT_NO_THROW(
    node->create_subscription(test_types::joints_type_support(), "/x", mw::QosSettings{}, nullptr));
}

TEST(PubSub, EntitiesFailSoftlyAfterShutdown)
{
  TwoParticipants graph;
  Signal signal;
  auto sub = graph.receiver_node->create_subscription(
    test_types::joints_type_support(), "/joint_cmd", mw::QosSettings{}, signal.notifier());
  auto pub = graph.sender_node->create_publisher(
    test_types::joints_type_support(), "/joint_cmd", mw::QosSettings{}, signal.notifier());
  auto client = graph.sender_node->create_client(
    test_types::invkin_type_support(), "/invkin", mw::QosSettings{}, signal.notifier());

  graph.sender->shutdown();
  graph.receiver->shutdown();
  const test_types::Joints out{1.0f, 2.0f, 3.0f};
  EXPECT_NO_THROW(pub->publish(&out));
  test_types::Joints in;
  EXPECT_FALSE(sub->take(&in));
  EXPECT_FALSE(pub->wait_for_acknowledgments(0));
  EXPECT_FALSE(client->service_is_available());
  const test_types::InvkinRequest request{};
  EXPECT_THROW(client->send_request(&request), std::runtime_error);
  EXPECT_THROW(
    graph.sender_node->create_publisher(
      test_types::joints_type_support(), "/y", mw::QosSettings{}, nullptr),
    std::runtime_error);
  // Destroying entities after shutdown, and shutting down twice, is harmless.
  pub.reset();
  sub.reset();
  client.reset();
  graph.sender->shutdown();
}
