/*
 * Reads source names as patterns in which "%" starts a two-character specifier. All three public
 * functions rely on expanded(), so they refuse the same specifiers; they differ in the block
 * number they pass and in what they make of the count of "%b".
 */
#include "reader/objects/SourceNamePattern.h"

#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Expands `name`, and counts its "%b" in `blocks`.
std::string expanded(const std::string& name, uint64_t block, uint64_t& blocks) {
  std::string text;
  blocks = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      text += name[i];
      continue;
    }
    // A "%" at the very end gives the zero character, which ends in the refusal below.
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    if (next == 'b') {
      text += std::to_string(block);
      ++blocks;
    } else if (next == '%') {
      text += '%';
    } else {
      throw Unsupported("VDS source name \"" + printableName(name) +
                        "\": printf-style specifier \"%" +
                        (next == '\0' ? std::string() : std::string(1, next)) +
                        "\" not supported (only %b and %%)");
    }
    // Steps over the specifier's second character, so "%%b" gives the text "%b" and counts no
    // block number.
    ++i;
  }
  return text;
}

}  // namespace

bool hasBlockNumber(const std::string& name) {
  uint64_t blocks = 0;
  // Only the count matters here, so the text is dropped and 0 serves as the number.
  expanded(name, 0, blocks);
  return blocks > 0;
}

std::string expandBlockNumber(const std::string& name, uint64_t block) {
  uint64_t blocks = 0;
  return expanded(name, block, blocks);
}

std::string literalSourceName(const std::string& name) {
  if (name.find('%') == std::string::npos) return name;
  uint64_t blocks = 0;
  std::string text = expanded(name, 0, blocks);
  if (blocks > 0) {
    throw Unsupported("VDS source name \"" + printableName(name) +
                      "\": block number %b in a mapping without an unlimited virtual selection "
                      "over a limited source");
  }
  return text;
}

}  // namespace h5toxds
