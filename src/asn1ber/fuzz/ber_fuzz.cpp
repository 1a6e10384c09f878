// libFuzzer entry for the BER decoder (built with clang only):
//   build-clang/src/asn1ber/ber_fuzz -max_total_time=60 src/asn1ber/fuzz/corpus
#include "ber_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BerFuzzOne(data, size);
  return 0;
}
