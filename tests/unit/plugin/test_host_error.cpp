/*
 * Builds errors from a code and message pieces, and checks that the code stays apart from the text
 * and that integers, negative or large, join the strings as plain decimal digits with no
 * separators.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/HostError.h"

using namespace h5toxds;

TEST(HostError, MessageIsPiecesInOrderWithIntegersInDecimal) {
  HostError seven(-2, "TAMRIX ERROR: CANNOT OPEN FRAME ", 7);
  EXPECT_EQ(seven.code, -2);
  EXPECT_STREQ(seven.what(), "TAMRIX ERROR: CANNOT OPEN FRAME 7");
  HostError negative(-2, "TAMRIX ERROR: CANNOT OPEN FRAME ", -3);
  EXPECT_STREQ(negative.what(), "TAMRIX ERROR: CANNOT OPEN FRAME -3");
  HostError pair(-4, std::string("TAMRIX ERROR: CANNOT OPEN /entry/data/data FROM "),
                 std::string("m.h5"));
  EXPECT_STREQ(pair.what(), "TAMRIX ERROR: CANNOT OPEN /entry/data/data FROM m.h5");
  EXPECT_EQ(StringConcatenator<int>::text(1234567), "1234567");
}
