// The decoder's fuzz body, shared by the libFuzzer target and the corpus
// replay test: any input either fails with an error or decodes into a tree
// whose encoding is a fixed point of decode-then-encode, and prints.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "asn1ber/ber.h"

inline void BerFuzzOne(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  asn1ber::BufferReader reader(in);
  auto res = asn1ber::ReadPacket(reader);
  if (!res.value) {
    if (!res.err) std::abort();  // no packet must come with an error
    return;
  }
  if (res.err) std::abort();
  std::string once = res.value->Bytes();
  auto again = asn1ber::DecodePacket(once);
  if (!again) std::abort();
  if (again->Bytes() != once) std::abort();
  std::ostringstream sink;
  asn1ber::printPacket(sink, *again, 0, true);
}
