// The serialized service client against a typed server in another process
// (test_ik_server: /invkin answers sol=1 and the point doubled).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "rclcpp/detail/serialized_client.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using namespace std::chrono_literals;
using veltra_test::ChildProcess;
using veltra_interfaces::srv::Invkin;

namespace
{

rclcpp::SerializedMessage request_for(float x, float y, float z)
{
  Invkin::Request request;
  request.x = x;
  request.y = y;
  request.z = z;
  rclcpp::SerializedMessage out;
  rclcpp::Serialization<Invkin::Request>().serialize_message(&request, &out);
  return out;
}

Invkin::Response response_of(const rclcpp::SerializedMessage & serialized)
{
  Invkin::Response response;
  rclcpp::Serialization<Invkin::Response>().deserialize_message(&serialized, &response);
  return response;
}

class SerializedClientTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const char * argv[] = {"test_serialized_client"};
    rclcpp::init(1, argv);
  }

  static void TearDownTestSuite()
  {
    rclcpp::shutdown();
  }

  void SetUp() override
  {
    node_ = std::make_shared<rclcpp::Node>("serialized_caller");
  }

  std::shared_ptr<rclcpp::Node> node_;
};

TEST_F(SerializedClientTest, CallsATypedServerAndGetsEachReplyToItsOwnRequest)
{
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server")) << server.err();

  auto client = rclcpp::detail::create_serialized_client(
    *node_, "/invkin", "veltra_interfaces/srv/Invkin");
  EXPECT_EQ(client->get_service_type(), "veltra_interfaces/srv/Invkin");
  ASSERT_TRUE(client->wait_for_service(30s));

  const float points[][3] = {{1.5f, -2.0f, 0.25f}, {6.0f, 9.0f, 0.0f}, {-1.0f, 0.5f, 3.0f}};
  std::vector<rclcpp::detail::SerializedClient::FutureAndRequestId> calls;
  for (const auto & p : points) {
    calls.push_back(client->async_send_request(request_for(p[0], p[1], p[2])));
  }
  EXPECT_NE(calls[0].request_id, calls[1].request_id);
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(
      rclcpp::spin_until_future_complete(node_, calls[i].future, 30s),
      rclcpp::FutureReturnCode::SUCCESS) << i;
    const auto reply = calls[i].future.get();
    ASSERT_TRUE(reply);

    Invkin::Response expected;
    expected.sol = 1;
    expected.q1 = points[i][0] * 2.0f;
    expected.q2 = points[i][1] * 2.0f;
    expected.q3 = points[i][2] * 2.0f;
    EXPECT_EQ(response_of(*reply), expected) << i;
    // The bytes are exactly the typed response's wire form.
    rclcpp::SerializedMessage typed;
    rclcpp::Serialization<Invkin::Response>().serialize_message(&expected, &typed);
    ASSERT_EQ(reply->size(), typed.size());
    EXPECT_EQ(
      std::vector<uint8_t>(
        reply->get_rcl_serialized_message().buffer,
        reply->get_rcl_serialized_message().buffer + reply->size()),
      std::vector<uint8_t>(
        typed.get_rcl_serialized_message().buffer,
        typed.get_rcl_serialized_message().buffer + typed.size()));
  }

  // Bytes that are no request are refused before anything goes out.
  rclcpp::SerializedMessage garbage(2);
  garbage.get_rcl_serialized_message().buffer[0] = 0x42;
  garbage.get_rcl_serialized_message().buffer_length = 2;
  EXPECT_THROW(client->async_send_request(garbage), std::runtime_error);

  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0);
  size_t served = 0;
  for (size_t at = server.err().find("served ("); at != std::string::npos;
    at = server.err().find("served (", at + 1))
  {
    ++served;
  }
  EXPECT_EQ(served, 3u) << server.err();
}

TEST_F(SerializedClientTest, UnknownTypesAreRefusedAndAMissingServerTimesOut)
{
  EXPECT_THROW(
    rclcpp::detail::create_serialized_client(*node_, "/invkin", "veltra_interfaces/srv/Nope"),
    std::runtime_error);
  EXPECT_THROW(
    rclcpp::detail::create_serialized_client(*node_, "/invkin", "veltra_interfaces/msg/Joints"),
    std::runtime_error);
  EXPECT_THROW(
    rclcpp::detail::create_serialized_client(*node_, "/invkin", "nowhere/srv/Invkin"),
    std::runtime_error);

  auto client = rclcpp::detail::create_serialized_client(
    *node_, "/nobody_serves_this", "veltra_interfaces/srv/Invkin");
  EXPECT_FALSE(client->wait_for_service(200ms));
  auto call = client->async_send_request(request_for(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(
    rclcpp::spin_until_future_complete(node_, call.future, 300ms),
    rclcpp::FutureReturnCode::TIMEOUT);
  EXPECT_TRUE(client->remove_pending_request(call.request_id));
  EXPECT_FALSE(client->remove_pending_request(call.request_id));
}

}  // namespace

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
