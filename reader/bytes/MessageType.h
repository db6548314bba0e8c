// The object-header message types the reader knows, by their type numbers.
#pragma once

#include <cstdint>

namespace h5toxds {

namespace MessageType {
constexpr uint16_t kNil = 0x0000;
constexpr uint16_t kDataspace = 0x0001;
constexpr uint16_t kLinkInfo = 0x0002;
constexpr uint16_t kDatatype = 0x0003;
constexpr uint16_t kFillValueOld = 0x0004;
constexpr uint16_t kFillValue = 0x0005;
constexpr uint16_t kLink = 0x0006;
constexpr uint16_t kExternalFiles = 0x0007;
constexpr uint16_t kDataLayout = 0x0008;
constexpr uint16_t kFilterPipeline = 0x000B;
constexpr uint16_t kAttribute = 0x000C;
constexpr uint16_t kSharedMessageTable = 0x000F;
constexpr uint16_t kContinuation = 0x0010;
constexpr uint16_t kSymbolTable = 0x0011;
constexpr uint16_t kModificationTime = 0x0012;
constexpr uint16_t kAttributeInfo = 0x0015;
constexpr uint16_t kFileSpaceInfo = 0x0017;
// Where the metadata cache image lies: the file's object headers are kept
// in it, not at their addresses. The last type whose meaning the reader
// knows, whether it reads it or knows it may pass it by; every type above is
// unknown to it.
constexpr uint16_t kMetadataCacheImage = 0x0018;
}  // namespace MessageType

}  // namespace h5toxds
