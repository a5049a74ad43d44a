// Arbitrary payloads through the subscription decode path, into every generated type a
// node of this system receives. The first byte picks the type; the rest is the payload as
// it would arrive in a DDS sample (encapsulation header included). A payload that decodes
// must encode again to a payload that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fastdds/rtps/common/SerializedPayload.h>

#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rmw_dds_common/msg/detail/participant_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/msg/detail/gripper__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/msg/detail/joints__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_interfaces/srv/detail/invkin__rosidl_typesupport_fastrtps_cpp.hpp"

#include "type_support.hpp"

namespace mw = rclcpp::middleware;
using eprosima::fastrtps::rtps::SerializedPayload_t;

namespace
{

// Decodes bytes held in a buffer of exactly their size, so any read past the end is seen.
bool decode(mw::MessageType & type, const uint8_t * data, size_t size, void * message)
{
  SerializedPayload_t payload;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) {
    std::memcpy(copy.get(), data, size);
  }
  payload.data = copy.get();
  payload.length = static_cast<uint32_t>(size);
  payload.max_size = static_cast<uint32_t>(size);
  mw::DecodeTarget target;
  target.ros_message = message;
  const bool ok = type.deserialize(&payload, &target);
  payload.data = nullptr;  // owned by copy
  return ok;
}

std::vector<uint8_t> encode(mw::MessageType & type, void * message)
{
  const uint32_t size = type.getSerializedSizeProvider(message)();
  SerializedPayload_t payload(size);
  if (!type.serialize(message, &payload)) {
    std::abort();  // the size the type promised was not enough
  }
  return std::vector<uint8_t>(payload.data, payload.data + payload.length);
}

template<typename Message>
void round_trip(const rosidl_message_type_support_t * handle, const uint8_t * data, size_t size)
{
  static mw::MessageType type(mw::resolve_message_callbacks(handle));
  Message first;
  if (!decode(type, data, size, &first)) {
    return;
  }
  const std::vector<uint8_t> encoded = encode(type, &first);
  Message second;
  if (!decode(type, encoded.data(), encoded.size(), &second)) {
    std::abort();
  }
  if (encode(type, &second) != encoded) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  const uint8_t selector = data[0] % 5;
  ++data;
  --size;
  switch (selector) {
    case 0:
      round_trip<veltra_interfaces::msg::Joints>(
        rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__veltra_interfaces__msg__Joints(),
        data, size);
      break;
    case 1:
      round_trip<veltra_interfaces::msg::Gripper>(
        rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__veltra_interfaces__msg__Gripper(),
        data, size);
      break;
    case 2:
      round_trip<veltra_interfaces::srv::Invkin_Request>(
        rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Request(),
        data, size);
      break;
    case 3:
      round_trip<veltra_interfaces::srv::Invkin_Response>(
        rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Response(),
        data, size);
      break;
    default:
      round_trip<rmw_dds_common::msg::ParticipantEntitiesInfo>(
        rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo(),
        data, size);
      break;
  }
  return 0;
}
