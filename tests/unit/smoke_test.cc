/*
 * Pins masterheader at 37068 bytes, so a changed size fails.
 */
#include <gtest/gtest.h>

#include "store/nerith.h"

TEST(records, sizes) { EXPECT_EQ(sizeof(nerith::masterheader), 37068u); }
