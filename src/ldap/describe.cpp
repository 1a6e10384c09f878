// Labels the packets of an LDAP message by their position (RFC 4511 layout),
// so that packet dumps read as an annotated tree. A paging control's value is
// also decoded into a child tree.
#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

namespace {

using asn1ber::Packet;

// Null past the end lets each labelling function turn a missing child into a plain false.
Packet* ChildAt(Packet& p, std::size_t i) { return i < p.Children.size() ? &p.Children[i] : nullptr; }

// The single error for all labelling failures; it does not tell which child was missing.
Error Fail() { return Error::New(ErrorDebugging, "Cannot process packet to add descriptions"); }

// Requests and responses both pass through addLDAPDescriptions, and only the operation's tag tells
// them apart. A tag outside this list counts as no request, whether it has a name or not.
bool IsRequestTag(asn1ber::Tag t) {
  switch (t) {
    case ApplicationBindRequest:
    case ApplicationUnbindRequest:
    case ApplicationSearchRequest:
    case ApplicationModifyRequest:
    case ApplicationAddRequest:
    case ApplicationDelRequest:
    case ApplicationModifyDNRequest:
    case ApplicationCompareRequest:
    case ApplicationAbandonRequest:
    case ApplicationExtendedRequest:
      return true;
    default:
      return false;
  }
}

// Returns false at the first control that is too short or, for paging, whose value does not
// decode. Labels written up to then stay, and later controls get none. Values of other control
// types are labelled but keep their encoded octets.
bool addControlDescriptions(Packet& controls) {
  controls.Description = "Controls";
  for (Packet& control : controls.Children) {
    control.Description = "Control";
    Packet* typePacket = ChildAt(control, 0);
    if (!typePacket) return false;
    std::string type;
    typePacket->Value.GetText(type);
    typePacket->Description = toolkit::Sprintf("Control Type (%v)", ControlTypeString(type));
    if (control.Children.size() < 2) return false;
    Packet* value = nullptr;
    if (control.Children.size() == 3) {
      control.Children[1].Description = "Criticality";
      value = &control.Children[2];
    } else {
      value = &control.Children[1];
    }
    value->Description = "Control Value";
    if (type != ControlTypePaging) continue;

    value->Description += " (Paging)";
    // A value that is none has been opened before, by an earlier pass or by the paging decoder.
    // Skipping it keeps a repeated pass from attaching the tree a second time.
    if (!value->Value.IsNone()) {
      auto decoded = asn1ber::DecodePacket(value->Data);
      if (!decoded) return false;
      // The cookie is looked up in the decoded tree before the value element is touched, so when
      // it is missing the element is left in its encoded form.
      Packet* cookie = ChildAt(*decoded, 1);
      if (!cookie) return false;
      cookie->Value = asn1ber::ByteString{cookie->Data};
      value->Data.clear();
      value->Value = asn1ber::Value();
      value->AppendChild(std::move(*decoded));
    }
    if (Packet* real = ChildAt(*value, 0)) {
      real->Description = "Real Search Control Value";
      Packet* size = ChildAt(*real, 0);
      Packet* cookie = ChildAt(*real, 1);
      if (!size || !cookie) return false;
      size->Description = "Paging Size";
      cookie->Description = "Cookie";
    }
  }
  return true;
}

// Indexes the first two children without a check, so it may be called only after
// addLDAPDescriptions has found both. It replaces the "LDAP Response" label written there.
bool addRequestDescriptions(Packet& envelope) {
  envelope.Description = "LDAP Request";
  envelope.Children[0].Description = "Message ID";
  envelope.Children[1].Description = String(ApplicationCode(envelope.Children[1].Tag));
  if (envelope.Children.size() == 3) return addControlDescriptions(envelope.Children[2]);
  return true;
}

// Code, matched DN and message must be present; a fourth element is optional. A code that is not
// an integer does not stop the labelling: it is logged and shown as ErrorUnexpectedResponse.
bool addDefaultLDAPResponseDescriptions(Packet& envelope) {
  Packet& op = envelope.Children[1];
  Packet* codePacket = ChildAt(op, 0);
  if (!codePacket) return false;
  std::int64_t v = 0;
  ResultCode code;
  if (codePacket->Value.GetInteger(v)) {
    // Codes outside 0 to 255 share one label: both -1 and 300 show as ResultOther, while 49 gives
    // "Result Code (ResultInvalidCredentials)".
    code = (v < 0 || v > 255) ? ResultOther : ResultCode(v);
  } else {
    StdLog(codePacket->Value.TypeName());
    StdLog("type assertion failed in ldap 125");
    code = ErrorUnexpectedResponse;
  }
  codePacket->Description = "Result Code (" + String(code) + ")";
  Packet* matched = ChildAt(op, 1);
  Packet* message = ChildAt(op, 2);
  if (!matched || !message) return false;
  matched->Description = "Matched DN";
  message->Description = "Error Message";
  if (Packet* referral = ChildAt(op, 3)) referral->Description = "Referral";
  if (envelope.Children.size() == 3) return addControlDescriptions(envelope.Children[2]);
  return true;
}

// Goes down from the entry to its attributes and their values. Empty lists pass, but an attribute
// lacking its name or its value list ends the walk with false, leaving the attributes after it
// unlabelled.
bool addEntryDescriptions(Packet& envelope) {
  Packet& op = envelope.Children[1];
  Packet* name = ChildAt(op, 0);
  Packet* attributes = ChildAt(op, 1);
  if (!name || !attributes) return false;
  name->Description = "Object Name";
  attributes->Description = "Attributes";
  for (Packet& attribute : attributes->Children) {
    attribute.Description = "Attribute";
    Packet* attrName = ChildAt(attribute, 0);
    Packet* values = ChildAt(attribute, 1);
    if (!attrName || !values) return false;
    attrName->Description = "Attribute Name";
    values->Description = "Attribute Values";
    for (Packet& value : values->Children) value.Description = "Attribute Value";
  }
  if (envelope.Children.size() == 3) return addControlDescriptions(envelope.Children[2]);
  return true;
}

}  // namespace

// Checks for the message ID and the operation, which the functions called from here rely on, and
// then chooses one of them by the operation's tag. Labels are written along the way, so a failed
// call can leave a partly labelled packet.
Error addLDAPDescriptions(Packet& envelope) {
  envelope.Description = "LDAP Response";
  Packet* id = ChildAt(envelope, 0);
  if (!id) return Fail();
  id->Description = "Message ID";
  Packet* op = ChildAt(envelope, 1);
  if (!op) return Fail();
  op->Description = String(ApplicationCode(op->Tag));

  // Stays true for a tag that no branch below handles, such as a modify response: its operation is
  // named, but its fields and controls are not labelled.
  bool ok = true;
  if (IsRequestTag(op->Tag)) {
    ok = addRequestDescriptions(envelope);
  } else if (op->Tag == ApplicationBindResponse || op->Tag == ApplicationSearchResultDone) {
    ok = addDefaultLDAPResponseDescriptions(envelope);
  } else if (op->Tag == ApplicationSearchResultEntry) {
    ok = addEntryDescriptions(envelope);
  }
  return ok ? Error() : Fail();
}

}  // namespace ldap
