#include <gtest/gtest.h>
#include "veltra_web/protocol.hpp"
TEST(Protocol, Placeholder) {EXPECT_TRUE(veltra_web::parseClientMessage("{}").error.size());}
