// What arm_core tells on /diagnostics, watched from the test process on a thread of its own.
#ifndef TEST_DIAGNOSTICS_PROBE_HPP_
#define TEST_DIAGNOSTICS_PROBE_HPP_

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/rclcpp.hpp"

namespace arm_core_test
{

using diagnostic_msgs::msg::DiagnosticStatus;

// The latest status of each name on /diagnostics, as this process receives them.
class DiagnosticsProbe
{
public:
  DiagnosticsProbe()
  {
    node_ = std::make_shared<rclcpp::Node>("arm_health_probe");
    subscription_ = node_->create_subscription<diagnostic_msgs::msg::DiagnosticArray>(
      "/diagnostics", 10,
      [this](std::shared_ptr<diagnostic_msgs::msg::DiagnosticArray> msg) {
        // This runs on the spinner thread, while the query methods run on the caller's, so both
        // sides take mutex_ before touching latest_.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto & status : msg->status) {
          // Statuses merge by name: a message that carries only some names leaves the others at
          // their last received value.
          latest_[status.name] = status;
        }
        changed_.notify_all();
      });
    executor_.add_node(node_);
    // The promise is fulfilled only after spin() returns, which is how the destructor learns that
    // the loop has ended.
    spinner_ = std::thread([this] {executor_.spin(); spun_out_.set_value();});
  }

  ~DiagnosticsProbe()
  {
    auto spun_out = spun_out_.get_future();
    // A cancel issued before spin() has begun has no effect, so it is repeated every 10 ms until
    // the thread reports that it left the loop; a single cancel could leave join() blocked
    // forever.
    do {
      executor_.cancel();
    } while (spun_out.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    spinner_.join();
  }

  // Waits until the named status has the level and its message contains `text`.
  bool waitFor(
    const std::string & name, uint8_t level, const std::string & text,
    std::chrono::seconds bound = std::chrono::seconds(30))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a status that already matches returns at once.
    // Only the latest one is compared: a level that is replaced before this thread wakes goes
    // unseen. An empty text matches any message.
    return changed_.wait_for(
      lock, bound, [&] {
        const auto it = latest_.find(name);
        return it != latest_.end() && it->second.level == level &&
        it->second.message.find(text) != std::string::npos;
      });
  }

  DiagnosticStatus latest(const std::string & name)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_[name];
  }

  std::string value(const std::string & name, const std::string & key)
  {
    // latest() takes the lock itself and returns a copy, which lives for the whole loop, so the
    // scan runs unlocked.
    for (const auto & kv : latest(name).values) {
      if (kv.key == key) {
        return kv.value;
      }
    }
    return "";
  }

  bool allOk()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Exactly five names must have been heard; four OK statuses still give false.
    if (latest_.size() != 5) {
      return false;
    }
    for (const auto & entry : latest_) {
      if (entry.second.level != DiagnosticStatus::OK) {
        return false;
      }
    }
    return true;
  }

  std::string describe()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto & entry : latest_) {
      text += entry.first + ": " + std::to_string(entry.second.level) + " " +
        entry.second.message + "\n";
    }
    return text;
  }

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Subscription<diagnostic_msgs::msg::DiagnosticArray>::SharedPtr subscription_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, DiagnosticStatus> latest_;
  std::promise<void> spun_out_;
  std::thread spinner_;
};

}  // namespace arm_core_test

#endif  // TEST_DIAGNOSTICS_PROBE_HPP_
