#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_runtime_c/u16string_functions.h"
#include "rosidl_typesupport_fastrtps_c/cdr_io.hpp"
#include "rosidl_typesupport_fastrtps_c/identifier.h"

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
namespace io = rosidl_typesupport_fastrtps_c;

// A payload held in a fixed buffer, as a middleware hands a received sample over.
struct Payload
{
  explicit Payload(std::vector<char> bytes)
  : data(std::move(bytes)), buffer(data.data(), data.size()),
    cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR) {}
  std::vector<char> data;
  FastBuffer buffer;
  Cdr cdr;
};

std::vector<char> le32(uint32_t v)
{
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
    static_cast<char>(v >> 24)};
}

std::vector<char> operator+(std::vector<char> a, const std::vector<char> & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct String
{
  String() {rosidl_runtime_c__String__init(&value);}
  ~String() {rosidl_runtime_c__String__fini(&value);}
  rosidl_runtime_c__String value;
};

TEST(Identifier, IsTheKindName)
{
  EXPECT_STREQ("rosidl_typesupport_fastrtps_c", rosidl_typesupport_fastrtps_c__identifier);
}

TEST(StringIo, WritesWhatFastCdrWritesForAStdString)
{
  for (const std::string text : {"", "ab", "twelve chars"}) {
    char ours[64] = {};
    char theirs[64] = {};
    FastBuffer ours_buffer(ours, sizeof ours);
    FastBuffer theirs_buffer(theirs, sizeof theirs);
    Cdr ours_cdr(ours_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    Cdr theirs_cdr(theirs_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    String s;
    ASSERT_TRUE(rosidl_runtime_c__String__assign(&s.value, text.c_str()));
    ours_cdr << static_cast<uint8_t>(7);  // leaves the length misaligned
    theirs_cdr << static_cast<uint8_t>(7);
    io::write_string(ours_cdr, s.value);
    theirs_cdr << text;
    ASSERT_EQ(theirs_cdr.getSerializedDataLength(), ours_cdr.getSerializedDataLength()) << text;
    EXPECT_EQ(0, std::memcmp(ours, theirs, ours_cdr.getSerializedDataLength())) << text;
    EXPECT_EQ(
      ours_cdr.getSerializedDataLength() - 1, io::string_size(s.value, 1)) << text;
  }
}

TEST(StringIo, ReadsBackWithinTheBound)
{
  Payload p(le32(4) + std::vector<char>{'a', 'b', 'c', '\0'});
  String s;
  ASSERT_TRUE(io::read_string(p.cdr, s.value, 3));
  EXPECT_STREQ("abc", s.value.data);
  EXPECT_EQ(3u, s.value.size);
  EXPECT_EQ(8u, p.cdr.getSerializedDataLength());
}

TEST(StringIo, ReadsWhatFastCdrWritesForStdStringsInARow)
{
  // Each length after the first needs padding that the reader has to skip.
  const std::vector<std::string> texts = {"", "a", "abcd", "", "xyz"};
  char raw[128] = {};
  FastBuffer out_buffer(raw, sizeof raw);
  Cdr out(out_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  for (const auto & text : texts) {
    out << text;
  }
  out << static_cast<uint32_t>(0xABCDEF01u);
  FastBuffer in_buffer(raw, out.getSerializedDataLength());
  Cdr in(in_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  for (const auto & text : texts) {
    String s;
    ASSERT_TRUE(io::read_string(in, s.value, 0)) << text;
    EXPECT_EQ(text, std::string(s.value.data, s.value.size));
  }
  uint32_t after = 0;
  in >> after;
  EXPECT_EQ(0xABCDEF01u, after);
}

TEST(StringIo, RefusesOversizeAndTruncatedInputWithoutTouchingMemoryBeyondIt)
{
  struct Case
  {
    const char * what;
    std::vector<char> bytes;
    size_t bound;
  };
  const std::vector<Case> cases = {
    {"longer than the bound", le32(5) + std::vector<char>{'a', 'b', 'c', 'd', '\0'}, 3},
    {"length beyond the payload", le32(1000) + std::vector<char>{'a', '\0'}, 0},
    {"length of 4 GiB", le32(0xFFFFFFFFu) + std::vector<char>{'a', '\0'}, 0},
  };
  for (const auto & c : cases) {
    Payload p(c.bytes);
    String s;
    EXPECT_FALSE(io::read_string(p.cdr, s.value, c.bound)) << c.what;
  }
}

TEST(SequenceLength, RefusesCountsThatTheBoundOrThePayloadCannotHold)
{
  struct Case
  {
    const char * what;
    uint32_t count;
    size_t bound;
    size_t element_bytes;
    bool accepted;
  };
  const std::vector<Case> cases = {
    {"within bound and payload", 2, 3, 4, true},
    {"empty", 0, 3, 4, true},
    {"above the bound", 4, 3, 1, false},
    {"more elements than bytes left", 3, 0, 4, false},
    {"huge count, unbounded", 0x40000000u, 0, 8, false},
  };
  for (const auto & c : cases) {
    Payload p(le32(c.count) + std::vector<char>(8, 0));
    uint32_t count = 0;
    EXPECT_EQ(c.accepted, io::read_sequence_length(p.cdr, c.bound, c.element_bytes, count))
      << c.what;
    EXPECT_EQ(c.count, count) << c.what;
    // The count is consumed, nothing more.
    EXPECT_EQ(4u, p.cdr.getSerializedDataLength()) << c.what;
  }
}

TEST(WideStringIo, RoundTripsAndRefusesCharactersBeyondSixteenBits)
{
  char raw[64] = {};
  FastBuffer buffer(raw, sizeof raw);
  Cdr out(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  rosidl_runtime_c__U16String text;
  ASSERT_TRUE(rosidl_runtime_c__U16String__init(&text));
  const uint16_t chars[] = {0x48, 0x00F6, 0x30CF};
  ASSERT_TRUE(rosidl_runtime_c__U16String__assignn(&text, chars, 3));
  io::write_u16string(out, text);
  // Same bytes as Fast-CDR's own wide string.
  char expected[64] = {};
  FastBuffer expected_buffer(expected, sizeof expected);
  Cdr reference(expected_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  reference << std::wstring(L"H\u00f6\u30cf");
  ASSERT_EQ(reference.getSerializedDataLength(), out.getSerializedDataLength());
  EXPECT_EQ(0, std::memcmp(raw, expected, out.getSerializedDataLength()));
  EXPECT_EQ(out.getSerializedDataLength(), io::u16string_size(text, 0));

  FastBuffer in_buffer(raw, out.getSerializedDataLength());
  Cdr in(in_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  rosidl_runtime_c__U16String back;
  ASSERT_TRUE(rosidl_runtime_c__U16String__init(&back));
  ASSERT_TRUE(io::read_u16string(in, back, 0));
  EXPECT_TRUE(rosidl_runtime_c__U16String__are_equal(&text, &back));

  FastBuffer bound_buffer(raw, out.getSerializedDataLength());
  Cdr bounded(bound_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  EXPECT_FALSE(io::read_u16string(bounded, back, 2));

  Payload wide(le32(1) + le32(0x10000));
  EXPECT_FALSE(io::read_u16string(wide.cdr, back, 0));
  rosidl_runtime_c__U16String__fini(&text);
  rosidl_runtime_c__U16String__fini(&back);
}

}  // namespace
