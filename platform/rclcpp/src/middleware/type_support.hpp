#ifndef RCLCPP__MIDDLEWARE__TYPE_SUPPORT_HPP_
#define RCLCPP__MIDDLEWARE__TYPE_SUPPORT_HPP_

// Bridges the generated Fast-CDR callbacks of a ROS message type to Fast-DDS.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace rclcpp
{
namespace middleware
{

// Finds the Fast-CDR callbacks behind a rosidl_typesupport_cpp (or already Fast-CDR) handle:
// the C kind is preferred, then the C++ kind. Throws std::runtime_error("type support not
// from this implementation") when the handle offers neither.
const message_type_support_callbacks_t * resolve_message_callbacks(
  const rosidl_message_type_support_t * type_support);
const service_type_support_callbacks_t * resolve_service_callbacks(
  const rosidl_service_type_support_t * type_support);

// "<namespace>::dds_::<Name>_" of the record.
std::string dds_type_name(const message_type_support_callbacks_t & callbacks);

// Decodes one serialized payload (4-byte encapsulation header, then the CDR body) into
// ros_message. Returns false, without throwing, for anything that is not a well-formed
// payload of the type: short buffers, an unknown encapsulation, lengths past the end.
bool decode_payload(
  const message_type_support_callbacks_t & callbacks, const uint8_t * data, size_t length,
  void * ros_message);

// Writes the encapsulation header and the CDR body of ros_message into buffer. Returns the
// number of bytes written, or 0 when the buffer is too small or the callbacks refused.
size_t encode_payload(
  const message_type_support_callbacks_t & callbacks, const void * ros_message,
  uint8_t * buffer, size_t capacity);

// What a DataReader hands to MessageType::deserialize: the message to fill, whether the
// last payload decoded, and how many did not. Fast-DDS skips an undecodable sample and goes
// on to the next within the same take, so the count is the only trace of the drop.
// With `serialized` set the payload is copied there as received (header included) instead
// of being decoded; ros_message is then unused.
struct DecodeTarget
{
  void * ros_message = nullptr;
  bool decoded = false;
  size_t failures = 0;
  std::vector<uint8_t> * serialized = nullptr;
};

// True for a payload that starts with a plain CDR encapsulation header, in either byte order.
bool is_plain_cdr_payload(const uint8_t * data, size_t length);

// Lets a writer of a MessageType send a payload that is already serialized. While the scope
// lives, a DataWriter::write of sample() on the same thread copies these bytes instead of
// serializing a ROS message; Fast-DDS sizes and serializes a sample inside write() on the
// calling thread, so the scope covers all of it. The bytes must stay valid meanwhile.
class SerializedWriteScope
{
public:
  SerializedWriteScope(const uint8_t * data, size_t length);
  ~SerializedWriteScope();
  SerializedWriteScope(const SerializedWriteScope &) = delete;
  SerializedWriteScope & operator=(const SerializedWriteScope &) = delete;

  // What to pass to DataWriter::write.
  void * sample() {return this;}

  // The scope whose sample() data is, if it is alive on this thread; null otherwise.
  static const SerializedWriteScope * find(const void * data);

  const uint8_t * data() const {return data_;}
  size_t length() const {return length_;}

private:
  const uint8_t * data_;
  size_t length_;
  const SerializedWriteScope * previous_;
};

// The Fast-DDS view of one ROS message type. Writers pass a pointer to the ROS message
// itself; readers pass a DecodeTarget.
class MessageType : public eprosima::fastdds::dds::TopicDataType
{
public:
  explicit MessageType(const message_type_support_callbacks_t * callbacks);

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override;
  void * createData() override;
  void deleteData(void * data) override;
  bool getKey(
    void * data, eprosima::fastrtps::rtps::InstanceHandle_t * handle,
    bool force_md5 = false) override;

  const message_type_support_callbacks_t & callbacks() const {return *callbacks_;}
  bool is_bounded_type() const {return bounded_;}

private:
  const message_type_support_callbacks_t * callbacks_;
  bool bounded_ = false;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__TYPE_SUPPORT_HPP_
