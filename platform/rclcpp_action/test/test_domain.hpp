#ifndef VELTRA_TEST_DOMAIN_HPP_
#define VELTRA_TEST_DOMAIN_HPP_

// Hands each test process a DDS domain that no other test process on this machine holds
// at the same time, so tests of different packages that run in parallel never see each
// other's topics. A domain is held through an advisory lock on a file in the temporary
// directory; the lock goes with the process, so nothing needs cleaning up.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace veltra_test
{

inline int claim_test_domain()
{
  const char * tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
    "/veltra-test-domains";
  mkdir(dir.c_str(), 0777);
  // Fast-DDS's port arithmetic allows domains 0 to 232; 0 is left to people.
  constexpr int kFirst = 1;
  constexpr int kCount = 232;
  const int start = static_cast<int>(getpid() % kCount);
  for (int i = 0; i < kCount; ++i) {
    const int domain = kFirst + (start + i) % kCount;
    const std::string path = dir + "/" + std::to_string(domain) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return domain;  // the descriptor stays open, and the domain ours, until we exit
    }
    close(fd);
  }
  throw std::runtime_error("no free DDS domain for this test process");
}

}  // namespace veltra_test

#endif  // VELTRA_TEST_DOMAIN_HPP_
