// Steps private to the directory client, shared between its files and its
// tests. Not for use outside src/ldap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "asn1ber/ber.h"
#include "ldap/control.h"
#include "ldap/error.h"
#include "ldap/search.h"
#include "ldap/write.h"

namespace ldap {

// A line on standard error, stamped with the local date and time.
void StdLog(std::string_view line);

// The result of an LDAPResult-shaped response envelope: (code, text).
std::pair<ResultCode, std::string> getResultCode(const asn1ber::Packet& envelope);

// Labels a message's packets by position; 204 when a named child is missing.
Error addLDAPDescriptions(asn1ber::Packet& envelope);

// The controls element of a message (context 0, constructed).
Outcome<asn1ber::Packet> encodeControls(const ControlList& controls);

struct ControlFrame {
  std::string type;
  bool criticality = false;
  asn1ber::Packet* value = nullptr;  // inside the packet given
};
Outcome<ControlFrame> decodeControlTypeAndCrit(asn1ber::Packet& packet);

// The LDAPMessage envelope around an operation.
Outcome<asn1ber::Packet> requestBuildPacket(std::int64_t messageID, asn1ber::Packet op,
                                            const ControlList& controls);

asn1ber::Packet encodeSimpleBindRequest(std::string_view username, std::string_view password);
Outcome<asn1ber::Packet> encodeSearchRequest(const SearchRequest& req);
Outcome<DiscreteSearchResult> decodeSearchResponse(asn1ber::Packet& envelope);
asn1ber::Packet encodeTLSRequest();
asn1ber::Packet encodeAbandonRequest(std::int64_t messageID);
Outcome<asn1ber::Packet> encodeAddRequest(const AddRequest& req);
asn1ber::Packet encodeModifyRequest(const ModifyRequest& req);
asn1ber::Packet encodeDeleteRequest(const DeleteRequest& req);
asn1ber::Packet encodeModDnRequest(const ModDnRequest& req);
asn1ber::Packet encodeCompareRequest(const CompareRequest& req);

}  // namespace ldap
