// What a call raised, as text: the message of a runtime error, or
// "out_of_range: " and the message of an out-of-range error.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace testdata {

inline std::string errorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::out_of_range& error) {
    return std::string("out_of_range: ") + error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace testdata
