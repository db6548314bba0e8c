// Builds a message from pieces (C strings, strings, ints) by inserting each
// into a fresh text stream, with nothing between them.
#pragma once

#include <sstream>
#include <string>

namespace h5toxds {

template <typename... Pieces>
class StringConcatenator;

template <typename First>
class StringConcatenator<First> {
 public:
  static std::string text(const First& first) {
    std::ostringstream text;
    text << first << std::string();
    return text.str();
  }
};

template <typename First, typename Second, typename... Rest>
class StringConcatenator<First, Second, Rest...> {
 public:
  static std::string text(const First& first, const Second& second, const Rest&... rest) {
    std::ostringstream text;
    text << first << StringConcatenator<Second, Rest...>::text(second, rest...);
    return text.str();
  }
};

}  // namespace h5toxds
