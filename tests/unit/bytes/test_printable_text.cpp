// Text from files made safe to print: control characters and bytes that are
// not UTF-8 escaped, valid UTF-8 kept, long names cut after a bounded number
// of characters without splitting an escape or a character.
#include <gtest/gtest.h>

#include <string>

#include "reader/bytes/PrintableText.h"

using namespace h5toxds;

namespace {

TEST(PrintableText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {"series_data_000002.h5", "series_data_000002.h5"},
      {"tab\tkept", "tab\tkept"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"line\nend\r", "line\\x0Aend\\x0D"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"del\x7f", "del\\x7F"},
      {"\xc2\x9b"
       "csi",
       "\\xC2\\x9Bcsi"},  // C1 control U+009B
      {"\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xb7",
       "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xb7"},
      {"\xff\xfe", "\\xFF\\xFE"},                    // never UTF-8
      {"\xc3", "\\xC3"},                             // cut sequence
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x9b", "\\x9B"},                             // lone continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(printable(c.text), c.printed);
    EXPECT_EQ(printable(c.printed), c.printed) << "printing twice changes nothing";
  }
}

TEST(PrintableText, LongNamesAreCutAfterTheirCharacters) {
  const std::string ellipsis = "\xe2\x80\xa6";
  EXPECT_EQ(printableName(std::string(200, 'n')), std::string(200, 'n'));
  EXPECT_EQ(printableName(std::string(9000, 'n')), std::string(200, 'n') + ellipsis);
  // Characters, not bytes, are counted; an escape counts as its four.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(printableName(accents), kept + ellipsis);
  EXPECT_EQ(printableName(std::string(198, 'n') + "\x1b" + "x"), std::string(198, 'n') + ellipsis);
  EXPECT_EQ(printableName("ab\x1b", 6), "ab\\x1B");
}

}  // namespace
