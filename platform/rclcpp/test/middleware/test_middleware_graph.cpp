#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

#include "test_support.hpp"
#include "test_types.hpp"

namespace mw = rclcpp::middleware;
using test_support::Signal;

namespace
{

std::unique_ptr<mw::Publisher> joints_publisher(mw::Node & node, const std::string & topic)
{
  return node.create_publisher(test_types::joints_type_support(), topic, {}, nullptr);
}

std::unique_ptr<mw::Subscription> joints_subscription(
  mw::Node & node, const std::string & topic, Signal & signal)
{
  return node.create_subscription(
    test_types::joints_type_support(), topic, {}, signal.notifier());
}

}  // namespace

TEST(Graph, CountsFollowTheEndpointsOfEveryParticipant)
{
  const size_t domain = test_support::private_domain();
  Signal graph_changed;  // outlives the participant that calls it
  auto a = mw::create_participant(test_support::local_options(domain));
  auto b = mw::create_participant(test_support::local_options(domain));
  b->set_graph_notifier(graph_changed.notifier());
  auto a_node = a->create_node("a", "/");
  auto b_node = b->create_node("b", "/");

  auto first = joints_publisher(*a_node, "/joint_cmd");
  auto second = joints_publisher(*a_node, "/joint_cmd");
  Signal data;
  auto sub = joints_subscription(*b_node, "/joint_cmd", data);
  auto unrelated = joints_publisher(*b_node, "/joint_position");

  ASSERT_TRUE(graph_changed.wait_for([&]() {
      return b_node->count_publishers("/joint_cmd") == 2 &&
      b_node->count_subscribers("/joint_cmd") == 1;
    }));
  EXPECT_GT(graph_changed.count(), 0u);
  ASSERT_TRUE(graph_changed.wait_for([&]() {
      return a_node->count_publishers("/joint_cmd") == 2 &&
      a_node->count_subscribers("/joint_cmd") == 1;
    }));
  EXPECT_EQ(b_node->count_publishers("/joint_position"), 1u);
  EXPECT_EQ(b_node->count_subscribers("/joint_position"), 0u);
  EXPECT_EQ(b_node->count_publishers("/nobody"), 0u);

  second.reset();
  ASSERT_TRUE(graph_changed.wait_for([&]() {return b_node->count_publishers("/joint_cmd") == 1;}));
  // A participant that shuts down takes all its endpoints with it.
  a->shutdown();
  ASSERT_TRUE(graph_changed.wait_for([&]() {return b_node->count_publishers("/joint_cmd") == 0;}));
  EXPECT_EQ(b_node->count_subscribers("/joint_cmd"), 1u);
}

TEST(Graph, TwoDomainsDoNotSeeEachOther)
{
  const size_t domain_a = test_support::private_domain();
  size_t domain_b = test_support::private_domain();
  ASSERT_NE(domain_a, domain_b);

  auto a = mw::create_participant(test_support::local_options(domain_a));
  auto a_node = a->create_node("a", "/");
  Signal a_data;
  auto a_pub = joints_publisher(*a_node, "/shared");
  auto a_sub = joints_subscription(*a_node, "/shared", a_data);
  ASSERT_TRUE(a_data.wait_for([&]() {return a_sub->matched_count() == 1;}));

  // Two participants in the other domain, which must find each other but nothing of A's.
  test_support::DiscoveryRecorder recorder;
  test_support::RawParticipant observer(domain_b, &recorder);
  auto b1 = mw::create_participant(test_support::local_options(domain_b));
  auto b2 = mw::create_participant(test_support::local_options(domain_b));
  auto b1_node = b1->create_node("b1", "/");
  auto b2_node = b2->create_node("b2", "/");
  Signal b_data;
  auto b_pub = joints_publisher(*b1_node, "/shared");
  auto b_sub = joints_subscription(*b2_node, "/shared", b_data);
  // Both ends must have matched: a volatile sample written before the writer saw the
  // reader is never delivered.
  ASSERT_TRUE(b_data.wait_for([&]() {return b_sub->matched_count() == 1;}));
  ASSERT_TRUE(test_support::eventually([&]() {return b_pub->matched_count() == 1;}));
  ASSERT_TRUE(recorder.wait_for([&]() {return recorder.participants().size() >= 2;}));

  const test_types::Joints from_a{1.0f, 1.0f, 1.0f};
  const test_types::Joints from_b{2.0f, 2.0f, 2.0f};
  a_pub->publish(&from_a);
  b_pub->publish(&from_b);
  test_types::Joints in;
  ASSERT_TRUE(b_data.wait_for([&]() {return b_sub->take(&in);}));
  EXPECT_EQ(in.q1, 2.0f);

  EXPECT_EQ(b_sub->matched_count(), 1u);
  EXPECT_EQ(b2_node->count_publishers("/shared"), 1u);
  EXPECT_EQ(a_node->count_subscribers("/shared"), 1u);
  // Every participant the observer found lives on domain B's ports (7400 + 250 * domain ...).
  for (const auto & p : recorder.participants()) {
    for (const auto & locator : p.locators) {
      EXPECT_GE(locator.port, 7400u + 250u * domain_b);
      EXPECT_LT(locator.port, 7400u + 250u * (domain_b + 1));
    }
  }
  EXPECT_EQ(recorder.participants().size(), 2u);
}
