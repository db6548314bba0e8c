// The plug-in layer's error: a runtime error whose code becomes the host's
// error flag (HostContract.h).
#pragma once

#include <stdexcept>
#include <string>

#include "plugin/StringConcatenator.h"

namespace h5toxds {

class HostError : public std::runtime_error {
 public:
  template <typename... Pieces>
  HostError(int flag, const Pieces&... pieces)
      : std::runtime_error(StringConcatenator<Pieces...>::text(pieces...)), code(flag) {}

  int code;
};

}  // namespace h5toxds
