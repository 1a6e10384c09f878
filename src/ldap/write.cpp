// The directory's write operations (RFC 4511 4.6 to 4.10) and password
// modify (RFC 3062).
#include "ldap/write.h"

#include <sstream>

#include "ldap/connection.h"
#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

namespace {

using namespace asn1ber;

Packet OctetString(const std::string& s, std::string description) {
  return NewString(ClassUniversal, TypePrimitive, TagOctetString, s, std::move(description));
}

Packet ValueSet(const std::vector<std::string>& values) {
  Packet set = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSet, {}, "Attribute Value Set");
  for (const auto& v : values) set.AppendChild(OctetString(v, "AttributeValue"));
  return set;
}

}  // namespace

// ---- encoders ----

Outcome<Packet> encodeAddRequest(const AddRequest& req) {
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationAddRequest, {},
                             String(ApplicationAddRequest));
  p.AppendChild(OctetString(req.Entry.DN, "LDAP DN"));
  Packet list = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "AttributeList");
  for (const auto& a : req.Entry.Attributes) {
    if (a.Values.empty()) {
      return {{}, Error::New(ErrorEncoding, "attribute " + a.Name + " had no values.")};
    }
    Packet attr = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "Attribute");
    attr.AppendChild(OctetString(a.Name, "Attribute Desc"));
    attr.AppendChild(ValueSet(a.Values));
    list.AppendChild(std::move(attr));
  }
  p.AppendChild(std::move(list));
  return {std::move(p), {}};
}

Packet encodeModifyRequest(const ModifyRequest& req) {
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationModifyRequest, {},
                             String(ApplicationModifyRequest));
  p.AppendChild(OctetString(req.DN, "LDAP DN"));
  Packet changes = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "Changes");
  for (const auto& m : req.Mods) {
    Packet mod = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "Modification");
    mod.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagEnumerated,
                               std::uint8_t(m.ModOperation), "Modify Op"));
    Packet partial =
        asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "PartialAttribute");
    partial.AppendChild(OctetString(m.Modification.Name, "AttributeDescription"));
    partial.AppendChild(ValueSet(m.Modification.Values));
    mod.AppendChild(std::move(partial));
    changes.AppendChild(std::move(mod));
  }
  p.AppendChild(std::move(changes));
  return p;
}

Packet encodeDeleteRequest(const DeleteRequest& req) {
  return NewString(ClassApplication, TypePrimitive, ApplicationDelRequest, req.DN,
                   String(ApplicationDelRequest));
}

Packet encodeModDnRequest(const ModDnRequest& req) {
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationModifyDNRequest, {},
                             String(ApplicationModifyDNRequest));
  p.AppendChild(OctetString(req.DN, "LDAPDN"));
  p.AppendChild(OctetString(req.NewRDN, "NewRDN"));
  p.AppendChild(NewBoolean(ClassUniversal, TypePrimitive, TagBoolean, req.DeleteOldDn,
                           "deleteoldrdn"));
  if (!req.NewSuperiorDN.empty()) {
    p.AppendChild(NewString(ClassContext, TypePrimitive, 0, req.NewSuperiorDN, "NewSuperiorDN"));
  }
  return p;
}

Packet encodeCompareRequest(const CompareRequest& req) {
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationCompareRequest, {},
                             String(ApplicationCompareRequest));
  p.AppendChild(OctetString(req.DN, "LDAP DN"));
  Packet ava = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {},
                               "AttributeValueAssertion");
  ava.AppendChild(OctetString(req.Name, "Attribute"));
  ava.AppendChild(OctetString(req.Value, "Value"));
  p.AppendChild(std::move(ava));
  return p;
}

Packet PasswordModifyRequest::Encode() const {
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationExtendedRequest, {},
                             "PasswordModifyRequest");
  p.AppendChild(NewString(ClassContext, TypePrimitive, 0, "1.3.6.1.4.1.4203.1.11.1",
                          "Password Modify Request"));
  Packet seq = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {},
                               "PasswordModifyRequestValue");
  if (!UserIdentity.empty()) {
    seq.AppendChild(NewString(ClassContext, TypePrimitive, 0, UserIdentity, "userIdentity"));
  }
  if (!OldPasswd.empty()) {
    seq.AppendChild(NewString(ClassContext, TypePrimitive, 1, OldPasswd, "oldPasswd"));
  }
  if (!NewPasswd.empty()) {
    seq.AppendChild(NewString(ClassContext, TypePrimitive, 2, NewPasswd, "newPasswd"));
  }
  // The value's content is the SEQUENCE's encoding; the passwords are not
  // kept as printable values of the outer element.
  Packet value = asn1ber::Encode(ClassContext, TypePrimitive, 1, {}, "Octet String");
  value.Data = seq.Bytes();
  p.AppendChild(std::move(value));
  return p;
}

// ---- printed forms ----

std::string String(ModificationCode c) {
  switch (c) {
    case ModAdd: return "ModAdd";
    case ModDelete: return "ModDelete";
    case ModReplace: return "ModReplace";
    case ModIncrement: return "ModIncrement";
  }
  return toolkit::Sprintf("ModificationCode(%d)", int(c));
}

std::string Mod::DumpMod() const {
  std::string out = String(ModOperation) + ": " + Modification.Name + "\n";
  for (const auto& v : Modification.Values) out += Modification.Name + ": " + v + "\n";
  return out + "-\n";
}

std::string AddRequest::Bytes() const {
  auto p = encodeAddRequest(*this);
  return p.err ? std::string() : p.value.Bytes();
}

std::string AddRequest::String() const {
  std::string out = "dn: " + Entry.DN + "\n";
  for (const auto& a : Entry.Attributes) {
    for (const auto& v : a.Values) out += a.Name + ": " + v + "\n";
  }
  return out + "\n";
}

std::string ModifyRequest::Bytes() const { return encodeModifyRequest(*this).Bytes(); }

std::string ModifyRequest::String() const {
  std::string out = "dn: " + DN + "\nchangetype: modify\n";
  for (const auto& m : Mods) out += m.DumpMod();
  return out;
}

// ---- operations ----

Error Connection::sendSingle(std::int64_t messageID, Packet op, const ControlList& controls) {
  auto envelope = requestBuildPacket(messageID, std::move(op), controls);
  if (envelope.err) return envelope.err;
  return sendReqRespPacket(messageID, envelope.value);
}

Error Connection::Add(const AddRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "messageID channel is closed.");
  auto op = encodeAddRequest(request);
  if (op.err) return op.err;
  if (Debug) {
    std::ostringstream dump;
    asn1ber::printPacket(dump, op.value, 0, false);
    StdLog("encoded add request:");
    StdLog(dump.str());
  }
  return sendSingle(id, std::move(op.value), request.Controls);
}

Error Connection::Modify(const ModifyRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  return sendSingle(id, encodeModifyRequest(request), request.Controls);
}

Error Connection::Delete(const DeleteRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  return sendSingle(id, encodeDeleteRequest(request), request.Controls);
}

Error Connection::ModDn(const ModDnRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  return sendSingle(id, encodeModDnRequest(request), request.Controls);
}

Outcome<bool> Connection::Compare(const CompareRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return {false, Error::New(ErrorClosing, "MessageID channel is closed.")};
  auto envelope = requestBuildPacket(id, encodeCompareRequest(request), request.Controls);
  if (envelope.err) return {false, envelope.err};
  Error err = sendReqRespPacket(id, envelope.value);
  if (err.IsLdapError()) return {err.ResultCode() == ResultCompareTrue, {}};
  if (err) return {false, err};
  return {false, {}};
}

Error Connection::Passwd(const PasswordModifyRequest& request) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  return sendSingle(id, request.Encode(), {});
}

}  // namespace ldap
