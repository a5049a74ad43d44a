// A client written on plain Fast-DDS, knowing only Humble's DDS names and types for an
// action, drives a FollowJointTrajectory goal on our server: send_goal, feedback,
// get_result and the transient-local status. Payloads are encoded with the generated
// Fast-CDR type support, whose bytes the interface tests check against an independent
// encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support_decl.hpp"

#include "veltra_test_support/test_domain.hpp"

namespace
{

namespace fdds = eprosima::fastdds::dds;
using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;

constexpr auto kPatience = 20s;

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

// A DDS topic type for message T, under a name given by hand.
template<typename T>
class HumbleType : public fdds::TopicDataType
{
public:
  explicit HumbleType(const std::string & dds_name)
  {
    setName(dds_name.c_str());
    m_typeSize = 64 * 1024;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(
      buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (!callbacks()->cdr_serialize(data, cdr)) {
      return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    try {
      eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
      eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
        eprosima::fastcdr::Cdr::DDS_CDR);
      cdr.read_encapsulation();
      return callbacks()->cdr_deserialize(cdr, data);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      return false;
    }
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    return [data]() {return 4 + callbacks()->get_serialized_size(data);};
  }

  void * createData() override {return new T();}
  void deleteData(void * data) override {delete static_cast<T *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}

private:
  static const message_type_support_callbacks_t * callbacks()
  {
    return static_cast<const message_type_support_callbacks_t *>(
      rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<T>()->data);
  }
};

// Just enough of a DDS application to be a ROS 2 action client.
class RawParticipant
{
public:
  explicit RawParticipant(int domain)
  {
    auto factory = fdds::DomainParticipantFactory::get_instance();
    fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
    qos.name("raw_action_client");
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    participant_ = factory->create_participant(domain, qos);
    publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~RawParticipant()
  {
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  template<typename T>
  fdds::DataWriter * writer(const std::string & topic, const std::string & type)
  {
    fdds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    return publisher_->create_datawriter(make_topic<T>(topic, type), qos);
  }

  template<typename T>
  fdds::DataReader * reader(const std::string & topic, const std::string & type,
    bool transient_local = false)
  {
    fdds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = transient_local ? fdds::TRANSIENT_LOCAL_DURABILITY_QOS :
      fdds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = transient_local ? 1 : 10;
    return subscriber_->create_datareader(make_topic<T>(topic, type), qos);
  }

private:
  template<typename T>
  fdds::Topic * make_topic(const std::string & name, const std::string & type)
  {
    if (auto * existing = participant_->lookup_topicdescription(name)) {
      return static_cast<fdds::Topic *>(existing);
    }
    fdds::TypeSupport support(new HumbleType<T>(type));
    support.register_type(participant_);
    return participant_->create_topic(name, type, fdds::TOPIC_QOS_DEFAULT);
  }

  fdds::DomainParticipant * participant_ = nullptr;
  fdds::Publisher * publisher_ = nullptr;
  fdds::Subscriber * subscriber_ = nullptr;
};

bool matched(fdds::DataWriter * writer)
{
  fdds::PublicationMatchedStatus status;
  writer->get_publication_matched_status(status);
  return status.current_count > 0;
}

bool matched(fdds::DataReader * reader)
{
  fdds::SubscriptionMatchedStatus status;
  reader->get_subscription_matched_status(status);
  return status.current_count > 0;
}

// Takes samples until one satisfies the predicate.
template<typename T>
bool take_until(fdds::DataReader * reader, T & sample, const std::function<bool(const T &)> & wanted)
{
  return eventually([&] {
      fdds::SampleInfo info;
      while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        if (info.valid_data && wanted(sample)) {
          return true;
        }
      }
      return false;
    });
}

// A request as rmw_fastrtps writes one: the reply goes to the reader it names.
template<typename T>
void request(fdds::DataWriter * writer, fdds::DataReader * reply_reader, T & message)
{
  eprosima::fastrtps::rtps::WriteParams params;
  params.related_sample_identity().writer_guid(reply_reader->guid());
  ASSERT_TRUE(writer->write(&message, params));
}

TEST(ActionWire, ARawFastDdsClientDrivesAGoalWithHumblesNamesAndTypes)
{
  const int domain = veltra_test::claim_test_domain();
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  rclcpp::init(0, nullptr);
  {
    auto node = std::make_shared<rclcpp::Node>("arm_controller_server");
    std::atomic<bool> finish{false};
    std::thread worker;
    std::vector<std::string> goal_joints;
    auto server = rclcpp_action::create_server<FJT>(
      node, "/arm_controller/follow_joint_trajectory",
      [&](const rclcpp_action::GoalUUID &, std::shared_ptr<const FJT::Goal> goal) {
        goal_joints = goal->trajectory.joint_names;
        return goal->trajectory.points.size() == 3 ?
        rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE : rclcpp_action::GoalResponse::REJECT;
      },
      [](std::shared_ptr<rclcpp_action::ServerGoalHandle<FJT>>) {
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [&](std::shared_ptr<rclcpp_action::ServerGoalHandle<FJT>> handle) {
        // Feedback until told to finish, from a thread of its own as servers do.
        worker = std::thread([handle, &finish] {
            auto feedback = std::make_shared<FJT::Feedback>();
            feedback->joint_names = {"joint1", "joint2", "joint3"};
            feedback->desired.positions = {0.1, 0.2, 0.3};
            while (!finish.load()) {
              handle->publish_feedback(feedback);
              std::this_thread::sleep_for(5ms);
            }
            auto result = std::make_shared<FJT::Result>();
            result->error_code = FJT::Result::SUCCESSFUL;
            result->error_string = "reached";
            handle->succeed(result);
          });
      });
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    std::thread spinner([&] {executor.spin();});
    ASSERT_TRUE(eventually([&] {return executor.is_spinning();}));

    RawParticipant raw(domain);
    const std::string base = "/arm_controller/follow_joint_trajectory/_action/";
    const std::string types = "control_msgs::action::dds_::FollowJointTrajectory_";
    using SendGoal = FJT::Impl::SendGoalService;
    using GetResult = FJT::Impl::GetResultService;
    auto goal_writer = raw.writer<SendGoal::Request>(
      "rq" + base + "send_goalRequest", types + "SendGoal_Request_");
    auto goal_reader = raw.reader<SendGoal::Response>(
      "rr" + base + "send_goalReply", types + "SendGoal_Response_");
    auto result_writer = raw.writer<GetResult::Request>(
      "rq" + base + "get_resultRequest", types + "GetResult_Request_");
    auto result_reader = raw.reader<GetResult::Response>(
      "rr" + base + "get_resultReply", types + "GetResult_Response_");
    auto feedback_reader = raw.reader<FJT::Impl::FeedbackMessage>(
      "rt" + base + "feedback", types + "FeedbackMessage_");
    auto status_reader = raw.reader<action_msgs::msg::GoalStatusArray>(
      "rt" + base + "status", "action_msgs::msg::dds_::GoalStatusArray_", true);
    ASSERT_TRUE(goal_writer && goal_reader && result_writer && result_reader &&
      feedback_reader && status_reader);
    ASSERT_TRUE(eventually([&] {
        return matched(goal_writer) && matched(goal_reader) && matched(result_writer) &&
        matched(result_reader) && matched(feedback_reader) && matched(status_reader);
      }));

    SendGoal::Request goal;
    for (uint8_t i = 0; i < 16; ++i) {
      goal.goal_id.uuid[i] = static_cast<uint8_t>(0x30 + i);
    }
    goal.goal.trajectory.joint_names = {"joint1", "joint2", "joint3"};
    goal.goal.trajectory.points.resize(3);
    for (int i = 0; i < 3; ++i) {
      goal.goal.trajectory.points[i].positions = {0.1 * i, -0.1 * i, 0.05 * i};
      goal.goal.trajectory.points[i].time_from_start.sec = i + 1;
    }
    request(goal_writer, goal_reader, goal);
    SendGoal::Response accepted;
    ASSERT_TRUE(take_until<SendGoal::Response>(goal_reader, accepted, [](auto &) {return true;}));
    EXPECT_TRUE(accepted.accepted);
    EXPECT_GT(accepted.stamp.sec, 0);
    EXPECT_EQ(goal_joints, goal.goal.trajectory.joint_names);

    FJT::Impl::FeedbackMessage feedback;
    ASSERT_TRUE(take_until<FJT::Impl::FeedbackMessage>(
        feedback_reader, feedback, [&](const auto & f) {return f.goal_id == goal.goal_id;}));
    EXPECT_EQ(feedback.feedback.desired.positions, (std::vector<double>{0.1, 0.2, 0.3}));

    GetResult::Request result_request;
    result_request.goal_id = goal.goal_id;
    request(result_writer, result_reader, result_request);
    finish = true;
    GetResult::Response result;
    ASSERT_TRUE(take_until<GetResult::Response>(result_reader, result, [](auto &) {return true;}));
    EXPECT_EQ(result.status, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
    EXPECT_EQ(result.result.error_code, FJT::Result::SUCCESSFUL);
    EXPECT_EQ(result.result.error_string, "reached");

    action_msgs::msg::GoalStatusArray status;
    ASSERT_TRUE(take_until<action_msgs::msg::GoalStatusArray>(
        status_reader, status, [&](const auto & s) {
          return s.status_list.size() == 1 &&
          s.status_list[0].status == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
        }));
    EXPECT_EQ(status.status_list[0].goal_info.goal_id, goal.goal_id);
    EXPECT_EQ(status.status_list[0].goal_info.stamp, accepted.stamp);

    // A late reader still gets the last status: the topic is transient local.
    auto late_reader = raw.reader<action_msgs::msg::GoalStatusArray>(
      "rt" + base + "status", "action_msgs::msg::dds_::GoalStatusArray_", true);
    ASSERT_TRUE(late_reader);
    action_msgs::msg::GoalStatusArray late;
    ASSERT_TRUE(take_until<action_msgs::msg::GoalStatusArray>(
        late_reader, late, [](const auto & s) {return s.status_list.size() == 1;}));

    // A two-point trajectory is refused by this server's goal callback.
    goal.goal.trajectory.points.resize(2);
    goal.goal_id.uuid[0] = 0x99;
    request(goal_writer, goal_reader, goal);
    SendGoal::Response refused;
    ASSERT_TRUE(take_until<SendGoal::Response>(goal_reader, refused, [](auto &) {return true;}));
    EXPECT_FALSE(refused.accepted);

    executor.cancel();
    spinner.join();
    if (worker.joinable()) {
      worker.join();
    }
  }
  rclcpp::shutdown();
}

}  // namespace
