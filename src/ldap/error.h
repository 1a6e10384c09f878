// Result codes, protocol operation names and the directory client's errors.
#pragma once

#include <cstdint>
#include <string>

#include "asn1ber/ber.h"
#include "toolkit/error.h"

namespace ldap {

// LDAP result codes (RFC 4511, 0 to 80) and the client's own (201 and up).
enum ResultCode : std::uint8_t {
  ResultSuccess = 0,
  ResultOperationsError = 1,
  ResultProtocolError = 2,
  ResultTimeLimitExceeded = 3,
  ResultSizeLimitExceeded = 4,
  ResultCompareFalse = 5,
  ResultCompareTrue = 6,
  ResultAuthMethodNotSupported = 7,
  ResultStrongAuthRequired = 8,
  ResultReferral = 10,
  ResultAdminLimitExceeded = 11,
  ResultUnavailableCriticalExtension = 12,
  ResultConfidentialityRequired = 13,
  ResultSaslBindInProgress = 14,
  ResultNoSuchAttribute = 16,
  ResultUndefinedAttributeType = 17,
  ResultInappropriateMatching = 18,
  ResultConstraintViolation = 19,
  ResultAttributeOrValueExists = 20,
  ResultInvalidAttributeSyntax = 21,
  ResultNoSuchObject = 32,
  ResultAliasProblem = 33,
  ResultInvalidDNSyntax = 34,
  ResultAliasDereferencingProblem = 36,
  ResultInappropriateAuthentication = 48,
  ResultInvalidCredentials = 49,
  ResultInsufficientAccessRights = 50,
  ResultBusy = 51,
  ResultUnavailable = 52,
  ResultUnwillingToPerform = 53,
  ResultLoopDetect = 54,
  ResultNamingViolation = 64,
  ResultObjectClassViolation = 65,
  ResultNotAllowedOnNonLeaf = 66,
  ResultNotAllowedOnRDN = 67,
  ResultEntryAlreadyExists = 68,
  ResultObjectClassModsProhibited = 69,
  ResultAffectsMultipleDSAs = 71,
  ResultOther = 80,

  // The client's own codes (printed through "ResultCode(%d)").
  ErrorNetwork = 201,             // not sent or not answered, or an unknown response shape
  ErrorFilterCompile = 202,       // a search filter failed to compile
  ErrorDebugging = 204,           // attaching descriptions to a packet failed
  ErrorEncoding = 205,            // a request part failed to encode
  ErrorDecoding = 206,            // a search response failed to decode
  ErrorMissingControl = 207,      // an expected control is missing
  ErrorClosing = 211,             // the connection is closing or closed
  ErrorUnexpectedResponse = 212,  // internal inconsistency
};

// The printed name, or "ResultCode(%d)".
std::string String(ResultCode code);

// Application tag numbers of the protocol operations.
enum ApplicationCode : std::uint64_t {
  ApplicationBindRequest = 0,
  ApplicationBindResponse = 1,
  ApplicationUnbindRequest = 2,
  ApplicationSearchRequest = 3,
  ApplicationSearchResultEntry = 4,
  ApplicationSearchResultDone = 5,
  ApplicationModifyRequest = 6,
  ApplicationModifyResponse = 7,
  ApplicationAddRequest = 8,
  ApplicationAddResponse = 9,
  ApplicationDelRequest = 10,
  ApplicationDelResponse = 11,
  ApplicationModifyDNRequest = 12,
  ApplicationModifyDNResponse = 13,
  ApplicationCompareRequest = 14,
  ApplicationCompareResponse = 15,
  ApplicationAbandonRequest = 16,
  ApplicationSearchResultReference = 19,
  ApplicationExtendedRequest = 23,
  ApplicationExtendedResponse = 24,
};

// The printed name, or "ApplicationCode(%d)".
std::string String(ApplicationCode code);

// The directory client's failure value. A default-made Error means success.
// Three kinds of failure:
//  - the LDAP error: a result code with the server's diagnostic text or the
//    client's own message; text "LDAP Result Code %d %q: %s";
//  - a value of the wrong kind in a search response; text
//    "Unexpected value type: %T";
//  - any other failure (platform errors, internal checks): its text as is.
class Error {
 public:
  Error() = default;
  static Error New(ldap::ResultCode code, std::string text);
  static Error Plain(std::string text);
  static Error Plain(const toolkit::Error& err) { return Plain(err.Text()); }
  static Error ValueMismatch(const asn1ber::Value& got);

  explicit operator bool() const { return kind_ != Kind::None; }
  bool ok() const { return kind_ == Kind::None; }
  // True for the LDAP error, which carries a result code.
  bool IsLdapError() const { return kind_ == Kind::Ldap; }
  bool IsValueMismatch() const { return kind_ == Kind::ValueMismatch; }
  // The result code of the LDAP error; 0 for the other kinds.
  ldap::ResultCode ResultCode() const { return code_; }
  // The message alone (for the LDAP error, without the code prefix).
  const std::string& Message() const { return text_; }
  // The full text form.
  std::string Text() const;
  toolkit::Error ToToolkit() const;

 private:
  enum class Kind : std::uint8_t { None, Ldap, Plain, ValueMismatch };
  Kind kind_ = Kind::None;
  ldap::ResultCode code_ = ResultSuccess;
  std::string text_;
};

// An operation's result beside its error.
template <class T>
struct Outcome {
  T value{};
  Error err;
};

}  // namespace ldap
