// The C message and sequence functions that Debian's rosidl_generator_c produces for
// this package, held to the behaviour the rest of the system relies on.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "veltra_interfaces/msg/joints.h"
#include "veltra_interfaces/srv/invkin.h"

namespace
{

TEST(CMessageFunctions, AreEqualComparesFloatsNumerically)
{
  veltra_interfaces__msg__Joints nan_joints{std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f};
  EXPECT_FALSE(veltra_interfaces__msg__Joints__are_equal(&nan_joints, &nan_joints));

  veltra_interfaces__msg__Joints negative_zero{-0.0f, 1.0f, 2.0f};
  veltra_interfaces__msg__Joints positive_zero{0.0f, 1.0f, 2.0f};
  ASSERT_TRUE(std::signbit(negative_zero.q1));
  EXPECT_TRUE(veltra_interfaces__msg__Joints__are_equal(&negative_zero, &positive_zero));

  veltra_interfaces__srv__Invkin_Response a{-1, 0.5f, 0.25f, 0.125f};
  veltra_interfaces__srv__Invkin_Response b = a;
  EXPECT_TRUE(veltra_interfaces__srv__Invkin_Response__are_equal(&a, &b));
  b.sol = 1;
  EXPECT_FALSE(veltra_interfaces__srv__Invkin_Response__are_equal(&a, &b));
  EXPECT_FALSE(veltra_interfaces__srv__Invkin_Response__are_equal(&a, nullptr));
}

TEST(CMessageFunctions, NullArgumentsAndCreateDestroy)
{
  EXPECT_FALSE(veltra_interfaces__msg__Joints__init(nullptr));
  veltra_interfaces__msg__Joints__fini(nullptr);  // must not crash
  veltra_interfaces__msg__Joints j{1.0f, 2.0f, 3.0f};
  EXPECT_FALSE(veltra_interfaces__msg__Joints__copy(nullptr, &j));
  EXPECT_FALSE(veltra_interfaces__msg__Joints__copy(&j, nullptr));
  // init leaves the fields alone: there are no defaults.
  ASSERT_TRUE(veltra_interfaces__msg__Joints__init(&j));
  EXPECT_EQ(2.0f, j.q2);

  veltra_interfaces__srv__Invkin_Response * created =
    veltra_interfaces__srv__Invkin_Response__create();
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(0, created->sol);
  EXPECT_EQ(0.0f, created->q1);
  EXPECT_EQ(0.0f, created->q3);
  veltra_interfaces__srv__Invkin_Response source{-3, 1.5f, 2.5f, 3.5f};
  ASSERT_TRUE(veltra_interfaces__srv__Invkin_Response__copy(&source, created));
  EXPECT_TRUE(veltra_interfaces__srv__Invkin_Response__are_equal(&source, created));
  veltra_interfaces__srv__Invkin_Response__destroy(created);
  veltra_interfaces__srv__Invkin_Response__destroy(nullptr);
}

TEST(CSequenceFunctions, EmptyInitThenCopyGrowsToExactlyTheInputSize)
{
  veltra_interfaces__msg__Joints__Sequence output{};
  ASSERT_TRUE(veltra_interfaces__msg__Joints__Sequence__init(&output, 0));
  EXPECT_EQ(nullptr, output.data);
  EXPECT_EQ(0u, output.size);
  EXPECT_EQ(0u, output.capacity);
  veltra_interfaces__msg__Joints__Sequence__fini(&output);  // nothing to release
  EXPECT_EQ(nullptr, output.data);

  veltra_interfaces__msg__Joints__Sequence * input =
    veltra_interfaces__msg__Joints__Sequence__create(3);
  ASSERT_NE(nullptr, input);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(0.0f, input->data[i].q1);  // elements start zeroed
    input->data[i].q1 = static_cast<float>(i) + 0.5f;
  }
  ASSERT_TRUE(veltra_interfaces__msg__Joints__Sequence__copy(input, &output));
  EXPECT_EQ(3u, output.size);
  EXPECT_EQ(3u, output.capacity);
  EXPECT_TRUE(veltra_interfaces__msg__Joints__Sequence__are_equal(input, &output));

  output.data[2].q3 = 9.0f;
  EXPECT_FALSE(veltra_interfaces__msg__Joints__Sequence__are_equal(input, &output));
  EXPECT_FALSE(veltra_interfaces__msg__Joints__Sequence__are_equal(input, nullptr));
  EXPECT_FALSE(veltra_interfaces__msg__Joints__Sequence__copy(nullptr, &output));

  veltra_interfaces__msg__Joints__Sequence__fini(&output);
  EXPECT_EQ(nullptr, output.data);
  EXPECT_EQ(0u, output.size);
  EXPECT_EQ(0u, output.capacity);
  veltra_interfaces__msg__Joints__Sequence__destroy(input);
}

TEST(CSequenceFunctions, CopyIntoLargerOutputKeepsItsCapacity)
{
  veltra_interfaces__srv__Invkin_Response__Sequence input{};
  veltra_interfaces__srv__Invkin_Response__Sequence output{};
  ASSERT_TRUE(veltra_interfaces__srv__Invkin_Response__Sequence__init(&input, 1));
  ASSERT_TRUE(veltra_interfaces__srv__Invkin_Response__Sequence__init(&output, 4));
  input.data[0].sol = -56;
  ASSERT_TRUE(veltra_interfaces__srv__Invkin_Response__Sequence__copy(&input, &output));
  EXPECT_EQ(1u, output.size);
  EXPECT_EQ(4u, output.capacity);
  EXPECT_EQ(-56, output.data[0].sol);
  // Sizes differ from the other direction's point of view only through `size`.
  EXPECT_TRUE(veltra_interfaces__srv__Invkin_Response__Sequence__are_equal(&input, &output));
  veltra_interfaces__srv__Invkin_Response__Sequence__fini(&input);
  veltra_interfaces__srv__Invkin_Response__Sequence__fini(&output);
}

}  // namespace
