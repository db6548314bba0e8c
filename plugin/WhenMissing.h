// What the plug-in does when something it reads at a fixed place of the
// master file is not there: raise the host's error for that place, or go on
// with a default. This is the one place where "not there" is caught.
//
// The reader raises NotFound (reader/bytes/ReaderError.h) for what is asked
// for and absent, at every depth (the pixel mask's own checks included).
// Only the reader's own NotFound is caught: a std::out_of_range of a library
// call is a failure of its own, for the shield, never "not there".
#pragma once

#include "plugin/HostError.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

// Returns what `read` returns; when it finds nothing there, raises the
// HostError that `error` makes. The error is made only then, so that the hot
// path builds no message.
template <typename Read, typename MakeError>
auto ifMissingRaise(Read read, MakeError error) -> decltype(read()) {
  try {
    return read();
  } catch (const NotFound&) {
    throw error();
  }
}

// Returns what `read` returns; when it finds nothing there, what `fallback`
// returns.
template <typename Read, typename Fallback>
auto ifMissingUse(Read read, Fallback fallback) -> decltype(read()) {
  try {
    return read();
  } catch (const NotFound&) {
    return fallback();
  }
}

}  // namespace h5toxds
