// What a call raised, as text: the message of a runtime error, or
// "not found: " and the message of the reader's NotFound, or
// "out_of_range: " and the message of a standard out-of-range error.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "reader/bytes/ReaderError.h"

namespace testdata {

inline std::string errorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const h5toxds::NotFound& error) {
    return std::string("not found: ") + error.what();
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

namespace testdata {

// `part` when `fn` raises an error of kind Error whose message contains it;
// otherwise what errorOfKind tells of the call, so that a failed comparison
// with `part` shows what was raised instead.
template <typename Error>
std::string errorOfKindContaining(const std::function<void()>& fn, const std::string& part) {
  std::string text = errorOfKind<Error>(fn);
  const bool ofKind = text != "no error" && text.rfind("other error kind: ", 0) != 0;
  return ofKind && text.find(part) != std::string::npos ? part : text;
}

}  // namespace testdata
