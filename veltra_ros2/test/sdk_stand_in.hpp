#ifndef SDK_STAND_IN_HPP_
#define SDK_STAND_IN_HPP_

// VELTRA_SDK_STAND_IN comes from the build: 1 when the servo SDK found is this project's own
// (its package config sets dynamixel_sdk_STAND_IN), 0 with the maker's. A test that rests on
// what only this project's SDK does begins with this line and is skipped, with its reason,
// against the maker's.

#include <gtest/gtest.h>

#ifndef VELTRA_SDK_STAND_IN
#error "VELTRA_SDK_STAND_IN must be defined by the build"
#endif

#define SKIP_UNLESS_SDK_STAND_IN(reason) \
  do { \
    if (!(VELTRA_SDK_STAND_IN)) { \
      GTEST_SKIP() << "rests on this project's servo SDK, not the maker's: " << (reason); \
    } \
  } while (false)

#endif  // SDK_STAND_IN_HPP_
