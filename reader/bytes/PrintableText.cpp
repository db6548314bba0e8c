#include "reader/bytes/PrintableText.h"

#include <cstdint>

namespace h5toxds {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Bytes of the valid UTF-8 sequence that begins at `at`, 0 where none does.
size_t sequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool isControl(const std::string& text, size_t at, size_t length) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  if (length == 1) return (lead < 0x20 && lead != '\t') || lead == 0x7F;
  // U+0080 to U+009F: C2 80 to C2 9F.
  return length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F;
}

void appendEscape(std::string& out, uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// Appends the printable form of `text` to `out`, up to `limit` characters;
// returns whether all of it fit.
bool appendPrintable(const std::string& text, size_t limit, std::string& out) {
  size_t characters = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequenceLength(text, at);
    if (length == 0 || isControl(text, at, length)) {
      const size_t escaped = length == 0 ? 1 : length;
      if (characters + 4 * escaped > limit) return false;
      for (size_t i = 0; i < escaped; ++i) appendEscape(out, static_cast<uint8_t>(text[at + i]));
      characters += 4 * escaped;
      at += escaped;
      continue;
    }
    if (characters + 1 > limit) return false;
    out.append(text, at, length);
    ++characters;
    at += length;
  }
  return true;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  appendPrintable(text, text.size() * 4, out);
  return out;
}

std::string printableName(const std::string& name, size_t maxCharacters) {
  std::string out;
  if (!appendPrintable(name, maxCharacters, out)) out += kEllipsis;
  return out;
}

}  // namespace h5toxds
