// Fill value messages: the old one (type 0x0004: size and value) and the
// newer one (type 0x0005, versions 1 to 3: allocation and fill times, then
// whether a value is defined, then its size and bytes). The value is what
// storage never written reads as.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5FillValueMsg : public H5Object {
 public:
  // The fill value message `message` of either type. Versions of the newer
  // message other than 1 to 3 are Unsupported.
  explicit H5FillValueMsg(const H5HeaderMessage& message);

  // One element's fill value for elements of `elementSize` bytes: the value
  // stored, zeros where the message says the library's default (a size of
  // 0, or no value stored), and nothing where the fill value is undefined:
  // a size of 0xFFFFFFFF, the defined byte 0 of versions 1 and 2, the
  // undefined bit of version 3. A value of another size is Unsupported; one
  // that overruns the message is Damaged.
  std::optional<std::vector<char>> element(uint64_t elementSize) const;

 private:
  std::optional<std::vector<char>> valueAt(uint64_t sizePosition, uint64_t elementSize) const;

  uint16_t type = 0;
  uint64_t size = 0;
};

}  // namespace h5toxds
