// Text taken from a file (link targets, object paths, source file names,
// filter names) made safe to print on a terminal: a name in a damaged or
// hostile file may hold escape sequences that clear the screen or set its
// title, bytes that are not UTF-8, or thousands of characters.
#pragma once

#include <cstddef>
#include <string>

namespace h5toxds {

// Characters of a quoted name kept in a message; a longer one is cut and
// ends in "…".
constexpr size_t kMaxPrintedName = 200;

// `text` with every control character (below 0x20 except tab, 0x7f, and the
// C1 controls U+0080 to U+009F) and every byte that is not part of a valid
// UTF-8 sequence written as \xNN (two upper-case hex digits). Valid UTF-8
// and tabs are kept as they are; the result is valid UTF-8.
std::string printable(const std::string& text);

// printable(name), cut after `maxCharacters` characters (an escape counts as
// its four characters and is never split) and then ending in "…".
std::string printableName(const std::string& name, size_t maxCharacters = kMaxPrintedName);

}  // namespace h5toxds
