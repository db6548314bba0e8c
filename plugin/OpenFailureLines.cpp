/*
 * Words a failed dataset open by the exception's dynamic type, either as a complete line to write
 * out or as a reason to embed in another line. Both forms pass names through printableName before
 * joining them.
 */
#include "plugin/OpenFailureLines.h"

#include "dataset/DatasetErrors.h"
#include "plugin/DiagnosticLine.h"
#include "plugin/HostLines.h"
#include "reader/bytes/PrintableText.h"

namespace h5toxds {

std::string openFailureLine(const std::exception& failure) {
  if (const auto* dataFile = dynamic_cast<const DataFileFailure*>(&failure)) {
    return hostline::kDataFile + printableName(dataFile->fileName()) + hostline::kReasonAfter +
           dataFile->trouble();
  }
  if (const auto* unresolved = dynamic_cast<const UnresolvedPath*>(&failure)) {
    // For example, a failure other than a missing name at /entry/data/data puts "/entry/data/data:
    // " before the message.
    const std::string where =
        unresolved->nameMissing() ? "" : printableName(unresolved->path()) + hostline::kReasonAfter;
    return hostline::kPathResolve + where + unresolved->what();
  }
  return "";
}

void sayOpenFailure(const std::exception& failure) noexcept {
  try {
    const std::string line = openFailureLine(failure);
    if (!line.empty()) writeDiagnosticLine(line);
  } catch (...) {
    // Without memory for the line there is nothing to write it with.
  }
}

std::string reasonOf(const std::exception& failure) {
  if (const auto* dataFile = dynamic_cast<const DataFileFailure*>(&failure)) {
    // No "TAMRIX ERROR: " here, since the line that embeds this reason brings its own beginning.
    return hostline::kDataFileNamed + printableName(dataFile->fileName()) + hostline::kReasonAfter +
           dataFile->trouble();
  }
  return failure.what();
}

}  // namespace h5toxds
