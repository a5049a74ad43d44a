#ifndef TEST_SUPPORT_HPP_
#define TEST_SUPPORT_HPP_

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "veltra_test_support/test_domain.hpp"

namespace rclcpp_test
{

/// Gives this test process a DDS domain of its own, so that tests of other packages
/// running at the same time never see its traffic. Returns the domain id; every call
/// claims another one (the argument is kept for existing callers).
inline int use_private_domain(int /*offset*/ = 0)
{
  const int domain = veltra_test::claim_test_domain();
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  return domain;
}

}  // namespace rclcpp_test

#endif  // TEST_SUPPORT_HPP_
