// The parameter services and /parameter_events of a node, seen over DDS by another node.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using rcl_interfaces::msg::ParameterEvent;
using rclcpp::Parameter;

namespace
{

class ParameterServicesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    context_ = std::make_shared<rclcpp::Context>();
    const char * argv[] = {"test_parameter_services"};
    context_->init(1, argv);
    options_.context(context_);
    rclcpp::ExecutorOptions executor_options;
    executor_options.context = context_;
    host_executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>(executor_options);
    client_executor_ =
      std::make_unique<rclcpp::executors::SingleThreadedExecutor>(executor_options);

    client_node_ = std::make_shared<rclcpp::Node>("params_client", options_);
    events_ = client_node_->create_subscription<ParameterEvent>(
      "/parameter_events", rclcpp::ParameterEventsQoS(),
      [this](const ParameterEvent & event) {received_.push_back(event);});
    client_executor_->add_node(client_node_);

    host_ = std::make_shared<rclcpp::Node>("params_host", options_);
    rcl_interfaces::msg::ParameterDescriptor read_only;
    read_only.read_only = true;
    host_->declare_parameter("port", "/dev/ttyUSB0", read_only);
    host_->declare_parameter("baud_rate", 1000000);
    host_executor_->add_node(host_);
    host_thread_ = std::thread([this] {host_executor_->spin();});
  }

  void TearDown() override
  {
    host_executor_->cancel();
    host_thread_.join();
    context_->shutdown("test done");
  }

  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr call(
    const std::string & service, typename ServiceT::Request::SharedPtr request)
  {
    auto client = client_node_->create_client<ServiceT>("/params_host/" + service);
    if (!client->wait_for_service(20s)) {
      ADD_FAILURE() << service << " never appeared";
      return nullptr;
    }
    auto future = client->async_send_request(request);
    if (client_executor_->spin_until_future_complete(future, 20s) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      ADD_FAILURE() << service << " did not answer";
      return nullptr;
    }
    return future.get();
  }

  bool spin_until(const std::function<bool()> & done)
  {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      client_executor_->spin_some(50ms);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  const ParameterEvent * find_event(const std::function<bool(const ParameterEvent &)> & match)
  {
    for (const ParameterEvent & event : received_) {
      if (match(event)) {
        return &event;
      }
    }
    return nullptr;
  }

  static rcl_interfaces::msg::Parameter message(const std::string & name, const Parameter & p)
  {
    rcl_interfaces::msg::Parameter result = p.to_parameter_msg();
    result.name = name;
    return result;
  }

  std::shared_ptr<rclcpp::Context> context_;
  rclcpp::NodeOptions options_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> host_executor_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> client_executor_;
  std::shared_ptr<rclcpp::Node> client_node_;
  std::shared_ptr<rclcpp::Node> host_;
  rclcpp::Subscription<ParameterEvent>::SharedPtr events_;
  std::vector<ParameterEvent> received_;
  std::thread host_thread_;
};

}  // namespace

TEST_F(ParameterServicesTest, AnswerAClient)
{
  auto list = call<rcl_interfaces::srv::ListParameters>(
    "list_parameters", std::make_shared<rcl_interfaces::srv::ListParameters::Request>());
  ASSERT_TRUE(list);
  EXPECT_EQ(
    list->result.names, (std::vector<std::string>{"baud_rate", "port", "use_sim_time"}));

  auto get_request = std::make_shared<rcl_interfaces::srv::GetParameters::Request>();
  get_request->names = {"port", "baud_rate"};
  auto got = call<rcl_interfaces::srv::GetParameters>("get_parameters", get_request);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->values.size(), 2u);
  EXPECT_EQ(got->values[0].string_value, "/dev/ttyUSB0");
  EXPECT_EQ(got->values[1].integer_value, 1000000);
  get_request->names = {"port", "missing"};
  got = call<rcl_interfaces::srv::GetParameters>("get_parameters", get_request);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->values.empty());

  auto types_request = std::make_shared<rcl_interfaces::srv::GetParameterTypes::Request>();
  types_request->names = {"baud_rate", "use_sim_time"};
  auto types = call<rcl_interfaces::srv::GetParameterTypes>("get_parameter_types", types_request);
  ASSERT_TRUE(types);
  EXPECT_EQ(types->types, (std::vector<uint8_t>{rclcpp::PARAMETER_INTEGER, rclcpp::PARAMETER_BOOL}));

  auto describe_request = std::make_shared<rcl_interfaces::srv::DescribeParameters::Request>();
  describe_request->names = {"port"};
  auto described = call<rcl_interfaces::srv::DescribeParameters>(
    "describe_parameters", describe_request);
  ASSERT_TRUE(described);
  ASSERT_EQ(described->descriptors.size(), 1u);
  EXPECT_EQ(described->descriptors[0].name, "port");
  EXPECT_EQ(described->descriptors[0].type, rclcpp::PARAMETER_STRING);
  EXPECT_TRUE(described->descriptors[0].read_only);

  auto set_request = std::make_shared<rcl_interfaces::srv::SetParameters::Request>();
  rcl_interfaces::msg::Parameter unknown_type = message("baud_rate", Parameter("", 1));
  unknown_type.value.type = 42;
  set_request->parameters = {
    message("port", Parameter("", "/dev/ttyACM0")),
    message("baud_rate", Parameter("", "fast")),
    message("rate", Parameter("", 5)),
    unknown_type,
    message("baud_rate", Parameter("", 57600)),
  };
  auto set = call<rcl_interfaces::srv::SetParameters>("set_parameters", set_request);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->results.size(), 5u);
  const std::vector<std::string> reasons = {
    "parameter 'port' cannot be set because it is read-only",
    "Wrong parameter type, parameter {baud_rate} is of type {integer}, setting it to {string} "
    "is not allowed.",
    "parameter 'rate' cannot be set because it was not declared",
    "Unknown type: 42",
    "",
  };
  for (size_t i = 0; i < reasons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set->results[i].successful, reasons[i].empty());
    EXPECT_EQ(set->results[i].reason, reasons[i]);
  }
  EXPECT_EQ(host_->get_parameter("baud_rate").as_int(), 57600);
  EXPECT_EQ(host_->get_parameter("port").as_string(), "/dev/ttyUSB0");

  auto atomic_request = std::make_shared<rcl_interfaces::srv::SetParametersAtomically::Request>();
  atomic_request->parameters = {
    message("baud_rate", Parameter("", 115200)), message("port", Parameter("", "x"))};
  auto atomic = call<rcl_interfaces::srv::SetParametersAtomically>(
    "set_parameters_atomically", atomic_request);
  ASSERT_TRUE(atomic);
  EXPECT_FALSE(atomic->result.successful);
  EXPECT_EQ(atomic->result.reason, "parameter 'port' cannot be set because it is read-only");
  EXPECT_EQ(host_->get_parameter("baud_rate").as_int(), 57600);
}

TEST_F(ParameterServicesTest, EventsCarryDeclarationsChangesAndDeletions)
{
  // Declarations made before the subscription matched are lost (the topic is volatile), so
  // declare probes until one arrives.
  int probe = 0;
  ASSERT_TRUE(
    spin_until(
      [&] {
        if (!received_.empty()) {
          return true;
        }
        host_->declare_parameter("probe_" + std::to_string(probe++), 1);
        return false;
      }));

  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  host_->declare_parameter("gain", 1.5, dynamic);
  ASSERT_TRUE(host_->set_parameter(Parameter("baud_rate", 57600)).successful);
  host_->undeclare_parameter("gain");

  auto has = [](const std::vector<rcl_interfaces::msg::Parameter> & list, const char * name) {
      for (const auto & parameter : list) {
        if (parameter.name == name) {
          return true;
        }
      }
      return false;
    };
  ASSERT_TRUE(
    spin_until(
      [&] {
        return find_event(
          [&](const ParameterEvent & e) {return has(e.deleted_parameters, "gain");}) != nullptr;
      }));
  const ParameterEvent * declared = find_event(
    [&](const ParameterEvent & e) {return has(e.new_parameters, "gain");});
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->node, "/params_host");
  EXPECT_EQ(declared->new_parameters[0].value.type, rclcpp::PARAMETER_DOUBLE);
  EXPECT_EQ(declared->new_parameters[0].value.double_value, 1.5);
  EXPECT_GT(declared->stamp.sec, 0);
  const ParameterEvent * changed = find_event(
    [&](const ParameterEvent & e) {return has(e.changed_parameters, "baud_rate");});
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->changed_parameters[0].value.integer_value, 57600);
  EXPECT_TRUE(changed->new_parameters.empty());
  EXPECT_TRUE(changed->deleted_parameters.empty());
  // Refused changes publish nothing.
  EXPECT_FALSE(host_->set_parameter(Parameter("port", "x")).successful);
  EXPECT_FALSE(host_->set_parameter(Parameter("baud_rate", "fast")).successful);
  client_executor_->spin_some(200ms);
  EXPECT_EQ(
    find_event(
      [&](const ParameterEvent & e) {return has(e.changed_parameters, "port");}), nullptr);
}

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
