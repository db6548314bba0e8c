/*
 * Builds the text by which messages refer to a filter, from a fixed table searched in order. The
 * table serves messages only: an entry in it does not mean that makeChunkFilter has a decoder for
 * the id.
 */
#include "dataset/filters/FilterId.h"

#include "reader/bytes/PrintableText.h"

namespace h5toxds {

namespace {

struct Entry {
  uint16_t id;
  const char* name;
};

constexpr Entry kNames[] = {
    {FilterId::kDeflate, "deflate"},
    {FilterId::kShuffle, "shuffle"},
    {FilterId::kFletcher32, "fletcher32"},
    {FilterId::kSzip, "szip"},
    {FilterId::kNbit, "nbit"},
    {FilterId::kScaleOffset, "scaleoffset"},
    {FilterId::kBzip2, "bzip2"},
    {FilterId::kLzf, "lzf"},
    {FilterId::kBlosc, "blosc"},
    {FilterId::kLz4, "lz4"},
    {FilterId::kBitshuffle, "bitshuffle"},
    {FilterId::kZfp, "zfp"},
    {FilterId::kZstd, "zstd"},
    {FilterId::kBlosc2, "blosc2"},
};

}  // namespace

const char* filterName(uint16_t id) {
  for (const Entry& entry : kNames) {
    if (entry.id == id) return entry.name;
  }
  return nullptr;
}

std::string filterLabel(uint16_t id, const std::string& storedName) {
  std::string label = "filter " + std::to_string(id);
  const char* name = filterName(id);
  // The table's name wins over the stored one, which is used only for ids outside the table and
  // goes through printableName because it comes from the file.
  if (name) return label + " (" + name + ")";
  if (!storedName.empty()) return label + " (" + printableName(storedName) + ")";
  return label;
}

}  // namespace h5toxds
