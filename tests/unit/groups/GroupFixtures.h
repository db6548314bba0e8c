// Small hand-made files for the group structures: each fixture is a byte
// buffer that grows by appending structures and is read as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/checksum/Lookup3.h"

using namespace h5toxds;

namespace groupfixtures {

class Bytes {
 public:
  uint64_t size() const { return data.size(); }
  H5Bytes fileBytes() const { return H5Bytes{data.data(), data.size()}; }

  // Appends `n` zero bytes and returns the position of the first.
  uint64_t reserve(uint64_t n) {
    uint64_t at = data.size();
    data.append(n, '\0');
    return at;
  }
  uint64_t append(const std::string& bytes) {
    uint64_t at = data.size();
    data += bytes;
    return at;
  }
  void put(uint64_t pos, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) data.at(pos + i) = static_cast<char>(value >> (8 * i));
  }
  void putString(uint64_t pos, const std::string& s) { data.replace(pos, s.size(), s); }
  std::string bytesAt(uint64_t pos, uint64_t n) const { return data.substr(pos, n); }
  // Writes the lookup3 checksum of the `covered` bytes at `pos` behind them,
  // as the newer metadata structures carry it.
  void seal(uint64_t pos, uint64_t covered) {
    put(pos + covered, lookup3Hash(data.data() + pos, covered, 0), 4);
  }

 private:
  std::string data;
};

// Little-endian integer of `width` bytes as a string.
inline std::string le(uint64_t value, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>(value >> (8 * i));
  return s;
}

inline std::string zeros(size_t n) {
  return std::string(n, '\0');
}

// Link message bodies with a stored link type and a 1-byte name length.
inline std::string hardLink(const std::string& name, uint64_t address) {
  return std::string("\x01\x08\x00", 3) + le(name.size(), 1) + name + le(address, 8);
}
inline std::string softLink(const std::string& name, const std::string& target) {
  return std::string("\x01\x08\x01", 3) + le(name.size(), 1) + name + le(target.size(), 2) + target;
}
inline std::string externalLink(const std::string& name, const std::string& file,
                                const std::string& path) {
  std::string value = std::string(1, '\0') + file + '\0' + path + '\0';
  return std::string("\x01\x08\x40", 3) + le(name.size(), 1) + name + le(value.size(), 2) + value;
}
inline std::string typedLink(const std::string& name, uint8_t type) {
  return std::string("\x01\x08", 2) + static_cast<char>(type) + le(name.size(), 1) + name +
         zeros(8);
}

// A version-1 object header holding `messages` (type, body); bodies are
// padded to a multiple of 8 bytes. Returns the header's position.
inline uint64_t objectHeaderV1(Bytes& file,
                               const std::vector<std::pair<uint16_t, std::string>>& messages) {
  std::string body;
  for (const auto& message : messages) {
    std::string padded = message.second;
    padded.append((8 - padded.size() % 8) % 8, '\0');
    body += le(message.first, 2) + le(padded.size(), 2) + zeros(4) + padded;
  }
  std::string prefix = std::string("\x01\x00", 2) + le(messages.size(), 2) + le(1, 4) +
                       le(body.size(), 4) + zeros(4);
  return file.append(prefix + body);
}

// A version-2 object header ("OHDR", 4-byte chunk-0 size) holding
// `messages` (type, body), sealed with its checksum.
inline uint64_t objectHeaderV2(Bytes& file,
                               const std::vector<std::pair<uint16_t, std::string>>& messages) {
  std::string body;
  for (const auto& message : messages) {
    body += le(message.first, 1) + le(message.second.size(), 2) + zeros(1) + message.second;
  }
  const std::string chunk = std::string("OHDR\x02\x02", 6) + le(body.size(), 4) + body;
  const uint64_t at = file.append(chunk + zeros(4));
  file.seal(at, chunk.size());
  return at;
}

// A group header without members: one NIL message.
inline uint64_t emptyGroupHeader(Bytes& file) {
  return objectHeaderV1(file, {{0, zeros(8)}});
}

// Superblock of version 2 or 3 (48 bytes) at the start of `file`; the root
// address is filled in later with setRootAddress, which seals it with its
// checksum (sealSuperblockV2 again after any other change).
inline void superblockV2(Bytes& file, uint8_t version, uint8_t flags) {
  file.reserve(48);
  file.putString(0, "\x89HDF\r\n\x1a\n");
  file.put(8, version, 1);
  file.put(9, 8, 1);
  file.put(10, 8, 1);
  file.put(11, flags, 1);
  file.put(20, 0xFFFFFFFFFFFFFFFFull, 8);
}
inline void sealSuperblockV2(Bytes& file) {
  file.seal(0, 44);
}
inline void setRootAddress(Bytes& file, uint64_t address) {
  file.put(36, address, 8);
  sealSuperblockV2(file);
}

// Symbol table entry bytes (40).
inline std::string entry(uint64_t nameOffset, uint64_t header, uint32_t cacheType,
                         uint64_t scratch0 = 0, uint64_t scratch8 = 0) {
  return le(nameOffset, 8) + le(header, 8) + le(cacheType, 4) + zeros(4) + le(scratch0, 8) +
         le(scratch8, 8);
}

// Local heap whose data segment holds `strings`, each ended by a zero byte
// (a leading empty string as libhdf5 writes it). Returns the heap position
// and each string's offset.
inline std::pair<uint64_t, std::vector<uint64_t>> localHeap(
    Bytes& file, const std::vector<std::string>& strings) {
  std::string segment(8, '\0');
  std::vector<uint64_t> offsets;
  for (const auto& s : strings) {
    offsets.push_back(segment.size());
    segment += s + '\0';
  }
  uint64_t heap = file.reserve(32);
  uint64_t data = file.append(segment);
  file.putString(heap, "HEAP");
  file.put(heap + 8, segment.size(), 8);
  file.put(heap + 16, 0xFFFFFFFFFFFFFFFFull, 8);
  file.put(heap + 24, data, 8);
  return {heap, offsets};
}

// Version-1 B-tree node of the group variant with `children` and keys
// `keys` (entries + 1 of them, key 0 first).
inline uint64_t bTreeNode(Bytes& file, uint8_t level, const std::vector<uint64_t>& keys,
                          const std::vector<uint64_t>& children) {
  std::string node = std::string("TREE") + '\0' + static_cast<char>(level) +
                     le(children.size(), 2) + le(0xFFFFFFFFFFFFFFFFull, 8) +
                     le(0xFFFFFFFFFFFFFFFFull, 8);
  for (size_t k = 0; k < children.size(); ++k) node += le(keys.at(k), 8) + le(children[k], 8);
  node += le(keys.at(children.size()), 8);
  return file.append(node);
}

// Symbol table node holding `entries`.
inline uint64_t symbolTableNode(Bytes& file, const std::vector<std::string>& entries) {
  std::string node = std::string("SNOD\x01\x00", 6) + le(entries.size(), 2);
  for (const auto& e : entries) node += e;
  return file.append(node);
}

}  // namespace groupfixtures
