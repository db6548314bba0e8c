/*
 * Looks up objects in an HDF5 master file by path and decodes their values into numbers or texts.
 * Each query resolves its path afresh through object(), which also yields the file that really
 * holds the object, and dataset() and attribute() hand the stored bytes to StoredValue::decode.
 * The typed getters are thin layers over those two that check the kind of value and pick from it.
 * Absence travels up as an empty optional, whereas a value of the wrong kind or size is raised as
 * Unsupported.
 */
#include "inp/MasterFile.h"

#include <vector>

#include "dataset/Dataset.h"
#include "dataset/ExternalLinks.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/GroupMembers.h"
#include "reader/objects/ObjectAttributes.h"

namespace h5toxds {

namespace {

// Bytes of one dataset value read, at most: header values are small.
constexpr uint64_t kMaxValueBytes = uint64_t{1} << 28;

// Gives the first message of the type, in header order; later ones of the same type are not looked
// at.
std::optional<H5HeaderMessage> messageOf(const H5ObjectHeader& header, uint16_t type) {
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    if (message.type == type) return message;
  }
  return std::nullopt;
}

// Absence is passed on as absence, but a text is raised as an error, so a caller's default cannot
// silently replace a value that is present in the wrong form.
std::optional<std::vector<double>> numbersOf(const std::optional<StoredValue>& value) {
  if (!value) return std::nullopt;
  if (value->isText) throw Unsupported("a text where a number was expected");
  return value->numbers;
}

// A text value with no elements gives an empty string, which callers can tell from a missing one;
// of several texts only the first is returned.
std::optional<std::string> textOf(const std::optional<StoredValue>& value) {
  if (!value) return std::nullopt;
  if (!value->isText) throw Unsupported("a number where a text was expected");
  if (value->texts.empty()) return std::string();
  return value->texts.front();
}

}  // namespace

MasterFile::MasterFile(const std::string& fileName) : file(fileName) {}

// Works on a copy of the file handle, since the object may lie behind an external link and `file`
// must stay on the master for the next lookup. Only NotFound becomes "nothing"; other errors, such
// as too many external links, go on to the caller.
std::optional<MasterFile::Held> MasterFile::object(const std::string& path) const {
  try {
    H5File holding = file;
    const H5ObjectHeader header = resolveThroughLinks(
        holding, path, [](const std::string&) { return Unsupported(tooManyExternalLinks()); },
        [](const std::string&, const std::string&, const std::exception&) {});
    return Held{holding, header};
  } catch (const NotFound&) {
    return std::nullopt;
  }
}

bool MasterFile::exists(const std::string& path) const {
  return object(path).has_value();
}

bool MasterFile::isGroup(const std::string& path) const {
  const std::optional<Held> held = object(path);
  return held && GroupMembers::isGroup(held->header);
}

// A missing path and a dataset both give an empty list, so callers can loop over the result
// without a check.
std::vector<std::string> MasterFile::members(const std::string& path) const {
  std::vector<std::string> names;
  const std::optional<Held> held = object(path);
  if (!held || !GroupMembers::isGroup(held->header)) return names;
  for (const GroupMember& member : GroupMembers::list(held->header)) names.push_back(member.name);
  return names;
}

std::optional<std::vector<uint64_t>> MasterFile::shape(const std::string& path) const {
  if (!exists(path)) return std::nullopt;
  return Dataset(file, path).dim();
}

std::optional<StoredValue> MasterFile::dataset(const std::string& path) const {
  const std::optional<Held> held = object(path);
  if (!held) return std::nullopt;
  const std::optional<H5HeaderMessage> type = messageOf(held->header, MessageType::kDatatype);
  const std::optional<H5HeaderMessage> space = messageOf(held->header, MessageType::kDataspace);
  if (!type || !space) return std::nullopt;  // a group
  const uint64_t elements = StoredValue::elementsOf(*space, space->size);
  const Dataset data(file, path);
  const uint64_t bytes = elements * data.dataSize();
  // The division catches a product that wrapped round: 2^61 elements of 8 bytes multiply to 0 in
  // 64 bits, and 0 / 8 is not 2^61. Without wrapping, 8-byte elements are accepted up to 33554432
  // of them. This must stay ahead of the buffer's allocation.
  if (data.dataSize() != 0 && (bytes / data.dataSize() != elements || bytes > kMaxValueBytes)) {
    throw Unsupported("a value of " + std::to_string(elements) + " elements is not read");
  }
  std::vector<char> buffer(bytes);
  if (bytes > 0) {
    if (data.isChunked() || data.isVirtual()) {
      // The region starts at zero in each dimension and spans them all, so it is the whole
      // dataset.
      data.readRegion(std::vector<uint64_t>(data.dim().size(), 0), data.dim(), buffer.data(),
                      bytes);
    } else {
      data.read(buffer.data(), bytes, {});
    }
  }
  // This object only points into `buffer`, which therefore has to live until decode has returned.
  const H5Object value(H5Bytes{buffer.data(), bytes, nullptr}, 0, "dataset value");
  // The bytes come from the holding file, not from `file`: HDF5 keeps variable-length text in a
  // heap of the file that stores the dataset, and its references mean nothing in another.
  return StoredValue::decode(*type, elements, value, bytes, held->file.bytes());
}

std::optional<StoredValue> MasterFile::attribute(const std::string& path,
                                                 const std::string& name) const {
  const std::optional<Held> held = object(path);
  if (!held) return std::nullopt;
  const std::optional<H5AttributeMsg> found = ObjectAttributes::find(held->header, name);
  // A missing object and a missing attribute look the same to the caller, which lets a units
  // lookup fall back on its assumed unit in both cases.
  if (!found) return std::nullopt;
  const H5HeaderMessage space = found->dataspaceMessage();
  const uint64_t elements = StoredValue::elementsOf(space, space.size);
  return StoredValue::decode(found->datatypeMessage(), elements, found->valueBytes(),
                             found->valueSize(), held->file.bytes());
}

std::optional<double> MasterFile::number(const std::string& path) const {
  const std::optional<std::vector<double>> all = numbers(path);
  // A dataset without elements counts as absent here, while numbers() returns it as an empty
  // vector. With many values the first one stands for all, as for an angle stored per frame.
  if (!all || all->empty()) return std::nullopt;
  return all->front();
}

std::optional<std::vector<double>> MasterFile::numbers(const std::string& path) const {
  return numbersOf(dataset(path));
}

std::optional<std::string> MasterFile::text(const std::string& path) const {
  return textOf(dataset(path));
}

std::optional<std::string> MasterFile::attributeText(const std::string& path,
                                                     const std::string& name) const {
  return textOf(attribute(path, name));
}

std::optional<std::vector<double>> MasterFile::attributeNumbers(const std::string& path,
                                                                const std::string& name) const {
  return numbersOf(attribute(path, name));
}

}  // namespace h5toxds
