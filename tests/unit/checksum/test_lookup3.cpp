#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/checksum/Lookup3.h"

using namespace h5toxds;

TEST(Lookup3, KnownValues) {
  struct Case {
    std::string text;
    uint32_t initval;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0xdeadbeef},
      {"", 0xdeadbeef, 0xbd5b7dde},
      {"Four score and seven years ago", 0, 0x17770551},
      {"Four score and seven years ago", 1, 0xcd628161},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup3Hash(c.text, c.initval), c.hash) << '"' << c.text << '"';
    EXPECT_EQ(lookup3Hash(c.text.data(), c.text.size(), c.initval), c.hash);
  }
}

TEST(Lookup3, EveryTailLengthAndAlignmentGiveTheSameHashAsAnAlignedCopy) {
  // Lengths 0 to 30 cover each tail of 1 to 12 bytes after 0, 1 and 2 full
  // blocks; the same bytes at an odd address must hash alike.
  const std::string text = "Four score and seven years ago";
  std::vector<char> shifted(text.size() + 1);
  for (size_t length = 0; length <= text.size(); ++length) {
    std::copy(text.begin(), text.begin() + length, shifted.begin() + 1);
    EXPECT_EQ(lookup3Hash(shifted.data() + 1, length, 0), lookup3Hash(text.substr(0, length), 0))
        << length;
  }
  // A change in the last byte of any tail changes the hash.
  for (size_t length = 1; length <= text.size(); ++length) {
    std::string changed = text.substr(0, length);
    changed.back() ^= 1;
    EXPECT_NE(lookup3Hash(changed, 0), lookup3Hash(text.substr(0, length), 0)) << length;
  }
}
