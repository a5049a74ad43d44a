#ifndef TEST_END_TO_END_SUPPORT_HPP_
#define TEST_END_TO_END_SUPPORT_HPP_

// Helpers for tests that run the real executables as child processes: a DDS domain of
// their own, and the console log format parsed.

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace test_support
{

// Keeps DDS on loopback and away from other tests running at the same time: a domain of
// this test process's own (children inherit it). Call before the client library starts.
inline void useIsolatedDomain()
{
  setenv("ROS_LOCALHOST_ONLY", "1", 1);
  const std::string domain = std::to_string(veltra_test::claim_test_domain());
  setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
  setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
  unsetenv("RCUTILS_CONSOLE_OUTPUT_FORMAT");
  unsetenv("RCUTILS_LOGGING_USE_STDOUT");
}

// One line of the console log: "[LEVEL] [seconds.nanoseconds] [logger]: message".
struct LogLine
{
  std::string level;
  std::string logger;
  std::string message;
  double seconds = 0.0;  // the line's time stamp
};

// The log lines of a process's output, in order; other lines are left out.
inline std::vector<LogLine> parseLog(const std::string & text)
{
  static const std::regex format(R"(^\[([A-Z]+)\] \[([0-9]+\.[0-9]{9})\] \[([^\]]*)\]: (.*)$)");
  std::vector<LogLine> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) {end = text.size();}
    const std::string line = text.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(line, m, format)) {
      lines.push_back({m[1], m[3], m[4], std::stod(m[2])});
    }
    begin = end + 1;
  }
  return lines;
}

// The messages of the lines logged on `logger`, each prefixed by its level as "LEVEL: ".
inline std::vector<std::string> messagesOf(
  const std::vector<LogLine> & lines, const std::string & logger = "rclcpp")
{
  std::vector<std::string> out;
  for (const LogLine & l : lines) {
    if (l.logger == logger) {
      out.push_back(l.level + ": " + l.message);
    }
  }
  return out;
}

// The client library announces a received signal on the same logger; that line belongs to
// it, not to the program under test.
inline std::vector<std::string> withoutSignalNotice(const std::vector<std::string> & messages)
{
  std::vector<std::string> out;
  for (const std::string & m : messages) {
    if (m.rfind("INFO: signal_handler(", 0) != 0) {
      out.push_back(m);
    }
  }
  return out;
}

// printf into a std::string.
template<typename ... Args>
std::string format(const char * fmt, Args... args)
{
  const int n = std::snprintf(nullptr, 0, fmt, args ...);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args ...);
  return s;
}

}  // namespace test_support

#endif  // TEST_END_TO_END_SUPPORT_HPP_
