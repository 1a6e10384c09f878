// libFuzzer entry for the client's reading of server responses (built with
// clang only): any bytes that decode as an element go through what the
// connection does with a response: labelling, result reading, search
// response and control decoding. None of it may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "asn1ber/ber.h"
#include "ldap/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto packet = asn1ber::DecodePacket(in);
  if (!packet) return 0;
  asn1ber::Packet raw = *packet;
  ldap::addLDAPDescriptions(*packet);
  ldap::addLDAPDescriptions(*packet);  // a second pass must be as safe
  ldap::getResultCode(*packet);
  ldap::getResultCode(raw);
  asn1ber::Packet copy = raw;
  ldap::decodeSearchResponse(copy);
  ldap::decodeSearchResponse(*packet);
  for (asn1ber::Packet* p : {&raw, packet.get()}) {
    if (p->Children.size() < 3) continue;
    for (asn1ber::Packet& control : p->Children[2].Children) {
      for (auto decode : {&ldap::NewControlPagingFromPacket, &ldap::NewControlServerSideSortResponse,
                          &ldap::NewControlVlvResponse}) {
        asn1ber::Packet c = control;
        auto out = decode(c);
        if (out.value) (void)out.value->String();
      }
    }
  }
  return 0;
}
