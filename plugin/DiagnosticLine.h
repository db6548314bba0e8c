// Diagnostics go to the standard error stream one whole line at a time, in
// one write, so that the lines of calls on many threads never mix.
#pragma once

#include <string>

namespace h5toxds {

// Writes `text` and a newline to the standard error stream in one write
// (repeated only for what a short write leaves), with control characters
// and bytes that are not UTF-8 written as \xNN (see PrintableText.h). Never
// throws.
void writeDiagnosticLine(const std::string& text) noexcept;

}  // namespace h5toxds
