#include <gtest/gtest.h>
#include "protocol/protocol.h"
TEST(Placeholder, Builds) { SUCCEED(); }
