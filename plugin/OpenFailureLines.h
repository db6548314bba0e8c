// The plug-in's words for a dataset that could not be opened (the failures of
// dataset/DatasetErrors.h): the line that says why, written before the
// plug-in's own line for the call, and the failure's reason where another
// line gives it in a slot.
#pragma once

#include <exception>
#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

// The line for `failure`: kDataFile + the file's name + kReasonAfter + its
// trouble for a DataFileFailure; kPathResolve + the message (after the path
// and kReasonAfter where a failure other than a missing name met the path)
// for an UnresolvedPath; empty for any other failure.
std::string openFailureLine(const std::exception& failure);

// Writes openFailureLine(failure) where there is one. Never throws.
void sayOpenFailure(const std::exception& failure) noexcept;

// `failure`'s reason as the plug-in's lines give it: a data file's as
// kDataFileNamed + name + kReasonAfter + trouble, any other failure's message.
std::string reasonOf(const std::exception& failure);

// Returns what `read` returns; a NotFound it raises (every failure to open a
// dataset is one) is said by sayOpenFailure, then raised as it is. Each
// failure is said by the one `aloud` around the opens and reads that met it.
template <typename Read>
auto aloud(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const NotFound& failure) {
    sayOpenFailure(failure);
    throw;
  }
}

}  // namespace h5toxds
