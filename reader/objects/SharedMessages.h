// Messages kept once for many objects. A message flagged shared holds, in
// place of its body, where the message lies: in the object header of a
// committed object (a named datatype), or as an object of the fractal heap
// that the file's shared-message table names for its type. Encodings of
// versions 1 and 2 give a header address; version 3 gives a heap ID (type 1)
// or a header address (type 2).
#pragma once

#include <cstdint>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

namespace SharedMessages {

// Object headers opened one from the other to reach a shared message, at
// most; beyond, the messages are taken to lead round in a cycle.
constexpr int kMaxDepth = 4;

// Whether messages of `type` may be kept shared: dataspace, datatype, both
// fill value messages, filter pipeline and attribute.
bool isShareable(uint16_t type);

// The message that `stored`, a message of an object header flagged shared,
// refers to: its type, the body and size of the message where it lies, and
// its flags there. `depth` is the header's own (see H5ObjectHeader).
// Encodings of other versions or types are Unsupported; what they point to
// that is not there is Damaged.
H5HeaderMessage resolve(const H5HeaderMessage& stored, int depth);

// The same for a shared-message encoding of `size` bytes at `encoding` that
// stands for a message of `type` inside another message (an attribute's
// datatype or dataspace).
H5HeaderMessage resolveEncoding(const H5Object& encoding, uint64_t size, uint16_t type, int depth);

// The message of `type` kept in the shared-message heap under the heap ID
// at `id` (8 bytes: a managed or a tiny heap object).
H5HeaderMessage fromHeap(const H5Object& id, uint16_t type, int depth);

}  // namespace SharedMessages

}  // namespace h5toxds
