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

namespace testdata {

// The message of an error of kind Error raised by `fn`; an error of another
// kind is named as such.
template <typename Error>
std::string errorOfKind(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other error kind: ") + error.what();
  }
  return "no error";
}

}  // namespace testdata
