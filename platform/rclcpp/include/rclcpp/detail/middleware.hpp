#ifndef RCLCPP__DETAIL__MIDDLEWARE_HPP_
#define RCLCPP__DETAIL__MIDDLEWARE_HPP_

// The seam between the client library and DDS. Everything above this header is plain C++
// that knows nothing of Fast-DDS; everything below it (src/middleware/) talks Fast-DDS with
// the wire conventions of ROS 2's Fast-DDS middleware. No Fast-DDS type appears here, so the
// installed rclcpp headers do not drag Fast-DDS into user code.
//
// Threading: every entity may be used from one thread at a time (the executor's); the
// `Notifier` callbacks are invoked from DDS threads and must only signal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace rclcpp
{
namespace middleware
{

enum class HistoryPolicy { keep_last, keep_all };
enum class ReliabilityPolicy { reliable, best_effort };
enum class DurabilityPolicy { volatile_, transient_local };

// One-to-one image of the ROS 2 QoS settings that this project uses.
struct QosSettings
{
  HistoryPolicy history = HistoryPolicy::keep_last;
  size_t depth = 10;
  ReliabilityPolicy reliability = ReliabilityPolicy::reliable;
  DurabilityPolicy durability = DurabilityPolicy::volatile_;
  // How long a written sample stays deliverable; zero is forever.
  uint64_t lifespan_sec = 0;
  uint32_t lifespan_nanosec = 0;
};

enum class LivelinessPolicy { automatic, manual_by_participant, manual_by_topic };

// What discovery tells about an endpoint's QoS. History and depth are not part of it.
struct EndpointQos
{
  ReliabilityPolicy reliability = ReliabilityPolicy::reliable;
  DurabilityPolicy durability = DurabilityPolicy::volatile_;
  LivelinessPolicy liveliness = LivelinessPolicy::automatic;
  // Nanoseconds; negative means infinite.
  int64_t deadline_ns = -1;
  int64_t lifespan_ns = -1;
  int64_t liveliness_lease_duration_ns = -1;
};

// One DDS endpoint of the domain (this participant's included), with the node that
// announced it on "ros_discovery_info". Names are DDS names ("rt/joint_position",
// "veltra_interfaces::msg::dds_::Joints_"); node name and namespace are empty when no
// node claims the endpoint (yet).
struct GraphEndpoint
{
  std::string dds_topic;
  std::string dds_type;
  bool is_writer = false;
  std::array<uint8_t, 16> guid{};
  std::string node_name;
  std::string node_namespace;
  EndpointQos qos;
};

// A node as announced on "ros_discovery_info" (or created in this participant).
struct GraphNode
{
  std::string name;
  std::string namespace_;
};

// DDS names back to ROS names, the way ROS 2 tools report them. Each returns "" for a
// name that is not of its kind.
// "rt/joint_position" -> "/joint_position".
std::string ros_topic_from_dds(const std::string & dds_topic);
// "rq/invkinRequest" and "rr/invkinReply" -> "/invkin".
std::string ros_service_from_dds(const std::string & dds_topic);
// True for "rq/...Request" topics (a server reads them, a client writes them).
bool is_dds_request_topic(const std::string & dds_topic);
// "veltra_interfaces::msg::dds_::Joints_" -> "veltra_interfaces/msg/Joints"; a name
// without the "dds_" convention is returned unchanged.
std::string ros_type_from_dds(const std::string & dds_type);
// "veltra_interfaces::srv::dds_::Invkin_Request_" (or _Response_) ->
// "veltra_interfaces/srv/Invkin".
std::string ros_service_type_from_dds(const std::string & dds_type);
// "/joint_position" -> "rt/joint_position".
std::string dds_topic_from_ros(const std::string & ros_topic);

// Called from DDS threads whenever something an executor may care about happened: data
// arrived, a match appeared or went away. Must be cheap and thread-safe.
using Notifier = std::function<void ()>;

// 16-byte GUID of the writer that sent a request, plus the request's sequence number.
struct RequestId
{
  std::array<uint8_t, 16> writer_guid{};
  int64_t sequence_number = 0;
};

struct ParticipantOptions
{
  size_t domain_id = 0;          // already resolved from ROS_DOMAIN_ID by the caller
  bool localhost_only = false;   // ROS_LOCALHOST_ONLY=1
  std::string enclave = "/";
};

class Publisher
{
public:
  virtual ~Publisher() = default;
  // Serialises and writes one message of the type given at creation. Throws
  // std::runtime_error when DDS refuses the write.
  virtual void publish(const void * ros_message) = 0;
  // Writes a message already in its wire form (encapsulation header, then CDR). Throws
  // std::runtime_error for bytes without a plain CDR header and when DDS refuses them
  // (e.g. more than a bounded type can hold).
  virtual void publish_serialized(const uint8_t * data, size_t length) = 0;
  virtual size_t matched_count() const = 0;
  // Blocks until every matched reader acknowledged what was written, or the timeout passed.
  virtual bool wait_for_acknowledgments(int64_t timeout_ns) = 0;
};

class Subscription
{
public:
  virtual ~Subscription() = default;
  // Takes the next valid sample into ros_message (an object of the type given at creation).
  // Returns false when nothing is left. A sample that does not deserialise is dropped with a
  // rate-limited warning and the next one is tried; nothing is thrown for network input.
  virtual bool take(void * ros_message) = 0;
  // Takes the next sample in its wire form, as it arrived; false when nothing is left.
  virtual bool take_serialized(std::vector<uint8_t> & payload) = 0;
  virtual size_t matched_count() const = 0;
};

class ServiceServer
{
public:
  virtual ~ServiceServer() = default;
  // Takes the next request; false when none is left (undecodable ones are dropped).
  // Requests are taken from DDS as they arrive, so none is lost however many wait.
  virtual bool take_request(void * ros_request, RequestId & id) = 0;
  // Sends the response to the client named by id, never blocking: while that client's reply
  // reader is not matched yet the response is held and sent once it is (it is dropped with
  // a warning when the match does not come within a bound of seconds). Held responses go
  // out from later calls of take_request / send_response, and a match wakes the notifier.
  // Returns false (and warns) only when the response cannot be encoded or DDS refuses it.
  virtual bool send_response(const RequestId & id, const void * ros_response) = 0;
};

class ServiceClient
{
public:
  virtual ~ServiceClient() = default;
  // Writes a request; returns its sequence number (1, 2, 3, ... per client). Throws
  // std::runtime_error when DDS refuses the write.
  virtual int64_t send_request(const void * ros_request) = 0;
  // Takes the next response meant for this client; false when none is left. Responses are
  // taken from DDS as they arrive; those for other clients are dropped there and then.
  virtual bool take_response(void * ros_response, int64_t & sequence_number) = 0;
  // The same with the request and the response in their wire form. send_request_serialized
  // throws std::runtime_error for bytes without a plain CDR header.
  virtual int64_t send_request_serialized(const uint8_t * data, size_t length) = 0;
  virtual bool take_response_serialized(std::vector<uint8_t> & payload, int64_t & sequence_number) = 0;
  // True when a server's request reader and reply writer are matched with this client.
  virtual bool service_is_available() const = 0;
};

// A ROS node as the graph sees it: its entities are announced on "ros_discovery_info".
class Node
{
public:
  virtual ~Node() = default;

  // Names are fully qualified ROS names ("/joint_cmd", "/invkin"); the middleware adds the
  // DDS prefixes and suffixes. Type supports are the rosidl_typesupport_cpp handles that
  // the generated code provides. Creation failures throw std::runtime_error.
  virtual std::unique_ptr<Publisher> create_publisher(
    const rosidl_message_type_support_t * type_support, const std::string & topic,
    const QosSettings & qos, Notifier on_event) = 0;
  virtual std::unique_ptr<Subscription> create_subscription(
    const rosidl_message_type_support_t * type_support, const std::string & topic,
    const QosSettings & qos, Notifier on_event) = 0;
  virtual std::unique_ptr<ServiceServer> create_service(
    const rosidl_service_type_support_t * type_support, const std::string & service,
    const QosSettings & qos, Notifier on_event) = 0;
  virtual std::unique_ptr<ServiceClient> create_client(
    const rosidl_service_type_support_t * type_support, const std::string & service,
    const QosSettings & qos, Notifier on_event) = 0;

  // Publishers/subscriptions on a fully qualified topic seen in the DDS graph (all
  // participants, this one included).
  virtual size_t count_publishers(const std::string & topic) const = 0;
  virtual size_t count_subscribers(const std::string & topic) const = 0;

  // Snapshots of the graph as this participant knows it now.
  virtual std::vector<GraphNode> graph_nodes() const = 0;
  virtual std::vector<GraphEndpoint> graph_endpoints() const = 0;
};

// CDR as ROS 2 carries it on the wire: the 4-byte encapsulation header, then the body.
// The type support is any handle the middleware can resolve (rosidl_typesupport_cpp or
// Fast-CDR); one it cannot serve throws std::runtime_error.
//
// Bytes needed to serialize ros_message, header included.
size_t serialized_size(const rosidl_message_type_support_t * type_support, const void * ros_message);
// Writes ros_message into buffer; returns the bytes written, or 0 when the buffer is too
// small or the message does not serialize (e.g. a string beyond its bound).
size_t serialize(
  const rosidl_message_type_support_t * type_support, const void * ros_message,
  uint8_t * buffer, size_t capacity);
// Fills ros_message from a payload; false, without throwing, for anything that is not a
// well-formed payload of the type.
bool deserialize(
  const rosidl_message_type_support_t * type_support, const uint8_t * data, size_t length,
  void * ros_message);

// One DDS DomainParticipant. Entities keep it alive; it is deleted (and with it the
// shared-memory files) when the last of them and its owner let go.
class Participant
{
public:
  virtual ~Participant() = default;
  virtual std::shared_ptr<Node> create_node(
    const std::string & name, const std::string & namespace_) = 0;
  // Deletes all DDS entities at once; later calls on entities fail softly. Used on an
  // orderly shutdown so the participant disappears from the graph promptly.
  virtual void shutdown() = 0;
  // Called from DDS threads whenever an endpoint of any participant (this one included)
  // appeared or went away, e.g. to wake a node's graph waiters. Replaces the previous one.
  virtual void set_graph_notifier(Notifier on_graph_change) = 0;
};

// Creates the participant; throws std::runtime_error when Fast-DDS refuses.
std::shared_ptr<Participant> create_participant(const ParticipantOptions & options);

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__MIDDLEWARE_HPP_
