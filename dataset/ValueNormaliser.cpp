/*
 * Normalises decoded integers in place as byte counts arrive, then tells the caller how far whole
 * elements are ready.
 */
#include "dataset/ValueNormaliser.h"

namespace h5toxds {

ValueNormaliser::ValueNormaliser(const IntegerBits& valueBits, char* output,
                                 const DecodeProgress& caller)
    : bits(valueBits),
      out(output),
      next(caller),
      active(valueBits.valid() && !valueBits.ordinary()) {}

DecodeProgress ValueNormaliser::progress() {
  if (!active) return next;
  // Holds a raw pointer to this object, which must outlive the decoder's reports.
  return DecodeProgress{&ValueNormaliser::reached, this};
}

void ValueNormaliser::reached(void* context, uint64_t bytes) {
  ValueNormaliser& self = *static_cast<ValueNormaliser*>(context);
  self.normaliseTo(bytes);
  self.next(self.done);
}

void ValueNormaliser::normaliseTo(uint64_t bytes) {
  // Whole elements only: a part of one waits for the rest.
  const uint64_t end = bytes - bytes % bits.size;
  // A lower count must stop here too, or the unsigned end - done would wrap.
  if (end <= done) return;
  // With size 4 and done 8, 15 bytes give end 12: one element.
  bits.normalise(out + done, (end - done) / bits.size);
  done = end;
}

void ValueNormaliser::finish(uint64_t bytes) {
  if (!active) return;
  const uint64_t before = done;
  normaliseTo(bytes);
  if (done != before) next(done);
}

}  // namespace h5toxds
