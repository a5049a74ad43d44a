// Graph queries against two other processes whose nodes, topics and services are known:
// test_echo_node in namespace /arm (subscribes /arm/joint_cmd, publishes
// /arm/joint_position) and test_ik_server (serves /invkin).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using namespace std::chrono_literals;
using veltra_test::ChildProcess;

namespace
{

using NamesAndTypes = std::map<std::string, std::vector<std::string>>;
const std::vector<std::string> kJoints{"veltra_interfaces/msg/Joints"};
const std::vector<std::string> kInvkin{"veltra_interfaces/srv/Invkin"};

bool contains(const std::vector<std::string> & names, const std::string & name)
{
  return std::find(names.begin(), names.end(), name) != names.end();
}

class GraphTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const char * argv[] = {"test_graph"};
    rclcpp::init(1, argv);
  }

  static void TearDownTestSuite()
  {
    rclcpp::shutdown();
  }

  void SetUp() override
  {
    probe_ = std::make_shared<rclcpp::Node>("graph_probe");
    client_ = probe_->create_client<veltra_interfaces::srv::Invkin>("/invkin");
    rclcpp::QoS best_effort(5);
    best_effort.best_effort();
    subscription_ = probe_->create_subscription<veltra_interfaces::msg::Joints>(
      "/arm/joint_position", best_effort, [](const veltra_interfaces::msg::Joints &) {});
  }

  // Waits on the probe's graph events until pred holds; false after a generous bound.
  bool wait_for_graph(const std::function<bool()> & pred)
  {
    rclcpp::detail::WaitSignal & signal = probe_->get_node_core()->events()->own();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const uint64_t seen = signal.generation();
      if (pred()) {
        return true;
      }
      signal.wait_until(seen, std::min(deadline, std::chrono::steady_clock::now() + 500ms));
    }
    return pred();
  }

  std::shared_ptr<rclcpp::Node> probe_;
  rclcpp::Client<veltra_interfaces::srv::Invkin>::SharedPtr client_;
  rclcpp::Subscription<veltra_interfaces::msg::Joints>::SharedPtr subscription_;
};

TEST_F(GraphTest, NamesTypesAndOwnersOfEverythingInTheGraph)
{
  ChildProcess echo({ECHO_NODE, "--ros-args", "-r", "__ns:=/arm"});
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(echo.waitForOutput("ready node=/arm/test_echo_node")) << echo.err();
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server")) << server.err();

  // Nodes may carry more (parameter services, /rosout); what is checked is what the
  // helpers are known to have, and that nothing of DDS's own naming leaks through.
  auto types_of = [](const NamesAndTypes & all, const std::string & name) {
      auto found = all.find(name);
      return found == all.end() ? std::vector<std::string>{} : found->second;
    };
  ASSERT_TRUE(
    wait_for_graph(
      [&]() {
        const auto nodes = probe_->get_node_names();
        const auto topics = probe_->get_topic_names_and_types();
        return contains(nodes, "/arm/test_echo_node") && contains(nodes, "/test_ik_server") &&
        types_of(topics, "/arm/joint_cmd") == kJoints &&
        types_of(topics, "/arm/joint_position") == kJoints &&
        types_of(probe_->get_service_names_and_types(), "/invkin") == kInvkin &&
        // Endpoints are attributed once the owner's announcement has arrived too.
        probe_->get_publishers_info_by_topic("/arm/joint_position").size() == 1 &&
        probe_->get_publishers_info_by_topic("/arm/joint_position")[0].node_name() ==
        "test_echo_node";
      }));
  EXPECT_TRUE(contains(probe_->get_node_names(), "/graph_probe"));
  for (const NamesAndTypes & all : {probe_->get_topic_names_and_types(),
      probe_->get_service_names_and_types()})
  {
    for (const auto & entry : all) {
      EXPECT_EQ(entry.first.front(), '/') << entry.first;
      EXPECT_EQ(entry.first.find("ros_discovery_info"), std::string::npos);
      for (const auto & type : entry.second) {
        EXPECT_EQ(type.find("dds_"), std::string::npos) << type;
      }
    }
  }
  EXPECT_TRUE(types_of(probe_->get_topic_names_and_types(), "/invkin").empty());

  // (what, query, name, its types; none = the name must be absent)
  const struct
  {
    const char * what;
    std::function<NamesAndTypes()> query;
    std::string name;
    std::vector<std::string> types;
  } by_node[] = {
    {"echo publishes", [&]() {
        return probe_->get_publisher_names_and_types_by_node("test_echo_node", "/arm");
      }, "/arm/joint_position", kJoints},
    {"echo does not publish its input", [&]() {
        return probe_->get_publisher_names_and_types_by_node("test_echo_node", "/arm");
      }, "/arm/joint_cmd", {}},
    {"echo subscribes", [&]() {
        return probe_->get_subscriber_names_and_types_by_node("test_echo_node", "/arm");
      }, "/arm/joint_cmd", kJoints},
    {"echo does not serve invkin", [&]() {
        return probe_->get_service_names_and_types_by_node("test_echo_node", "/arm");
      }, "/invkin", {}},
    {"server serves", [&]() {
        return probe_->get_service_names_and_types_by_node("test_ik_server", "/");
      }, "/invkin", kInvkin},
    {"server does not call invkin", [&]() {
        return probe_->get_client_names_and_types_by_node("test_ik_server", "/");
      }, "/invkin", {}},
    {"probe calls", [&]() {
        return probe_->get_client_names_and_types_by_node("graph_probe", "/");
      }, "/invkin", kInvkin},
    {"probe does not serve invkin", [&]() {
        return probe_->get_service_names_and_types_by_node("graph_probe", "/");
      }, "/invkin", {}},
    {"probe subscribes", [&]() {
        return probe_->get_subscriber_names_and_types_by_node("graph_probe", "/");
      }, "/arm/joint_position", kJoints},
    {"echo publishes, DDS names", [&]() {
        return probe_->get_publisher_names_and_types_by_node("test_echo_node", "/arm", true);
      }, "rt/arm/joint_position", {"veltra_interfaces::msg::dds_::Joints_"}},
  };
  for (const auto & c : by_node) {
    EXPECT_EQ(types_of(c.query(), c.name), c.types) << c.what;
  }
  EXPECT_THROW(
    probe_->get_publisher_names_and_types_by_node("test_echo_node", "/"), std::runtime_error);
  EXPECT_THROW(
    probe_->get_service_names_and_types_by_node("no_such_node", "/"), std::runtime_error);

  const auto publishers = probe_->get_publishers_info_by_topic("/arm/joint_position");
  ASSERT_EQ(publishers.size(), 1u);
  const rclcpp::TopicEndpointInfo & publisher = publishers[0];
  EXPECT_EQ(publisher.node_namespace(), "/arm");
  EXPECT_EQ(publisher.topic_type(), "veltra_interfaces/msg/Joints");
  EXPECT_EQ(publisher.endpoint_type(), rclcpp::EndpointType::Publisher);
  const auto & gid = publisher.endpoint_gid();
  EXPECT_TRUE(std::any_of(gid.begin(), gid.begin() + 16, [](uint8_t b) {return b != 0;}));
  EXPECT_TRUE(std::all_of(gid.begin() + 16, gid.end(), [](uint8_t b) {return b == 0;}));
  const rmw_qos_profile_t & pub_qos = publisher.qos_profile().get_rmw_qos_profile();
  EXPECT_EQ(pub_qos.reliability, RMW_QOS_POLICY_RELIABILITY_RELIABLE);
  EXPECT_EQ(pub_qos.durability, RMW_QOS_POLICY_DURABILITY_VOLATILE);
  EXPECT_EQ(pub_qos.history, RMW_QOS_POLICY_HISTORY_UNKNOWN);
  EXPECT_EQ(pub_qos.liveliness, RMW_QOS_POLICY_LIVELINESS_AUTOMATIC);
  const rmw_time_t infinite = RMW_DURATION_INFINITE;
  EXPECT_EQ(pub_qos.deadline.sec, infinite.sec);
  EXPECT_EQ(pub_qos.deadline.nsec, infinite.nsec);

  // The topic name is expanded against the probe's namespace ("/").
  const auto subscriptions = probe_->get_subscriptions_info_by_topic("arm/joint_position");
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].node_name(), "graph_probe");
  EXPECT_EQ(subscriptions[0].node_namespace(), "/");
  EXPECT_EQ(subscriptions[0].endpoint_type(), rclcpp::EndpointType::Subscription);
  EXPECT_EQ(
    subscriptions[0].qos_profile().get_rmw_qos_profile().reliability,
    RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT);
  EXPECT_EQ(
    probe_->get_publishers_info_by_topic("rt/arm/joint_position", true).size(), 1u);
  EXPECT_TRUE(probe_->get_publishers_info_by_topic("/arm/nothing_here").empty());
  EXPECT_EQ(probe_->count_publishers("/arm/joint_position"), 1u);

  // A process that goes away takes its node and its topics with it.
  echo.signal(SIGINT);
  EXPECT_EQ(echo.wait(), 0) << echo.err();
  EXPECT_TRUE(
    wait_for_graph(
      [&]() {
        return !contains(probe_->get_node_names(), "/arm/test_echo_node") &&
        probe_->get_topic_names_and_types().count("/arm/joint_cmd") == 0;
      }));
  EXPECT_TRUE(contains(probe_->get_node_names(), "/test_ik_server"));
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0) << server.err();
}

TEST_F(GraphTest, QueriesAfterShutdownFailInsteadOfAnsweringEmpty)
{
  auto context = std::make_shared<rclcpp::Context>();
  const char * argv[] = {"test_graph"};
  context->init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("short_lived", rclcpp::NodeOptions().context(context));
  EXPECT_TRUE(contains(node->get_node_names(), "/short_lived"));
  context->shutdown("test");
  EXPECT_THROW(node->get_node_names(), std::runtime_error);
  EXPECT_THROW(node->get_topic_names_and_types(), std::runtime_error);
}

}  // namespace

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
