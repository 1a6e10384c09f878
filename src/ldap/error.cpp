/*
 * Turns result and operation codes into printable names and builds the client's failure values.
 * The factories tag an Error with its kind, and that kind, not the code or the text, decides later
 * whether the value counts as a failure and how it prints. Text() joins the code, its name from
 * String() and the message for LDAP errors and returns the stored text for the rest; ToToolkit()
 * passes that same text on, so a code survives there only as part of it.
 */
#include "ldap/error.h"

#include "toolkit/fmt.h"

namespace ldap {

// Overloads are chosen by enum type, so a plain int needs a cast first, as in
// String(ResultCode(9)). A newly added enumerator prints as a number until it gets a case here.
std::string String(ResultCode code) {
  switch (code) {
    case ResultSuccess: return "ResultSuccess";
    case ResultOperationsError: return "ResultOperationsError";
    case ResultProtocolError: return "ResultProtocolError";
    case ResultTimeLimitExceeded: return "ResultTimeLimitExceeded";
    case ResultSizeLimitExceeded: return "ResultSizeLimitExceeded";
    case ResultCompareFalse: return "ResultCompareFalse";
    case ResultCompareTrue: return "ResultCompareTrue";
    case ResultAuthMethodNotSupported: return "ResultAuthMethodNotSupported";
    case ResultStrongAuthRequired: return "ResultStrongAuthRequired";
    case ResultReferral: return "ResultReferral";
    case ResultAdminLimitExceeded: return "ResultAdminLimitExceeded";
    case ResultUnavailableCriticalExtension: return "ResultUnavailableCriticalExtension";
    case ResultConfidentialityRequired: return "ResultConfidentialityRequired";
    case ResultSaslBindInProgress: return "ResultSaslBindInProgress";
    case ResultNoSuchAttribute: return "ResultNoSuchAttribute";
    case ResultUndefinedAttributeType: return "ResultUndefinedAttributeType";
    case ResultInappropriateMatching: return "ResultInappropriateMatching";
    case ResultConstraintViolation: return "ResultConstraintViolation";
    case ResultAttributeOrValueExists: return "ResultAttributeOrValueExists";
    case ResultInvalidAttributeSyntax: return "ResultInvalidAttributeSyntax";
    case ResultNoSuchObject: return "ResultNoSuchObject";
    case ResultAliasProblem: return "ResultAliasProblem";
    case ResultInvalidDNSyntax: return "ResultInvalidDNSyntax";
    case ResultAliasDereferencingProblem: return "ResultAliasDereferencingProblem";
    case ResultInappropriateAuthentication: return "ResultInappropriateAuthentication";
    case ResultInvalidCredentials: return "ResultInvalidCredentials";
    case ResultInsufficientAccessRights: return "ResultInsufficientAccessRights";
    case ResultBusy: return "ResultBusy";
    case ResultUnavailable: return "ResultUnavailable";
    case ResultUnwillingToPerform: return "ResultUnwillingToPerform";
    case ResultLoopDetect: return "ResultLoopDetect";
    case ResultNamingViolation: return "ResultNamingViolation";
    case ResultObjectClassViolation: return "ResultObjectClassViolation";
    case ResultNotAllowedOnNonLeaf: return "ResultNotAllowedOnNonLeaf";
    case ResultNotAllowedOnRDN: return "ResultNotAllowedOnRDN";
    case ResultEntryAlreadyExists: return "ResultEntryAlreadyExists";
    case ResultObjectClassModsProhibited: return "ResultObjectClassModsProhibited";
    case ResultAffectsMultipleDSAs: return "ResultAffectsMultipleDSAs";
    case ResultOther: return "ResultOther";
    // Reached by gaps in the numbering, such as 9 or 35, and by the client's own codes:
    // ErrorClosing prints as ResultCode(211).
    default: return toolkit::Sprintf("ResultCode(%d)", int(code));
  }
}

std::string String(ApplicationCode code) {
  switch (code) {
    case ApplicationBindRequest: return "ApplicationBindRequest";
    case ApplicationBindResponse: return "ApplicationBindResponse";
    case ApplicationUnbindRequest: return "ApplicationUnbindRequest";
    case ApplicationSearchRequest: return "ApplicationSearchRequest";
    case ApplicationSearchResultEntry: return "ApplicationSearchResultEntry";
    case ApplicationSearchResultDone: return "ApplicationSearchResultDone";
    case ApplicationModifyRequest: return "ApplicationModifyRequest";
    case ApplicationModifyResponse: return "ApplicationModifyResponse";
    case ApplicationAddRequest: return "ApplicationAddRequest";
    case ApplicationAddResponse: return "ApplicationAddResponse";
    case ApplicationDelRequest: return "ApplicationDelRequest";
    case ApplicationDelResponse: return "ApplicationDelResponse";
    case ApplicationModifyDNRequest: return "ApplicationModifyDNRequest";
    case ApplicationModifyDNResponse: return "ApplicationModifyDNResponse";
    case ApplicationCompareRequest: return "ApplicationCompareRequest";
    case ApplicationCompareResponse: return "ApplicationCompareResponse";
    case ApplicationAbandonRequest: return "ApplicationAbandonRequest";
    case ApplicationSearchResultReference: return "ApplicationSearchResultReference";
    case ApplicationExtendedRequest: return "ApplicationExtendedRequest";
    case ApplicationExtendedResponse: return "ApplicationExtendedResponse";
    default:
      // Tags without an enumerator end here, such as 17 or 25. The cast keeps the full 64 bits of
      // the enum's underlying type.
      return toolkit::Sprintf("ApplicationCode(%d)", static_cast<std::uint64_t>(code));
  }
}

// The parameter type is written ldap::ResultCode because inside the class the bare name means the
// member function. The code is not inspected: New(ResultSuccess, ...) still yields a failure,
// since ok() looks at kind_.
Error Error::New(ldap::ResultCode code, std::string text) {
  Error e;
  e.kind_ = Kind::Ldap;
  e.code_ = code;
  e.text_ = std::move(text);
  return e;
}

// code_ keeps its default, so ResultCode() returns 0 although this is a failure; check
// IsLdapError() before reading the code.
Error Error::Plain(std::string text) {
  Error e;
  e.kind_ = Kind::Plain;
  e.text_ = std::move(text);
  return e;
}

// Stores just the type name in the text, so the Error holds no reference to the value and may
// outlive it.
Error Error::ValueMismatch(const asn1ber::Value& got) {
  Error e;
  e.kind_ = Kind::ValueMismatch;
  e.text_ = "Unexpected value type: " + got.TypeName();
  return e;
}

std::string Error::Text() const {
  if (kind_ == Kind::Ldap) {
    return toolkit::Sprintf("LDAP Result Code %d %q: %s", int(code_), String(code_), text_);
  }
  // A success value lands here as well and yields its empty text.
  return text_;
}

toolkit::Error Error::ToToolkit() const {
  // Without this check a success would be handed to toolkit::Error::New with an empty text.
  if (kind_ == Kind::None) return {};
  return toolkit::Error::New(Text());
}

}  // namespace ldap
