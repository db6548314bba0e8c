/*
 * Decodes an HDF5 filter pipeline message into a list of filters while the object is built, so the
 * accessors by index only look up finished entries. Both constructors end in parse(), which checks
 * the version and the filter count, then picks the parser for that version. The parsers walk the
 * descriptions with a position relative to the message's start, and need() checks that position
 * against the message's size as lengths become known. version() and nFilters() read the message's
 * bytes again on each call.
 */
#include "reader/objects/H5FilterMsg.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 0;
constexpr uint64_t kNumberOfFilters = 1;
constexpr uint64_t kV1Descriptions = 8;
constexpr uint64_t kV2Descriptions = 2;

// Version-1 description, and version-2 description of ids from 256 on.
constexpr uint64_t kId = 0;
constexpr uint64_t kNameLength = 2;
constexpr uint64_t kNumberOfValues = 6;
constexpr uint64_t kName = 8;
// Version-2 description of ids below 256: no name length.
constexpr uint64_t kShortNumberOfValues = 4;
constexpr uint64_t kShortValues = 6;
constexpr uint16_t kFirstNamedId = 256;

constexpr uint64_t kValueSize = 4;
// A pipeline holds at most 32 filters.
constexpr uint64_t kMaxFilters = 32;

const char* reservedFilterName(uint16_t id) {
  static const char* const kNames[] = {"N/A",  "deflate", "shuffle",    "fletcher32",
                                       "szip", "nbit",    "scaleoffset"};
  // Ids 7 to 255 have no entry in the table, and the test keeps them from indexing past it.
  return id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[id] : "undefined";
}

}  // namespace

H5FilterMsg::H5FilterMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "filter pipeline message") {
  parse();
}

// The size must be set before parse() runs, because need() compares against it.
H5FilterMsg::H5FilterMsg(const H5Object& view, uint64_t messageSize)
    : H5Object(view), bodySize(messageSize) {
  setStructureName("filter pipeline message");
  parse();
}

uint8_t H5FilterMsg::version() const {
  return read<uint8_t>(kVersion);
}
uint8_t H5FilterMsg::nFilters() const {
  return read<uint8_t>(kNumberOfFilters);
}

// `end` is exclusive and counted from the message's start, so a description ending exactly at
// bodySize passes.
void H5FilterMsg::need(uint64_t end) const {
  if (end > bodySize) {
    throw Damaged(damagedAt("filter pipeline message", offset()) + " needs " + std::to_string(end) +
                  " bytes but holds " + std::to_string(bodySize));
  }
}

void H5FilterMsg::parse() {
  uint8_t v = version();
  if (v != 1 && v != 2) {
    throw Unsupported("Filter Pipeline Message version " + std::to_string(v) + " not supported.");
  }
  if (nFilters() > kMaxFilters) {
    throw Damaged(damagedAt("filter pipeline message", offset()) + " lists " +
                  std::to_string(nFilters()) + " filters");
  }
  if (v == 1) {
    parseV1();
  } else {
    parseV2();
  }
}

void H5FilterMsg::parseV1() {
  uint64_t q = kV1Descriptions;
  for (unsigned n = 0; n < nFilters(); ++n) {
    need(q + kName);
    FilterDescription filter;
    filter.id = read<uint16_t>(q + kId);
    uint64_t nameLength = read<uint16_t>(q + kNameLength);
    uint64_t values = read<uint16_t>(q + kNumberOfValues);
    uint64_t valuesAt = q + kName + nameLength;
    // Name length and value count are 16-bit fields widened to 64 bits, so this sum cannot wrap
    // around and slip under the bound.
    need(valuesAt + kValueSize * values);
    if (nameLength > 0) {
      std::string stored = readString(q + kName, nameLength);
      // The stored length may include NUL padding, so the name ends at the first NUL; without one,
      // find() gives npos and the whole string is kept.
      filter.name = stored.substr(0, stored.find('\0'));
    }
    for (uint64_t i = 0; i < values; ++i) {
      filter.clientData.push_back(read<uint32_t>(valuesAt + kValueSize * i));
    }
    filters.push_back(std::move(filter));
    // An odd number of values is followed by 4 bytes of padding. With an 8-byte name and 3 values
    // the next description starts at q + 8 + 8 + 12 + 4 = q + 32.
    q = valuesAt + kValueSize * values + ((values % 2) ? kValueSize : 0);
  }
}

void H5FilterMsg::parseV2() {
  uint64_t q = kV2Descriptions;
  for (unsigned n = 0; n < nFilters(); ++n) {
    // Until the id is known only the 6 bytes of the short form may be demanded; the long form asks
    // for its 8 below.
    need(q + kShortValues);
    FilterDescription filter;
    filter.id = read<uint16_t>(q + kId);
    uint64_t values;
    uint64_t valuesAt;
    if (filter.id < kFirstNamedId) {
      values = read<uint16_t>(q + kShortNumberOfValues);
      valuesAt = q + kShortValues;
      filter.name = reservedFilterName(filter.id);
    } else {
      need(q + kName);
      uint64_t nameLength = read<uint16_t>(q + kNameLength);
      values = read<uint16_t>(q + kNumberOfValues);
      valuesAt = q + kName + nameLength;
      need(valuesAt);
      if (nameLength > 0) {
        filter.name = readString(q + kName, nameLength);
        if (filter.name.back() == '\0') filter.name.pop_back();
      }
    }
    need(valuesAt + kValueSize * values);
    for (uint64_t i = 0; i < values; ++i) {
      filter.clientData.push_back(read<uint32_t>(valuesAt + kValueSize * i));
    }
    filters.push_back(std::move(filter));
    // Version 2 has no padding: a short description with one value takes 6 + 4 = 10 bytes.
    q = valuesAt + kValueSize * values;
  }
}

const FilterDescription& H5FilterMsg::entry(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= filters.size()) throw NotFound("vector");
  return filters[static_cast<size_t>(i)];
}

uint16_t H5FilterMsg::filterId(int i) const {
  return entry(i).id;
}
std::string H5FilterMsg::filterName(int i) const {
  return entry(i).name;
}
std::vector<uint32_t> H5FilterMsg::clientData(int i) const {
  return entry(i).clientData;
}

}  // namespace h5toxds
