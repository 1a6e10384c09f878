/*
 * Builds the BER form of controls that go out with a request and reads received response controls
 * back into typed objects. A decoder, looked up by control type, unwraps its packet through
 * OpenControl, which splits it with decodeControlTypeAndCrit, and then checks and copies the inner
 * elements. Decoding changes the caller's packet: descriptions are written and an encoded value is
 * replaced by its decoded child, a state that later calls accept. The decoders return their
 * control object even on failure, so the error has to be tested, not the pointer.
 */
#include "ldap/control.h"

#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

namespace {

using asn1ber::Packet;

const char* TF(bool b) { return b ? "true" : "false"; }

// Gives null past the end, so that a short packet turns into an error in the caller. The pointer
// aims into p.Children and goes stale if that vector grows.
Packet* At(Packet& p, std::size_t i) { return i < p.Children.size() ? &p.Children[i] : nullptr; }

// The result code carried by a response control's Err (0 when none).
int ErrCode(const Error& e) { return e.IsLdapError() ? int(e.ResultCode()) : 0; }

// Frame plus the control's inner SEQUENCE, decoded out of the value element
// when it still holds its encoded content.
struct Inner {
  ControlFrame frame;
  // Points into the packet that was opened, so it must not be used after that packet is gone. Null
  // whenever OpenControl reports an error.
  Packet* inner = nullptr;
};

// Accepts a value element in either of two states. While Value is set, Data holds the encoded
// SEQUENCE, which is decoded and attached as a child. When Value is none, the child is expected to
// be there already, as after an earlier call or after addLDAPDescriptions has opened a paging
// control. Errors after the frame step still hand back the frame, so its criticality and value
// element remain usable.
Outcome<Inner> OpenControl(Packet& packet) {
  auto frame = decodeControlTypeAndCrit(packet);
  // The frame is left empty here, so frame.value is null; the paging decoder tests for that before
  // it extends the label.
  if (frame.err) return {{}, frame.err};
  Packet* value = frame.value.value;
  if (!value->Value.IsNone()) {
    auto decoded = asn1ber::DecodePacket(value->Data);
    if (!decoded) return {{frame.value, nullptr}, Error::Plain("control value does not decode")};
    // The none Value is the mark by which later calls know that the element is already open. A
    // failed decode returns before this point and leaves the element as it was.
    value->Data.clear();
    value->Value = asn1ber::Value();
    value->AppendChild(std::move(*decoded));
  }
  Packet* inner = At(*value, 0);
  if (!inner) return {{frame.value, nullptr}, Error::Plain("control value is empty")};
  return {{frame.value, inner}, {}};
}

}  // namespace

// Compares the whole identifier. The empty text for an unknown type also ends up in packet labels,
// which then read "Control Type ()".
std::string ControlTypeString(std::string_view type) {
  if (type == ControlTypeMatchedValuesRequest) return "MatchedValuesRequest";
  if (type == ControlTypePermissiveModifyRequest) return "PermissiveModifyRequest";
  if (type == ControlTypePaging) return "Paging";
  if (type == ControlTypeManageDsaITRequest) return "ManageDsaITRequest";
  if (type == ControlTypeSubtreeDeleteRequest) return "SubtreeDeleteRequest";
  if (type == ControlTypeNoOpRequest) return "NoOpRequest";
  if (type == ControlTypeServerSideSortRequest) return "ServerSideSortRequest";
  if (type == ControlTypeServerSideSortResponse) return "ServerSideSortResponse";
  if (type == ControlTypeVlvRequest) return "VlvRequest";
  if (type == ControlTypeVlvResponse) return "VlvResponse";
  return "";
}

// ---- paging ----

Outcome<Packet> ControlPaging::Encode() const {
  // The control gets two children, type and value. Criticality is left out, which RFC 4511 defines
  // as false. For a page size of 500 and no cookie, the inner SEQUENCE is 30 06 02 02 01 F4 04 00,
  // and the OCTET STRING around it starts with 04 08.
  Packet control = asn1ber::Encode(asn1ber::ClassUniversal, asn1ber::TypeConstructed,
                                   asn1ber::TagSequence, {}, "Control");
  control.AppendChild(asn1ber::NewString(
      asn1ber::ClassUniversal, asn1ber::TypePrimitive, asn1ber::TagOctetString,
      std::string(ControlTypePaging),
      toolkit::Sprintf("Control Type (%v)", ControlTypeString(ControlTypePaging))));

  Packet value = asn1ber::Encode(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                 asn1ber::TagOctetString, {}, "Control Value (Paging)");
  Packet seq = asn1ber::Encode(asn1ber::ClassUniversal, asn1ber::TypeConstructed,
                               asn1ber::TagSequence, {}, "Search Control Value");
  // The unsigned 32-bit size is widened first, so that even 4294967295 stays positive as an
  // INTEGER.
  seq.AppendChild(asn1ber::NewInteger(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                      asn1ber::TagInteger, std::int64_t(PagingSize),
                                      "Paging Size"));
  Packet cookie = asn1ber::Encode(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                  asn1ber::TagOctetString, {}, "Cookie");
  // Both the typed Value and the raw Data are filled. An empty cookie still produces an element
  // (04 00), and NewControlPagingFromPacket relies on finding two elements.
  cookie.Value = asn1ber::ByteString{Cookie};
  cookie.Data = Cookie;
  seq.AppendChild(std::move(cookie));
  // The value's content is the inner SEQUENCE's encoding; the SEQUENCE is
  // also kept as a child for packet dumps.
  value.AppendChild(std::move(seq));
  control.AppendChild(std::move(value));
  return {std::move(control), {}};
}

// Criticality is a fixed word because this class has no such field. The cookie is printed in
// quotes since it may hold arbitrary bytes.
std::string ControlPaging::String() const {
  return toolkit::Sprintf("Control Type: %s (%q)  Criticality: %s  PagingSize: %d  Cookie: %q",
                          ControlTypeString(ControlTypePaging), std::string(ControlTypePaging),
                          "false", std::int64_t(PagingSize), Cookie);
}

// The object is filled only after both elements are found and the size proves to be an integer, so
// on any error it still has size 0 and an empty cookie.
Outcome<std::shared_ptr<Control>> NewControlPagingFromPacket(Packet& packet) {
  auto c = std::make_shared<ControlPaging>();
  auto opened = OpenControl(packet);
  // The suffix is added even when the value could not be opened. It does not pile up over repeated
  // calls, because decodeControlTypeAndCrit sets the description afresh each time.
  if (opened.value.frame.value) opened.value.frame.value->Description += " (Paging)";
  if (opened.err) return {c, opened.err};
  Packet& inner = *opened.value.inner;
  inner.Description = "Search Control Value";
  Packet* size = At(inner, 0);
  Packet* cookie = At(inner, 1);
  if (!size || !cookie) return {c, Error::Plain("paging control value has too few elements")};
  size->Description = "Paging Size";
  cookie->Description = "Cookie";
  std::int64_t v = 0;
  if (!size->Value.GetInteger(v)) {
    return {c, Error::Plain(toolkit::Sprintf("type assertion uint64 for %v failed!\n",
                                             size->Value.Format()))};
  }
  c->PagingSize = std::uint32_t(v);
  // Data gives the raw octets, so zero bytes in a cookie survive.
  c->Cookie = cookie->Data;
  cookie->Value = asn1ber::ByteString{cookie->Data};
  return {c, {}};
}

// ---- server-side sort response ----

Outcome<Packet> ControlServerSideSortResponse::Encode() const {
  // encodeControls passes this error on, so one response control in a list makes the whole list
  // fail.
  return {{}, Error::New(ErrorEncoding, "Encode of Control unsupported.")};
}

std::string ControlServerSideSortResponse::String() const {
  return toolkit::Sprintf(
      "Control Type: %s (%q)  Criticality: %s, AttributeName: %s, ErrorValue: %d",
      ControlTypeString(ControlTypeServerSideSortResponse),
      std::string(ControlTypeServerSideSortResponse), TF(Criticality), AttributeName,
      ErrCode(Err));
}

Outcome<std::shared_ptr<Control>> NewControlServerSideSortResponse(Packet& packet) {
  auto c = std::make_shared<ControlServerSideSortResponse>();
  auto opened = OpenControl(packet);
  // Copied before the error check, so a control whose value cannot be opened still reports the
  // criticality it came with.
  c->Criticality = opened.value.frame.criticality;
  if (opened.err) return {c, opened.err};
  Packet& inner = *opened.value.inner;
  inner.Description = "ServerSideSortResponse Control Value";
  Packet* result = At(inner, 0);
  if (!result) return {c, Error::Plain("sort control value has too few elements")};
  result->Description = "SortResult";
  std::int64_t v = 0;
  if (!result->Value.GetInteger(v)) {
    return {c, Error::Plain(toolkit::Sprintf("type assertion ResultCode for %v failed!",
                                             result->Value.Format()))};
  }
  // Err is set for success too: a result of 0 gives an LDAP error holding ResultSuccess. Callers
  // must look at the code, not at whether Err is an LDAP error.
  c->Err = Error::New(ResultCode(std::uint8_t(v)), "");
  // The attribute name is optional and is read only when there are exactly two elements; otherwise
  // AttributeName stays empty.
  if (inner.Children.size() == 2) {
    Packet& name = inner.Children[1];
    name.Description = "Attribute Name";
    c->AttributeName = name.Data;
    name.Value = c->AttributeName;
  }
  return {c, {}};
}

// ---- virtual list view response ----

Outcome<Packet> ControlVlvResponse::Encode() const {
  return {{}, Error::New(ErrorEncoding, "Encode of Control unsupported.")};
}

std::string ControlVlvResponse::String() const {
  return toolkit::Sprintf(
      "Control Type: %s (%q)  Criticality: %s, TargetPosition: %d, ContentCount: %d, "
      "ErrorValue: %d, ContextID: %s",
      ControlTypeString(ControlTypeVlvResponse), std::string(ControlTypeVlvResponse),
      TF(Criticality), TargetPosition, ContentCount, ErrCode(Err), ContextID);
}

// Position and count must be integers, or decoding stops with an error. A result element of
// another kind is treated more mildly: it is logged, Err gets ErrorUnexpectedResponse, and the
// control is returned without a decoding error.
Outcome<std::shared_ptr<Control>> NewControlVlvResponse(Packet& packet) {
  auto c = std::make_shared<ControlVlvResponse>();
  auto opened = OpenControl(packet);
  c->Criticality = opened.value.frame.criticality;
  if (opened.err) return {c, opened.err};
  Packet& inner = *opened.value.inner;
  inner.Description = "VlvResponse Control Value";
  if (inner.Children.size() < 3) return {c, Error::Plain("list view control value has too few elements")};
  inner.Children[0].Description = "TargetPosition";
  inner.Children[1].Description = "ContentCount";
  inner.Children[2].Description = "VirtualListViewResult/Err";
  std::int64_t v = 0;
  // With the elements 4 and 90, k = 0 stores TargetPosition 4 and k = 1 stores ContentCount 90. If
  // the count is the one that fails, the position is already stored and stays.
  for (int k = 0; k < 2; ++k) {
    if (!inner.Children[std::size_t(k)].Value.GetInteger(v)) {
      return {c, Error::Plain(toolkit::Sprintf("type assertion uint64 for %v failed!",
                                               inner.Children[std::size_t(k)].Value.Format()))};
    }
    (k == 0 ? c->TargetPosition : c->ContentCount) = std::uint64_t(v);
  }
  if (inner.Children[2].Value.GetInteger(v)) {
    c->Err = Error::New(ResultCode(std::uint8_t(v)), "");
  } else {
    StdLog("type assertion failed in control");
    c->Err = Error::New(ErrorUnexpectedResponse, "");
  }
  // The context ID is optional, so three elements are complete and leave ContextID empty.
  if (inner.Children.size() == 4) {
    inner.Children[3].Description = "ContextID";
    inner.Children[3].Value.GetText(c->ContextID);
  }
  return {c, {}};
}

// ---- lists, frames and the decoder table ----

std::pair<int, std::shared_ptr<Control>> FindControl(const ControlList& controls,
                                                     std::string_view type) {
  // Null entries are skipped but still count towards the index: in a list of null and a paging
  // control, paging is found at 1.
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i] && controls[i]->GetControlType() == type) return {int(i), controls[i]};
  }
  return {-1, nullptr};
}

// A type can have a printed name and still no decoder, as the VlvRequest type does, so the result
// must be tested before it is called.
ControlDecoder FindControlDecoder(std::string_view type) {
  if (type == ControlTypeServerSideSortResponse) return &NewControlServerSideSortResponse;
  if (type == ControlTypePaging) return &NewControlPagingFromPacket;
  if (type == ControlTypeVlvResponse) return &NewControlVlvResponse;
  return nullptr;
}

// The wrapper is a constructed context element with tag 0, so its first byte is A0 (80 for the
// class, 20 for constructed). Encoding is all or nothing: a null entry or a failing control ends
// it with an error and no partial list.
Outcome<Packet> encodeControls(const ControlList& controls) {
  Packet p = asn1ber::Encode(asn1ber::ClassContext, asn1ber::TypeConstructed, 0, {}, "Controls");
  for (const auto& c : controls) {
    if (!c) return {{}, Error::New(ErrorEncoding, "Encode of Control unsupported.")};
    auto enc = c->Encode();
    if (enc.err) return {{}, enc.err};
    p.AppendChild(std::move(enc.value));
  }
  return {std::move(p), {}};
}

// The number of elements decides their meaning: with three, the middle one is the criticality;
// with two, the second is the value. The returned value pointer aims into packet.Children, so the
// packet must outlive the frame.
Outcome<ControlFrame> decodeControlTypeAndCrit(Packet& packet) {
  ControlFrame f;
  Packet* type = At(packet, 0);
  if (!type) return {f, Error::Plain("control has too few elements")};
  // Read before the size is checked, so a control that ends after its type fails but keeps its
  // type and label.
  type->Value.GetText(f.type);
  type->Description = toolkit::Sprintf("Control Type (%v)", ControlTypeString(f.type));
  if (packet.Children.size() == 3) {
    Packet& crit = packet.Children[1];
    crit.Description = "Criticality";
    // An element that is not a boolean gives null here, and the frame's default criticality then
    // stands.
    if (auto* b = crit.Value.AsBool()) f.criticality = *b;
    f.value = &packet.Children[2];
  } else if (packet.Children.size() >= 2) {
    f.value = &packet.Children[1];
  } else {
    return {f, Error::Plain("control has too few elements")};
  }
  f.value->Description = "Control Value";
  return {f, {}};
}

}  // namespace ldap
