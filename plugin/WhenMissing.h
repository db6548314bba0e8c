// What the plug-in does when something it reads at a fixed place of the
// master file is not there: raise the host's error for that place, or go on
// with a default. This is the one place where "not there" is caught.
//
// The reader raises NotFound (reader/bytes/ReaderError.h) for what is asked
// for and absent. NotFound is a std::out_of_range, and the standard kind is
// what is caught: parts of the reader and the pixel mask's own checks still
// raise a plain std::out_of_range for a place that cannot be read, and those
// must map the same way.
#pragma once

#include <stdexcept>

#include "plugin/H5Error.h"

// Returns what `read` returns; when it finds nothing there, raises the
// H5Error that `error` makes. The error is made only then, so that the hot
// path builds no message.
template <typename Read, typename MakeError>
auto ifMissingRaise(Read read, MakeError error) -> decltype(read()) {
  try {
    return read();
  } catch (const std::out_of_range&) {
    throw error();
  }
}

// Returns what `read` returns; when it finds nothing there, what `fallback`
// returns.
template <typename Read, typename Fallback>
auto ifMissingUse(Read read, Fallback fallback) -> decltype(read()) {
  try {
    return read();
  } catch (const std::out_of_range&) {
    return fallback();
  }
}
