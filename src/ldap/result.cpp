// Reading the result out of a response.
#include <cstdio>

#include "ldap/internal.h"
#include "toolkit/log.h"

namespace ldap {

void StdLog(std::string_view line) {
  std::string out = toolkit::LogEngine::FormatLine("", line);
  std::fflush(stderr);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

namespace {

const std::pair<ResultCode, std::string> kInvalid{ErrorNetwork, "Invalid packet format"};

// A decoded result code in the 8-bit type. RFC 4511 defines none outside
// 0..255; such a code is carried as ResultOther so that it never reads as
// success.
ResultCode CodeOf(std::int64_t v) {
  if (v < 0 || v > 255) return ResultOther;
  return ResultCode(v);
}

}  // namespace

std::pair<ResultCode, std::string> getResultCode(const asn1ber::Packet& envelope) {
  if (envelope.Children.size() < 2) return kInvalid;
  const asn1ber::Packet& op = envelope.Children[1];
  if (op.ClassType != asn1ber::ClassApplication || op.TagType != asn1ber::TypeConstructed) {
    return kInvalid;
  }
  if (op.Children.size() == 3) {
    std::int64_t v = 0;
    ResultCode code;
    if (op.Children[0].Value.GetInteger(v)) {
      code = CodeOf(v);
    } else {
      StdLog("type assertion failed in ldap 174");
      code = ErrorUnexpectedResponse;
    }
    std::string text;
    op.Children[2].Value.GetText(text);
    return {code, text};
  }
  if (op.Children.size() == 4) {
    std::int64_t v = 0;
    const asn1ber::Packet& referral = op.Children[3];
    if (op.Children[0].Value.GetInteger(v) && v == ResultReferral &&
        referral.ClassType == asn1ber::ClassContext &&
        referral.TagType == asn1ber::TypeConstructed && referral.Children.size() == 1) {
      std::string text;
      referral.Children[0].Value.GetText(text);
      return {ResultReferral, text};
    }
  }
  return kInvalid;
}

}  // namespace ldap
