// h5toxds-dump: every dataset of an HDF5 file read through the reader, one
// line each: its shape, its element type in numpy's notation and the CRC-32
// of its elements' bytes in C order and the stored byte order, or why the
// reader refuses it. Lines are tab-separated:
//   PATH  OK  SHAPE  DTYPE  CRC
//   PATH  REFUSED  MESSAGE
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/FailureText.h"
#include "dataset/Dataset.h"
#include "dataset/ExternalLinks.h"
#include "dataset/H5File.h"
#include "reader/bytes/H5Object.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/DatasetWalk.h"
#include "reader/groups/GroupMembers.h"
#include "reader/objects/DatatypeClass.h"
#include "reader/objects/H5DataLayoutMsg.h"
#include "reader/objects/H5FillValueMsg.h"
#include "reader/objects/H5ObjectHeader.h"

using namespace h5toxds;

namespace {

// Bytes of one dataset held in memory at once, at most.
constexpr uint64_t kMaxDatasetBytes = uint64_t{1} << 31;

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: h5toxds-dump FILE [PATH...]\n"
               "\n"
               "Reads every dataset of FILE (found through hard links from the root group), or\n"
               "the datasets at the given paths, through the h5toxds reader and prints one\n"
               "tab-separated line for each:\n"
               "  PATH  OK  SHAPE  DTYPE  CRC\n"
               "      SHAPE the comma-separated dimensions (empty for a scalar), DTYPE the\n"
               "      element type in numpy's notation (<u4, >f8, |u1), CRC the CRC-32 (as\n"
               "      zlib's crc32) in hex of the elements' bytes in C order and the stored\n"
               "      byte order, fill values included where nothing was written;\n"
               "  PATH  REFUSED  MESSAGE\n"
               "      what the reader does not read, with its message.\n"
               "A root group that cannot be read gives the one line \"/  REFUSED  MESSAGE\".\n"
               "Exit status 0 when every dataset read, 1 when any was refused, 2 when FILE\n"
               "cannot be opened.\n"
               "\n"
               "options:\n"
               "  --version    the version number\n"
               "  -h, --help   this text\n");
}

// --- The datatype message: class, size, byte order ------------------------

// Class and version (0), class bit field (1 to 3), element size (4); then the
// properties of fixed-point and floating-point numbers.
constexpr uint64_t kClassAndVersion = 0;
constexpr uint64_t kBitField0 = 1;
constexpr uint64_t kBitField1 = 2;
constexpr uint64_t kElementSize = 4;
constexpr uint64_t kBitOffset = 8;
constexpr uint64_t kBitPrecision = 10;
constexpr uint64_t kExponentLocation = 12;
constexpr uint64_t kExponentSize = 13;
constexpr uint64_t kMantissaLocation = 14;
constexpr uint64_t kMantissaSize = 15;
constexpr uint64_t kExponentBias = 16;

constexpr uint8_t kBigEndian = 0x01;
constexpr uint8_t kSigned = 0x08;
// Floating point: bit 6 with bit 0 selects VAX order; bits 4 and 5 the
// mantissa normalisation, 2 for IEEE's implied leading bit.
constexpr uint8_t kVaxOrder = 0x40;
constexpr uint8_t kNormalisationShift = 4;
constexpr uint8_t kNormalisationMask = 0x03;
constexpr uint8_t kImpliedMsb = 2;

struct IeeeFloat {
  uint32_t size;
  uint8_t signPosition, exponentLocation, exponentSize, mantissaLocation, mantissaSize;
  uint32_t bias;
};
constexpr IeeeFloat kIeeeFloats[] = {
    {2, 15, 10, 5, 0, 10, 15},
    {4, 31, 23, 8, 0, 23, 127},
    {8, 63, 52, 11, 0, 52, 1023},
};

// numpy's dtype.str of the element type, for plain integers and IEEE floats;
// any other type is Unsupported.
std::string numpyType(const H5HeaderMessage& message) {
  const H5Object type = message;
  const uint8_t typeClass = type.read<uint8_t>(kClassAndVersion) & DatatypeClass::kMask;
  const uint8_t bits = type.read<uint8_t>(kBitField0);
  const uint32_t size = type.read<uint32_t>(kElementSize);
  const std::string sizeText = std::to_string(size);
  const char order = size == 1 ? '|' : (bits & kBigEndian) != 0 ? '>' : '<';
  if (typeClass != DatatypeClass::kFixedPoint && typeClass != DatatypeClass::kFloatingPoint) {
    throw Unsupported("datatype class " + std::to_string(typeClass) + " not read");
  }
  const uint16_t bitOffset = type.read<uint16_t>(kBitOffset);
  const uint16_t precision = type.read<uint16_t>(kBitPrecision);
  if (typeClass == DatatypeClass::kFixedPoint) {
    if (size != 1 && size != 2 && size != 4 && size != 8) {
      throw Unsupported("integer of " + sizeText + " bytes not read");
    }
    // Of any precision and bit offset within the element: read as the
    // integer of the element's size, as h5py reads it.
    if (precision == 0 || bitOffset + precision > 8 * size) {
      throw Unsupported("integer of " + std::to_string(precision) + " bits at bit offset " +
                        std::to_string(bitOffset) + " in " + sizeText + " bytes not read");
    }
    return std::string(1, order) + ((bits & kSigned) != 0 ? "i" : "u") + sizeText;
  }
  {
    if ((bits & kVaxOrder) != 0) throw Unsupported("floating-point number in VAX order not read");
    for (const IeeeFloat& ieee : kIeeeFloats) {
      if (ieee.size != size) continue;
      const bool isIeee = ((bits >> kNormalisationShift) & kNormalisationMask) == kImpliedMsb &&
                          type.read<uint8_t>(kBitField1) == ieee.signPosition && bitOffset == 0 &&
                          precision == 8 * size &&
                          type.read<uint8_t>(kExponentLocation) == ieee.exponentLocation &&
                          type.read<uint8_t>(kExponentSize) == ieee.exponentSize &&
                          type.read<uint8_t>(kMantissaLocation) == ieee.mantissaLocation &&
                          type.read<uint8_t>(kMantissaSize) == ieee.mantissaSize &&
                          type.read<uint32_t>(kExponentBias) == ieee.bias;
      if (isIeee) return std::string(1, order) + "f" + sizeText;
    }
    throw Unsupported("floating-point number of " + sizeText +
                      " bytes not in IEEE format not read");
  }
}

// --- Fill value messages ----------------------------------------------------

// Fill value message (type 5), versions 1 and 2: version, allocation time,
// write time, "defined" byte, then the size and the value; version 3:
// version, flags, then the size and the value when flag bit 5 is set. Old
// fill value message (type 4): size and value.
// One element's fill value, from the fill value message, else the old one;
// nothing when the header has neither or the fill value is undefined.
std::optional<std::vector<char>> fillValue(const H5ObjectHeader& header, uint64_t elementSize) {
  std::optional<std::vector<char>> old;
  bool oldSeen = false;
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kFillValue) {
      return H5FillValueMsg(message).element(elementSize);
    }
    if (message.type == MessageType::kFillValueOld && !oldSeen) {
      old = H5FillValueMsg(message).element(elementSize);
      oldSeen = true;
    }
  }
  return old;
}

// --- Reading a whole dataset ------------------------------------------------

uint64_t checkedProduct(const std::vector<uint64_t>& extents, uint64_t factor) {
  uint64_t product = factor;
  for (uint64_t extent : extents) {
    if (extent != 0 && product > kMaxDatasetBytes / extent) {
      throw Unsupported("dataset of more than " + std::to_string(kMaxDatasetBytes) +
                        " bytes not read whole");
    }
    product *= extent;
  }
  return product;
}

void fill(char* out, uint64_t count, const std::vector<char>& element) {
  for (uint64_t i = 0; i < count; ++i)
    std::memcpy(out + i * element.size(), element.data(), element.size());
}

std::string joined(const std::vector<uint64_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

// All elements of `dataset` in C order. Unchunked data are read at once;
// chunked data chunk by chunk over the chunk grid, each chunk's part inside
// the dataset copied to its place (edge chunks reach past the dataset). A
// chunk or contiguous storage never written reads as `fillElement`; without
// one it is refused. A virtual dataset any of whose sources is missing is
// refused.
std::vector<char> readWholeDataset(const Dataset& dataset,
                                   const std::optional<std::vector<char>>& fillElement) {
  const uint64_t elementSize = dataset.dataSize();
  const std::vector<uint64_t> dims = dataset.dim();
  std::vector<char> out(checkedProduct(dims, elementSize));
  auto fillOrRefuse = [&](char* at, uint64_t count, const std::string& what) {
    if (!fillElement) {
      throw Unsupported(what + " never written, and no fill value message or an undefined one");
    }
    fill(at, count, *fillElement);
  };
  if (!dataset.isChunked()) {
    if (dataset.chunkDataSize() != out.size()) {
      throw Damaged("damaged data: the dataset's storage holds " +
                    std::to_string(dataset.chunkDataSize()) + " bytes, its dataspace " +
                    std::to_string(out.size()));
    }
    if (out.empty()) return out;
    try {
      dataset.read(out.data(), out.size(), {});
    } catch (const NotFound&) {
      // A virtual dataset's sources may be missing in part only: filling
      // the whole would read differently from libhdf5, which fills only
      // their part.
      if (dataset.isVirtual()) throw;
      fillOrRefuse(out.data(), out.size() / elementSize, "storage");
    }
    return out;
  }

  const std::vector<uint64_t> chunk = dataset.chunkShape();
  const size_t rank = dims.size();
  if (chunk.size() != rank || rank == 0) {
    throw Damaged("damaged data: chunks of rank " + std::to_string(chunk.size()) +
                  " in a dataset of rank " + std::to_string(rank));
  }
  for (uint64_t extent : chunk) {
    if (extent == 0) throw Damaged("damaged data: chunk of extent 0");
  }
  if (out.empty()) return out;
  // The whole box at once; only where a chunk was never written, chunk by
  // chunk, so that its part can take the fill value.
  try {
    dataset.readRegion(std::vector<uint64_t>(rank, 0), dims, out.data(), out.size());
    return out;
  } catch (const NotFound&) {
  }
  std::vector<uint64_t> grid(rank), position(rank, 0);
  for (size_t d = 0; d < rank; ++d) grid[d] = (dims[d] + chunk[d] - 1) / chunk[d];
  // Element strides of the dataset.
  std::vector<uint64_t> stride(rank, 1);
  for (size_t d = rank - 1; d > 0; --d) stride[d - 1] = stride[d] * dims[d];
  for (;;) {
    std::vector<uint64_t> origin(rank), extent(rank);
    for (size_t d = 0; d < rank; ++d) {
      origin[d] = position[d] * chunk[d];
      extent[d] = std::min(chunk[d], dims[d] - origin[d]);
    }
    // The chunk's part inside the dataset, in C order of that part.
    std::vector<char> buffer(checkedProduct(extent, elementSize));
    bool written = true;
    try {
      dataset.readRegion(origin, extent, buffer.data(), buffer.size());
    } catch (const NotFound&) {
      written = false;
    }
    std::vector<uint64_t> chunkStride(rank, 1);
    for (size_t d = rank - 1; d > 0; --d) chunkStride[d - 1] = chunkStride[d] * extent[d];
    // Row by row along the last dimension, over the chunk's part.
    std::vector<uint64_t> at(rank, 0);
    for (;;) {
      uint64_t source = 0, target = 0;
      for (size_t d = 0; d < rank; ++d) {
        source += at[d] * chunkStride[d];
        target += (origin[d] + at[d]) * stride[d];
      }
      char* row = out.data() + target * elementSize;
      if (written) {
        std::memcpy(row, buffer.data() + source * elementSize, extent[rank - 1] * elementSize);
      } else {
        fillOrRefuse(row, extent[rank - 1], "chunk at " + joined(origin));
      }
      size_t d = rank - 1;
      while (d > 0 && ++at[d - 1] == extent[d - 1]) at[--d] = 0;
      if (d == 0) break;
    }
    size_t d = rank;
    while (d > 0 && ++position[d - 1] == grid[d - 1]) position[--d] = 0;
    if (d == 0) break;
  }
  return out;
}

// --- One line per dataset ---------------------------------------------------

// The object header at `path` and the file holding it, following external
// links as the dataset does. The header reads its bytes through the file's
// image, so the file is kept with it.
struct HeldHeader {
  H5File file;
  H5ObjectHeader header;
};

HeldHeader headerAt(H5File file, const std::string& path) {
  const H5ObjectHeader header = resolveThroughLinks(
      file, path, [](const std::string&) { return Unsupported(tooManyExternalLinks()); },
      [](const std::string&, const std::string&, const std::exception&) {});
  return HeldHeader{file, header};
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

uint32_t crc32Of(const std::vector<char>& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint64_t piece = uint64_t{1} << 30;
  for (uint64_t done = 0; done < bytes.size(); done += piece) {
    const uint64_t n = std::min<uint64_t>(piece, bytes.size() - done);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

// The OK line of the dataset at `path`; the reader's errors pass through.
// `expectedHeader`, when defined, is where the walk found the dataset's
// object header: the dataset opened by its path must lie there.
std::string dumpDataset(const H5File& file, const std::string& path, uint64_t expectedHeader) {
  // Opened without the plug-in's lines: the refusal is the dump's own line.
  const Dataset dataset(file, path);
  const HeldHeader held = headerAt(file, path);
  const H5ObjectHeader& header = held.header;
  if (expectedHeader != kUndefinedAddress && header.offset() != expectedHeader) {
    throw Damaged("path resolves to the object header at " + std::to_string(header.offset()) +
                  ", the walk found it at " + std::to_string(expectedHeader));
  }
  if (!GroupMembers::isDataset(header)) throw NotFound("not a dataset: no data layout message");
  std::string dtype;
  for (int i = 0; i < header.numberOfMessages() && dtype.empty(); ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kDatatype) dtype = numpyType(message);
  }
  if (dtype.empty()) throw NotFound("no datatype message");
  // A null dataspace: no elements, no shape.
  if (dataset.isNull()) return path + "\tOK\tnull\t" + dtype + "\t" + "00000000";
  std::optional<std::vector<char>> fillElement = fillValue(header, dataset.dataSize());
  // The fill value is stored as the file's type holds it, like the data.
  if (fillElement && fillElement->size() == dataset.dataSize()) {
    dataset.integerBits().normalise(fillElement->data(), 1);
  }
  const std::vector<char> data = readWholeDataset(dataset, fillElement);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32Of(data));
  return path + "\tOK\t" + joined(dataset.dim()) + "\t" + dtype + "\t" + crc;
}

// Prints the line of one dataset; false when it was refused.
bool printDataset(const H5File& file, const std::string& path, uint64_t expectedHeader) {
  std::string line;
  bool ok = false;
  try {
    line = dumpDataset(file, path, expectedHeader);
    ok = true;
  } catch (const std::exception& error) {
    line = path + "\tREFUSED\t" + oneLine(tools::failureText(error));
  } catch (...) {
    line = path + "\tREFUSED\tunknown error";
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("h5toxds-dump %s\n", H5TOXDS_VERSION);
      return 0;
    }
  }
  if (args.empty() || (args[0].size() > 1 && args[0][0] == '-')) {
    usage(stderr);
    return 2;
  }
  H5File file;
  std::vector<DatasetWalk::Entry> entries;
  try {
    file = H5File(args[0]);
    if (args.size() > 1) {
      for (size_t i = 1; i < args.size(); ++i) {
        DatasetWalk::Entry entry;
        entry.path = args[i];
        entries.push_back(entry);
      }
    }
  } catch (const UnreadableFile& error) {
    // The file named once, with what is wrong with it.
    std::fprintf(stderr, "h5toxds-dump: %s: %s\n", args[0].c_str(),
                 oneLine(error.reason()).c_str());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "h5toxds-dump: %s: %s\n", args[0].c_str(),
                 oneLine(tools::failureText(error)).c_str());
    return 2;
  }
  if (args.size() == 1) {
    try {
      entries = DatasetWalk(file.bytes()).entries();
    } catch (const std::exception& error) {
      // No dataset can be listed: the root group stands for them all.
      std::printf("/\tREFUSED\t%s\n", oneLine(tools::failureText(error)).c_str());
      return 1;
    }
  }
  bool allRead = true;
  for (const DatasetWalk::Entry& entry : entries) {
    if (!entry.problem.empty()) {
      std::printf("%s\tREFUSED\t%s\n", entry.path.c_str(), oneLine(entry.problem).c_str());
      allRead = false;
      continue;
    }
    allRead = printDataset(file, entry.path, entry.objectHeaderAddress) && allRead;
  }
  return allRead ? 0 : 1;
}
