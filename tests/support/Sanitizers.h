// Whether the tests run under AddressSanitizer, which reserves a large
// address space and keeps freed memory for a while: limits on address space
// and measurements of resident memory do not hold there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define H5TOXDS_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define H5TOXDS_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace testdata {

#ifdef H5TOXDS_UNDER_ADDRESS_SANITIZER
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace testdata
