// The N-bit filter's client data and packed stream: libhdf5's own chunks
// are compared with h5py in the type files (type_files.py); here the cases
// libhdf5 does not write, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "dataset/filters/NbitFilter.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

// Atomic client data: count, stored-as-is flag, elements, class 1, size,
// order, precision, offset.
std::vector<uint32_t> atomic(uint32_t elements, uint32_t size, uint32_t order, uint32_t precision,
                             uint32_t offset) {
  // The leading 8 counts itself along with the seven values after it; the constructor refuses a
  // list whose length differs from it. The 0 after it marks the elements as packed.
  return {8, 0, elements, 1, size, order, precision, offset};
}

}  // namespace

TEST(NbitFilter, PackedBitsArePlacedAtTheirOffsetInTheElementsByteOrder) {
  // Three 5-bit values 0b10110, 0b00001, 0b11111 packed most significant bit
  // first: 10110000 01111110 (the last bit padding).
  const std::string packed("\xb0\x7e", 2);
  struct Case {
    uint32_t size, order, offset;
    std::string expected;
  };
  // Each value is shifted left by the offset and then laid out in the element's order: 0b10110 at
  // offset 7 is 0x0B00, so order 0 gives the bytes 00 0b and order 1 gives 0b 00.
  const Case cases[] = {
      {1, 0, 0, std::string("\x16\x01\x1f", 3)},
      {1, 0, 3, std::string("\xb0\x08\xf8", 3)},
      {2, 0, 7, std::string("\x00\x0b\x80\x00\x80\x0f", 6)},
      {2, 1, 7, std::string("\x0b\x00\x00\x80\x0f\x80", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " offset " + std::to_string(c.offset));
    NbitFilter filter(atomic(3, c.size, c.order, 5, c.offset));
    // The 0x55 filling shows that decoding clears the bits around each value: one left untouched
    // would fail the comparison. The length, elements times size, is also the capacity passed to
    // the decoder.
    std::string out(c.expected.size(), '\x55');
    ASSERT_EQ(filter.decode(packed.data(), packed.size(), &out[0], out.size()), out.size());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(NbitFilter, ChunksStoredAsTheyAreAreCopied) {
  // With the flag at 1 the bytes keep their order. Unpacked most significant bit first, the 16
  // bits 01 02 would come out as 02 01 in order 0.
  NbitFilter filter({8, 1, 2, 1, 2, 0, 16, 0});
  const std::string stored("\x01\x02\x03\x04", 4);
  std::string out(4, '\0');
  EXPECT_EQ(filter.decode(stored.data(), stored.size(), &out[0], out.size()), 4u);
  EXPECT_EQ(out, stored);
}

TEST(NbitFilter, OtherClassesAndContradictionsAreRefused) {
  struct Case {
    std::vector<uint32_t> clientData;
    std::string error;
  };
  // Lists meant for a later check pass the count check, their first value being their length. 12
  // bits at offset 5 would end at bit 17 of a 16-bit element.
  const Case cases[] = {
      {{9, 0, 4, 3, 6, 2, 0, 1, 2}, "filter 5 (nbit) over a compound type not supported"},
      {{7, 0, 4, 2, 8, 2, 4}, "filter 5 (nbit) over an array type not supported"},
      {{4, 0, 4, 7}, "filter 5 (nbit) over a type of class 7 not supported"},
      {atomic(4, 16, 0, 100, 0), "filter 5 (nbit) over elements of 16 bytes not supported"},
      {{}, "damaged: N-bit filter: 0 values in the client data"},
      {{5, 0, 4, 1, 2, 0, 12, 0},
       "damaged: N-bit filter: 8 values, the first saying 5 in the client data"},
      {atomic(4, 2, 0, 12, 5),
       "damaged: N-bit filter: 12 bits at bit offset 5 in 2 bytes in the client data"},
      {atomic(4, 2, 0, 0, 0),
       "damaged: N-bit filter: 0 bits at bit offset 0 in 2 bytes in the client data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string text;
    try {
      NbitFilter filter(c.clientData);
      text = "no error";
    } catch (const Damaged& error) {
      // The prefix keeps the two error kinds apart, so a case fails if the right text arrives with
      // the wrong kind.
      text = std::string("damaged: ") + error.what();
    } catch (const Unsupported& error) {
      text = error.what();
    }
    EXPECT_EQ(text, c.error);
  }
}

TEST(NbitFilter, PackedDataPastTheStoredBytesOrTheChunkIsDamaged) {
  NbitFilter filter(atomic(3, 2, 0, 12, 0));
  std::string out(6, '\0');
  // 36 bits need 5 bytes.
  EXPECT_NE(
      testdata::errorOfKind<Damaged>([&] { filter.decode("\x01\x02\x03\x04", 4, &out[0], 6); }),
      "no error");
  // Five stored bytes are enough here, so the refusal comes from the capacity: 3 elements of 2
  // bytes need 6.
  EXPECT_NE(
      testdata::errorOfKind<Damaged>([&] { filter.decode("\x01\x02\x03\x04\x05", 5, &out[0], 5); }),
      "no error");
  // Both sizes now fit exactly, and the same filter still decodes after the two refusals.
  EXPECT_EQ(filter.decode("\x01\x02\x03\x04\x05", 5, &out[0], 6), 6u);
}
