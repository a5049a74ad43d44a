// arm_web: serves a page that shows the arm live and moves it. The ROS side runs on the
// main thread with the single-threaded executor, as every node of the arm does; the web
// server does its network I/O on its own thread and meets the node only through a bounded
// queue of checked requests (towards the node) and finished messages (towards the pages).
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ament_index_cpp/get_package_share_directory.hpp"
#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_web/protocol.hpp"
#include "veltra_web/web_server.hpp"

namespace
{

using veltra_interfaces::msg::Gripper;
using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;
using SteadyClock = std::chrono::steady_clock;

// Printed by main before rclcpp is initialised, so asking for help creates no node and opens no
// port.
const char kArmWebHelp[] =
  "usage: arm_web [--ros-args -p address:=IP -p port:=N -p require_token:=BOOL]\n"
  "\n"
  "Serves a web page that shows the arm live in 3D (from joint_states and the installed\n"
  "URDF), plots its joints, shows each servo's diagnostics, and moves it: target points\n"
  "through invkin, joint and gripper sliders, Hold. Listens on 127.0.0.1:8080 by default and\n"
  "prints the page's address. On an address other than loopback (or with\n"
  "require_token:=true) the page needs the token printed in that address. Only pages of the\n"
  "server's own origin may connect. Runs until interrupted (Ctrl-C).\n";

// A queue of requests from pages; more than this waiting for the node is a flood.
constexpr std::size_t kMaxQueuedRequests = 1024;
// Bounds the target points waiting for invkin at one time. With eight entries in m_solverRequests
// the next point is refused as busy; an answer or the deadline frees a slot.
constexpr std::size_t kMaxSolverRequests = 8;
// A joint_states sample must be younger than this for the driver to count as alive; at exactly 500
// ms it is already silent, and Hold is refused.
constexpr auto kDriverSilence = std::chrono::milliseconds(500);
constexpr auto kDiagnosticsSilence = std::chrono::seconds(5);
// Checked from the 200 ms status timer, so a page hears of a missing answer at the first tick
// after the five seconds, not at the exact moment.
constexpr auto kSolverDeadline = std::chrono::seconds(5);

// A checked request together with what its answer needs: the page it goes back to, and that page's
// own request id, if it gave one.
struct QueuedRequest
{
  std::uint64_t page;
  std::optional<std::int64_t> id;
  veltra_web::ClientRequest request;
};

// Returns std::nullopt when the file cannot be opened. An empty file is no error and gives an
// empty string, so callers test the optional and not the text.
std::optional<std::string> readFile(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns 16 random bytes into 32 lowercase hex digits; a byte of 10 becomes "0a", the leading zero
// keeping the length fixed. A short or failed read gives an empty string, which startServer must
// treat as an error, since an empty token would protect nothing.
std::string randomToken()
{
  unsigned char bytes[16] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char *>(bytes), sizeof(bytes))) {
    return {};
  }
  std::string token;
  char hex[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    token += hex;
  }
  return token;
}

// Looks only at arguments before --ros-args, because what follows belongs to ROS: "arm_web -h"
// prints the help, "arm_web --ros-args -h" does not.
bool helpRequested(int argc, char ** argv)
{
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ros-args") {
      return false;
    }
    if (arg == "--help" || arg == "-h") {
      return true;
    }
  }
  return false;
}

// The node between the pages and the arm's topics. The subscriptions, timers and solver callbacks
// run on the executor's thread, so the readings, sample times and solver requests need no lock.
// takeMessage is the exception: it runs on the server's thread and may touch only m_queue, under
// m_queueMutex. A new member used from there needs the same care.
class ArmWeb : public rclcpp::Node
{
public:
  ArmWeb()
  : rclcpp::Node("arm_web")
  {
    declare_parameter<std::string>("address", "127.0.0.1");
    declare_parameter<int>("port", 8080);
    declare_parameter<bool>("require_token", false);

    m_pJointCmdPub = create_publisher<Joints>("joint_cmd", 10);
    m_pGripperCmdPub = create_publisher<Gripper>("gripper_cmd", 10);
    m_pInvkinClient = create_client<Invkin>("invkin");
    m_pJointStateSub = create_subscription<sensor_msgs::msg::JointState>(
      "joint_states", 10,
      std::bind(&ArmWeb::jointStateCallback, this, std::placeholders::_1));
    // The last readings are kept in the same message types as the commands, so that hold can
    // publish them back unchanged.
    m_pJointPositionSub = create_subscription<Joints>(
      "joint_position", 10, [this](Joints::SharedPtr msg) {m_lastJoints = *msg;});
    m_pGripperPositionSub = create_subscription<Gripper>(
      "gripper_position", 10, [this](Gripper::SharedPtr msg) {m_lastGripper = *msg;});
    m_pDiagnosticsSub = create_subscription<diagnostic_msgs::msg::DiagnosticArray>(
      "/diagnostics", 10,
      std::bind(&ArmWeb::diagnosticsCallback, this, std::placeholders::_1));
    // Requests are gathered for up to about 10 ms and served in one round; this is also the window
    // in which a newer command replaces an older one.
    m_pRequestTimer = create_wall_timer(
      std::chrono::milliseconds(10), std::bind(&ArmWeb::serveRequests, this));
    m_pStatusTimer = create_wall_timer(
      std::chrono::milliseconds(200), std::bind(&ArmWeb::publishStatus, this));
  }

  ~ArmWeb() override
  {
    // Null when startServer was not called or returned before creating the server.
    if (m_pServer) {
      m_pServer->stop();
    }
  }

  // Reads the parameters and the page's files and starts listening. Returns an empty
  // string, or the one line that says why the page cannot be served.
  std::string startServer()
  {
    veltra_web::ServerOptions options;
    options.address = get_parameter("address").as_string();
    const std::int64_t port = get_parameter("port").as_int();
    // Checked before the cast to 16 bits, which would turn 65536 into 0. Port 0 itself is allowed
    // and lets the system choose one.
    if (port < 0 || port > 65535) {
      return "parameter 'port' is " + std::to_string(port) + ", not a TCP port (0 to 65535)";
    }
    options.port = static_cast<std::uint16_t>(port);
    // Three outcomes: no value means the text is no IP address, false an address that always needs
    // a token, true a loopback address where require_token decides.
    const auto loopback = veltra_web::isLoopbackAddress(options.address);
    if (!loopback) {
      return "parameter 'address' is '" + options.address + "', not an IP address";
    }
    if (!*loopback || get_parameter("require_token").as_bool()) {
      options.token = randomToken();
      if (options.token->empty()) {
        return "cannot read /dev/urandom for the access token";
      }
    }

    std::string web_dir;
    std::string description_dir;
    try {
      web_dir = ament_index_cpp::get_package_share_directory("veltra_web") + "/web/";
      description_dir = ament_index_cpp::get_package_share_directory("veltra_description");
    } catch (const std::exception & error) {
      return std::string("cannot find the page's files: ") + error.what();
    }
    // All files are read into memory here, so a missing one stops the start with its path instead
    // of failing later in a browser. web_dir already ends in a slash, description_dir does not.
    const std::vector<std::tuple<std::string, std::string, std::string>> files = {
      {"/", web_dir + "index.html", "text/html; charset=utf-8"},
      {"/app.js", web_dir + "app.js", "text/javascript; charset=utf-8"},
      {"/style.css", web_dir + "style.css", "text/css; charset=utf-8"},
      {"/three.min.js", web_dir + "lib/three.min.js", "text/javascript; charset=utf-8"},
      {"/veltra_arm.urdf", description_dir + "/urdf/veltra_arm.urdf",
        "application/xml; charset=utf-8"}};
    for (const auto & [url, path, type] : files) {
      auto body = readFile(path);
      if (!body) {
        return "cannot read " + path;
      }
      options.files[url] = {type, std::move(*body)};
    }

    // Copied now because options is moved into the server below, while the printed address still
    // needs both values.
    const std::optional<std::string> token = options.token;
    const std::string address = options.address;
    // The handler captures this and may run on the server's thread as soon as start succeeds, so
    // the server has to stop before the node's members go away.
    m_pServer = std::make_unique<veltra_web::WebServer>(
      std::move(options),
      [this](std::uint64_t page, const std::string & text) {return takeMessage(page, text);});
    const std::string error = m_pServer->start();
    if (!error.empty()) {
      return error;
    }
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port: "::1"
    // becomes "[::1]".
    const std::string host =
      address.find(':') != std::string::npos ? "[" + address + "]" : address;
    // The port is asked of the server rather than taken from the parameter, which may have been 0.
    std::cout << "arm_web: the arm's page is at http://" << host << ":" << m_pServer->port()
              << "/" << (token ? "?token=" + *token : std::string()) << std::endl;
    return {};
  }

private:
  // On the server's thread: check, then queue for the node.
  std::optional<std::string> takeMessage(std::uint64_t page, const std::string & text)
  {
    veltra_web::ParsedMessage parsed = veltra_web::parseClientMessage(text);
    if (!parsed.request) {
      return veltra_web::errorReply(parsed.id, parsed.error);
    }
    // Parsing is done before the lock is taken, so the executor's thread waits at most for the
    // size check and the push.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.size() >= kMaxQueuedRequests) {
      return veltra_web::errorReply(parsed.id, "too many requests at once: this one was dropped");
    }
    // No reply yet: the page gets its answer from serveRequests, or for a target point from the
    // solver's callback.
    m_queue.push_back({page, parsed.id, std::move(*parsed.request)});
    return std::nullopt;
  }

  // Keeps the arrival times of the last second, which give both the rate and the driver's
  // liveness. The sample just added has age zero, so the loop cannot empty the queue, and its back
  // stays the latest arrival even after the driver falls silent.
  void jointStateCallback(sensor_msgs::msg::JointState::SharedPtr msg)
  {
    const auto now = SteadyClock::now();
    m_sampleTimes.push_back(now);
    while (!m_sampleTimes.empty() && now - m_sampleTimes.front() > std::chrono::seconds(1)) {
      m_sampleTimes.pop_front();
    }
    if (!m_pServer) {
      return;
    }
    const double received_ms = std::chrono::duration<double, std::milli>(
      std::chrono::system_clock::now().time_since_epoch()).count();
    const double stamp = static_cast<double>(msg->header.stamp.sec) +
      static_cast<double>(msg->header.stamp.nanosec) * 1e-9;
    m_pServer->broadcast(
      veltra_web::Channel::State,
      veltra_web::stateMessage(stamp, received_ms, msg->name, msg->position));
  }

  void diagnosticsCallback(diagnostic_msgs::msg::DiagnosticArray::SharedPtr msg)
  {
    m_lastDiagnostics = SteadyClock::now();
    if (!m_pServer) {
      return;
    }
    std::vector<veltra_web::ServoDiagnostic> statuses;
    for (const auto & status : msg->status) {
      veltra_web::ServoDiagnostic entry{
        static_cast<int>(status.level), status.name, status.message, status.hardware_id, {}};
      for (const auto & value : status.values) {
        entry.values.emplace_back(value.key, value.value);
      }
      statuses.push_back(std::move(entry));
    }
    m_pServer->broadcast(
      veltra_web::Channel::Diagnostics, veltra_web::diagnosticsMessage(statuses));
  }

  bool driverAlive() const
  {
    return !m_sampleTimes.empty() && SteadyClock::now() - m_sampleTimes.back() < kDriverSilence;
  }

  void publishStatus()
  {
    expireSolverRequests();
    if (!m_pServer) {
      return;
    }
    veltra_web::LinkStatus status{};
    status.driver = driverAlive();
    status.solver = m_pInvkinClient->service_is_ready();
    // The first test keeps an empty optional from being dereferenced before any diagnostics have
    // arrived.
    status.diagnostics = m_lastDiagnostics &&
      SteadyClock::now() - *m_lastDiagnostics < kDiagnosticsSilence;
    // Old sample times are dropped only when a new sample comes, so after the driver stops the
    // queue keeps its last count. Without the check on status.driver the page would go on showing
    // that rate.
    status.rate_hz = status.driver ? static_cast<double>(m_sampleTimes.size()) : 0.0;
    status.pages = m_pServer->pages();
    m_pServer->broadcast(veltra_web::Channel::Status, veltra_web::statusMessage(status));
  }

  void reply(const QueuedRequest & request, std::string message)
  {
    m_pServer->send(request.page, std::move(message));
  }

  // A command published before the driver's subscription is matched is dropped by DDS, so
  // "published" would be a lie: right after start-up, or while the driver is away, the page
  // is told that nobody took it and may send it again.
  template<typename PublisherT>
  bool reachesSomeone(const QueuedRequest & queued, const PublisherT & publisher)
  {
    if (publisher.get_subscription_count() > 0) {
      return true;
    }
    reply(
      queued, veltra_web::errorReply(
        queued.id, "no subscriber on " + std::string(publisher.get_topic_name()) +
        ": the command reached nobody"));
    return false;
  }

  // Position goals are only worth their latest value: of the commands that arrived since
  // the last round, only the newest of each kind is published, the others are told so.
  void serveRequests()
  {
    std::deque<QueuedRequest> requests;
    {
      // Swapping takes the whole queue under a brief lock; publishing and replying then happen
      // without it, and the server's thread can queue for the next round.
      std::lock_guard<std::mutex> lock(m_queueMutex);
      requests.swap(m_queue);
    }
    if (requests.empty()) {
      return;
    }
    // The first pass finds the newest command of each kind, a Hold counting as both. For joints,
    // gripper, hold, joints at 0 to 3, last_joints is 3 and last_gripper is 2: requests 0 and 1
    // are superseded, the Hold publishes only the gripper, and request 3 is published.
    std::optional<std::size_t> last_joints;
    std::optional<std::size_t> last_gripper;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto & request = requests[i].request;
      if (std::holds_alternative<veltra_web::JointCommand>(request) ||
        std::holds_alternative<veltra_web::HoldRequest>(request))
      {
        last_joints = i;
      }
      if (std::holds_alternative<veltra_web::GripperCommand>(request) ||
        std::holds_alternative<veltra_web::HoldRequest>(request))
      {
        last_gripper = i;
      }
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const QueuedRequest & queued = requests[i];
      // An empty optional equals no index, so a round without such a command has no newest one.
      const bool newest_joints = last_joints == i;
      const bool newest_gripper = last_gripper == i;
      if (const auto * joints = std::get_if<veltra_web::JointCommand>(&queued.request)) {
        // reachesSomeone has already sent the error, so going on to the acknowledgement would
        // answer the request twice.
        if (newest_joints && !reachesSomeone(queued, *m_pJointCmdPub)) {
          continue;
        }
        if (newest_joints) {
          Joints msg;
          msg.q1 = joints->q1;
          msg.q2 = joints->q2;
          msg.q3 = joints->q3;
          m_pJointCmdPub->publish(msg);
        }
        reply(queued, veltra_web::ackReply(queued.id, newest_joints ? "published" : "superseded"));
      } else if (const auto * gripper = std::get_if<veltra_web::GripperCommand>(&queued.request)) {
        if (newest_gripper && !reachesSomeone(queued, *m_pGripperCmdPub)) {
          continue;
        }
        if (newest_gripper) {
          Gripper msg;
          msg.gripper = gripper->gripper;
          m_pGripperCmdPub->publish(msg);
        }
        reply(
          queued, veltra_web::ackReply(queued.id, newest_gripper ? "published" : "superseded"));
      } else if (std::holds_alternative<veltra_web::HoldRequest>(queued.request)) {
        hold(queued, newest_joints, newest_gripper);
      } else if (const auto * point = std::get_if<veltra_web::IkRequest>(&queued.request)) {
        // Target points do not supersede one another; each gets its own solver request or an
        // error.
        solve(queued, *point);
      }
    }
  }

  void hold(const QueuedRequest & queued, bool newest_joints, bool newest_gripper)
  {
    // An outdated reading would be a command to move back there, not to stay. Liveness is judged
    // by joint_states, while the positions come from two other topics, so their presence is tested
    // separately.
    if (!driverAlive() || !m_lastJoints || !m_lastGripper) {
      reply(
        queued, veltra_web::errorReply(
          queued.id, "no reading from the driver: there is no present position to hold"));
      return;
    }
    // Both subscribers are checked before anything is published, so that a Hold is not carried out
    // by half. The first failure ends the test, and the page gets one error, not two.
    if ((newest_joints && !reachesSomeone(queued, *m_pJointCmdPub)) ||
      (newest_gripper && !reachesSomeone(queued, *m_pGripperCmdPub)))
    {
      return;
    }
    if (newest_joints) {
      m_pJointCmdPub->publish(*m_lastJoints);
    }
    if (newest_gripper) {
      m_pGripperCmdPub->publish(*m_lastGripper);
    }
    reply(
      queued, veltra_web::ackReply(
        queued.id, newest_joints || newest_gripper ? "published" : "superseded"));
  }

  // Sends the point and returns without waiting: the answer is delivered by the same executor
  // thread, which a wait here would block.
  void solve(const QueuedRequest & queued, const veltra_web::IkRequest & point)
  {
    if (!m_pInvkinClient->service_is_ready()) {
      reply(queued, veltra_web::errorReply(queued.id, "the solver (invkin) is not running"));
      return;
    }
    if (m_solverRequests.size() >= kMaxSolverRequests) {
      reply(queued, veltra_web::errorReply(queued.id, "the solver is busy: try again"));
      return;
    }
    auto request = std::make_shared<Invkin::Request>();
    request->x = point.x;
    request->y = point.y;
    request->z = point.z;
    // The client's request id is known only after sending, but the callback needs a way to find
    // its entry, hence a key of our own.
    const std::uint64_t key = m_nextSolverKey++;
    m_solverRequests[key] = {queued, point, SteadyClock::now() + kSolverDeadline, 0};
    const auto sent = m_pInvkinClient->async_send_request(
      request, [this, key](rclcpp::Client<Invkin>::SharedFuture future) {
        // The entry is gone if expireSolverRequests has already told the page that no answer came;
        // a late answer must not produce a second reply.
        const auto it = m_solverRequests.find(key);
        if (it == m_solverRequests.end()) {
          return;
        }
        const auto response = future.get();
        reply(
          it->second.queued, veltra_web::ikReply(
            it->second.queued.id, it->second.point, response->sol,
            {response->q1, response->q2, response->q3}));
        m_solverRequests.erase(it);
      });
    // The callback runs from the executor, after this function has returned, so the entry still
    // exists here and its placeholder 0 is replaced in time.
    m_solverRequests[key].request_id = sent.request_id;
  }

  // A solver that went away mid-request never answers; the page is told instead of
  // waiting for ever, and the slot is freed.
  void expireSolverRequests()
  {
    const auto now = SteadyClock::now();
    for (auto it = m_solverRequests.begin(); it != m_solverRequests.end(); ) {
      if (now >= it->second.deadline) {
        // Makes the client forget the request too; otherwise unanswered requests and their
        // callbacks would pile up inside it.
        m_pInvkinClient->remove_pending_request(it->second.request_id);
        reply(
          it->second.queued,
          veltra_web::errorReply(it->second.queued.id, "the solver did not answer"));
        // Erasing invalidates the iterator, so the loop continues from the one erase returns.
        it = m_solverRequests.erase(it);
      } else {
        ++it;
      }
    }
  }

  struct SolverRequest
  {
    // A copy, because the round's queue is gone by the time the solver answers.
    QueuedRequest queued;
    veltra_web::IkRequest point;
    SteadyClock::time_point deadline;
    // The client's number for the request, needed to remove it on expiry; it is neither the map's
    // key nor the page's id.
    std::int64_t request_id;
  };

  rclcpp::Publisher<Joints>::SharedPtr m_pJointCmdPub;
  rclcpp::Publisher<Gripper>::SharedPtr m_pGripperCmdPub;
  rclcpp::Client<Invkin>::SharedPtr m_pInvkinClient;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr m_pJointStateSub;
  rclcpp::Subscription<Joints>::SharedPtr m_pJointPositionSub;
  rclcpp::Subscription<Gripper>::SharedPtr m_pGripperPositionSub;
  rclcpp::Subscription<diagnostic_msgs::msg::DiagnosticArray>::SharedPtr m_pDiagnosticsSub;
  rclcpp::TimerBase::SharedPtr m_pRequestTimer;
  rclcpp::TimerBase::SharedPtr m_pStatusTimer;

  // Empty until the first reading arrives, which is how hold knows there is no position yet.
  std::optional<Joints> m_lastJoints;
  std::optional<Gripper> m_lastGripper;
  std::deque<SteadyClock::time_point> m_sampleTimes;
  std::optional<SteadyClock::time_point> m_lastDiagnostics;
  std::map<std::uint64_t, SolverRequest> m_solverRequests;
  std::uint64_t m_nextSolverKey = 1;

  std::mutex m_queueMutex;
  std::deque<QueuedRequest> m_queue;

  // Last, so that it stops before anything its handler reaches is destroyed.
  std::unique_ptr<veltra_web::WebServer> m_pServer;
};

}  // namespace

int main(int argc, char ** argv)
{
  if (helpRequested(argc, argv)) {
    std::cout << kArmWebHelp;
    return 0;
  }
  rclcpp::init(argc, argv);
  int status = 0;
  {
    // The inner scope destroys the node, and with it the server's thread, before rclcpp::shutdown
    // runs.
    std::shared_ptr<ArmWeb> node;
    try {
      // Declaring a parameter throws this when the command line gives it another type, such as
      // text for port; the user then gets one line and exit status 1.
      node = std::make_shared<ArmWeb>();
    } catch (const rclcpp::exceptions::InvalidParameterTypeException & error) {
      std::cerr << "arm_web: " << error.what() << std::endl;
      status = 1;
    }
    if (node) {
      const std::string error = node->startServer();
      if (!error.empty()) {
        std::cerr << "arm_web: " << error << std::endl;
        status = 1;
      } else {
        // Returns when interrupted, leaving the exit status at 0.
        rclcpp::spin(node);
      }
    }
  }
  rclcpp::shutdown();
  return status;
}
