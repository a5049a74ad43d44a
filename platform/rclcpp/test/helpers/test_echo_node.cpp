// A node shaped like arm_core: a class derived from rclcpp::Node, a subscription bound to a
// member function, a 10 ms wall timer publishing what was last commanded.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"

using veltra_interfaces::msg::Joints;
using namespace std::chrono_literals;

class EchoNode : public rclcpp::Node
{
public:
  EchoNode()
  : Node("test_echo_node")
  {
    m_pCmdSub = this->create_subscription<Joints>(
      "joint_cmd", 10, std::bind(&EchoNode::cmdCallback, this, std::placeholders::_1));
    m_pPositionPub = this->create_publisher<Joints>("joint_position", 10);
    m_pTimer = this->create_wall_timer(10ms, std::bind(&EchoNode::timerCallback, this));
    std::printf(
      "ready node=%s sub=%s pub=%s\n", get_fully_qualified_name(), m_pCmdSub->get_topic_name(),
      m_pPositionPub->get_topic_name());
    std::fflush(stdout);
  }

  ~EchoNode() override
  {
    std::printf("destroyed\n");
    std::fflush(stdout);
  }

private:
  void cmdCallback(const std::shared_ptr<Joints> msg)
  {
    if (!m_bHaveCmd || msg->q1 != m_last.q1 || msg->q2 != m_last.q2 || msg->q3 != m_last.q3) {
      std::printf("received %.3f %.3f %.3f\n", msg->q1, msg->q2, msg->q3);
      std::fflush(stdout);
    }
    m_last = *msg;
    m_bHaveCmd = true;
  }

  void timerCallback()
  {
    if (m_bHaveCmd) {
      m_pPositionPub->publish(m_last);
    }
  }

  rclcpp::Subscription<Joints>::SharedPtr m_pCmdSub;
  rclcpp::Publisher<Joints>::SharedPtr m_pPositionPub;
  rclcpp::TimerBase::SharedPtr m_pTimer;
  Joints m_last;
  bool m_bHaveCmd = false;
};

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  rclcpp::spin(std::make_shared<EchoNode>());
  rclcpp::shutdown();
  std::printf("exit\n");
  std::fflush(stdout);
  return 0;
}
