#ifndef TEST_SUPPORT_HPP_
#define TEST_SUPPORT_HPP_

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace rclcpp_test
{

/// Gives this test process a DDS domain of its own, so that tests of other packages
/// running at the same time never see its traffic. Returns the domain id.
inline int use_private_domain(int offset = 0)
{
  const int domain = 100 + static_cast<int>((getpid() * 7 + offset) % 120);
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  return domain;
}

}  // namespace rclcpp_test

#endif  // TEST_SUPPORT_HPP_
