// Figures for the command line: whether `ros2 topic echo` keeps up with a 1 kHz publisher
// (messages printed against messages sent), and how close `ros2 topic hz` comes to the
// rate of a 100 Hz source (its report against the source's own count over its run).
//
//   bench_cli [--echo-count N] [--hz-seconds S]
//
// The publishers run in this process; `ros2` is the one installed next to this program.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "rclcpp/rclcpp.hpp"
#include "ros2cli/message_codec.hpp"

namespace
{

using Clock = std::chrono::steady_clock;

// A `ros2` child whose standard output is read line by line as it comes.
class Reader
{
public:
  explicit Reader(const std::vector<std::string> & argv)
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      std::vector<char *> args;
      for (const auto & a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    thread_ = std::thread([this, fd = fds[0]]() {
        char buffer[65536];
        std::string partial;
        for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0; ) {
          partial.append(buffer, static_cast<size_t>(n));
          for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
          }
        }
        close(fd);
      });
  }

  ~Reader()
  {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    thread_.join();
  }

  std::vector<std::string> lines()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  size_t count(const std::string & line)
  {
    size_t n = 0;
    for (const auto & l : lines()) {
      n += l == line ? 1 : 0;
    }
    return n;
  }

private:
  pid_t pid_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool wait_for(const std::function<bool()> & done, std::chrono::seconds bound)
{
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline || !rclcpp::ok()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<rclcpp::SerializedMessage> messages(const ros2cli::MessageCodec & codec, size_t n)
{
  std::vector<rclcpp::SerializedMessage> out;
  ros2cli::DynamicMessage message(&codec.members());
  for (size_t i = 0; i < n; ++i) {
    ros2cli::fill_message_from_yaml("{q1: " + std::to_string(i) + "}", codec.members(),
      message.data());
    out.push_back(codec.serialize(message));
  }
  return out;
}

}  // namespace

int main(int argc, char ** argv)
{
  size_t echo_count = 5000;
  double hz_seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--echo-count") {
      echo_count = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (option == "--hz-seconds") {
      hz_seconds = std::strtod(argv[i + 1], nullptr);
    }
  }
  const std::string ros2 = ament_index_cpp::get_package_prefix("ros2cli") + "/bin/ros2";
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("bench_cli");
  const ros2cli::MessageCodec codec(*ros2cli::parse_interface_name(
      "veltra_interfaces/msg/Joints", "msg"));

  {
    const auto batch = messages(codec, echo_count);
    Reader echo({ros2, "topic", "echo", "/bench_cli_echo", "veltra_interfaces/msg/Joints"});
    auto publisher = node->create_generic_publisher(
      "/bench_cli_echo", "veltra_interfaces/msg/Joints", rclcpp::QoS(10));
    if (!wait_for([&]() {return publisher->get_subscription_count() >= 1;},
      std::chrono::seconds(30)))
    {
      std::printf("cli echo: no subscription from ros2 topic echo within 30 s\n");
      return 1;
    }
    const auto start = Clock::now();
    auto next = start;
    for (const auto & message : batch) {
      std::this_thread::sleep_until(next);
      publisher->publish(message);
      next += std::chrono::milliseconds(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    publisher->wait_for_all_acked(std::chrono::seconds(10));
    // Done when every message is printed, or when printing stops for two seconds.
    size_t printed = 0;
    auto last_change = Clock::now();
    while (printed < echo_count && Clock::now() - last_change < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t now_printed = echo.count("---");
      if (now_printed != printed) {
        printed = now_printed;
        last_change = Clock::now();
      }
    }
    std::printf("cli echo: %zu messages sent at %.1f Hz, %zu printed by ros2 topic echo, "
      "%zu lost (goal 0)\n", echo_count, static_cast<double>(echo_count - 1) / seconds,
      printed, echo_count - std::min(printed, echo_count));
  }

  {
    const auto batch = messages(codec, 1);
    Reader hz({ros2, "topic", "hz", "/bench_cli_hz"});
    auto publisher = node->create_generic_publisher(
      "/bench_cli_hz", "veltra_interfaces/msg/Joints", rclcpp::QoS(10));
    if (!wait_for([&]() {return publisher->get_subscription_count() >= 1;},
      std::chrono::seconds(30)))
    {
      std::printf("cli hz: no subscription from ros2 topic hz within 30 s\n");
      return 1;
    }
    std::vector<Clock::time_point> sent;
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::duration<double>(hz_seconds)) {
      std::this_thread::sleep_until(next);
      publisher->publish(batch.front());
      sent.push_back(Clock::now());
      next += std::chrono::milliseconds(10);
    }
    // The report printed last while the source was still running covers a stretch of it.
    std::string last;
    for (const auto & line : hz.lines()) {
      if (line.rfind("average rate: ", 0) == 0) {
        last = line;
      }
    }
    const double source = static_cast<double>(sent.size() - 1) /
      std::chrono::duration<double>(sent.back() - sent.front()).count();
    if (last.empty()) {
      std::printf("cli hz: ros2 topic hz printed no rate in %.0f s\n", hz_seconds);
      return 1;
    }
    const double reported = std::strtod(last.c_str() + 14, nullptr);
    std::printf("cli hz: source %.3f Hz over %zu messages, ros2 topic hz reports %.3f Hz, "
      "off by %.2f %% (goal <= 1 %%)\n", source, sent.size(), reported,
      100.0 * std::fabs(reported - source) / source);
  }
  rclcpp::shutdown();
  return 0;
}
