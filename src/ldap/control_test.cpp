/*
 * Tests the paging encoder, the three response decoders, the lookups by type and the encoding of
 * control lists. Small builders assemble BER elements, and ReceivedControl passes them through
 * bytes and back, so that the decoders meet a value still packed in its OCTET STRING. Expectations
 * are often exact bytes, printed text or error messages, so a change in wording or element order
 * shows up here. Decoders alter their packet, which is why each call gets one of its own.
 */
#include "ldap/control.h"

#include <gtest/gtest.h>

#include "ldap/internal.h"
#include "ldap/testing_fake_server.h"

namespace ldap {
namespace {

using asn1ber::Packet;
using namespace asn1ber;

// A control as received: type, optional criticality, value packed in an
// OCTET STRING.
Packet ReceivedControl(const std::string& type, std::optional<bool> crit, const Packet& inner) {
  // Criticality is added only when crit holds a value: nullopt gives two elements, while true or
  // false gives three. That choice decides which branch of decodeControlTypeAndCrit runs.
  Packet control = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  control.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, type, ""));
  if (crit) control.AppendChild(NewBoolean(ClassUniversal, TypePrimitive, TagBoolean, *crit, ""));
  control.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, inner.Bytes(), ""));
  // The result is dereferenced without a check, so the arguments must form a control that decodes.
  // Broken input is built by hand in the tests instead.
  return *DecodePacket(control.Bytes());
}

// Children are appended in the order given, so the list in the braces is also the order on the
// wire.
Packet Seq(std::vector<Packet> children) {
  Packet s = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  for (auto& c : children) s.AppendChild(std::move(c));
  return s;
}
Packet Int(std::int64_t v) { return NewInteger(ClassUniversal, TypePrimitive, TagInteger, v, ""); }
// Differs from Int only in its tag; the tests use it for result codes, which LDAP sends as
// ENUMERATED.
Packet Enum(std::int64_t v) { return NewInteger(ClassUniversal, TypePrimitive, TagEnumerated, v, ""); }
Packet Str(const std::string& v) { return NewString(ClassUniversal, TypePrimitive, TagOctetString, v, ""); }

// Pins the encoding byte for byte, first with an empty cookie and then with a cookie set.
TEST(ControlPagingEncode, WireFormAndPrintedForm) {
  ControlPaging c(500);
  auto enc = c.Encode();
  ASSERT_FALSE(enc.err);
  // 30 22 opens a SEQUENCE of 34 bytes: 24 for the type (04 16 and 22 characters) and 10 for the
  // value, 36 with the header. The explicit lengths are needed because the last piece ends in a
  // zero byte, which would end a plain C string early.
  std::string want = std::string("\x30\x22\x04\x16", 4) + "1.2.840.113556.1.4.319" +
                     std::string("\x04\x08\x30\x06\x02\x02\x01\xF4\x04\x00", 10);
  EXPECT_EQ(enc.value.Bytes(), want);
  EXPECT_EQ(want.size(), 36u);
  EXPECT_EQ(enc.value.Children[0].Description, "Control Type (Paging)");
  EXPECT_EQ(c.String(),
            "Control Type: Paging (\"1.2.840.113556.1.4.319\")  Criticality: false  "
            "PagingSize: 500  Cookie: \"\"");
  c.SetCookie("xy");
  auto withCookie = c.Encode();
  // Offset 26 skips the outer header (2 bytes) and the type element (24). The two cookie bytes
  // raise three nested lengths by two: the cookie from 00 to 02, the SEQUENCE from 06 to 08 and
  // the OCTET STRING from 08 to 0a.
  EXPECT_EQ(withCookie.value.Bytes().substr(26), std::string("\x04\x0a\x30\x08\x02\x02\x01\xF4\x04\x02xy", 12));
}

// Covers good paging values first, then a size of the wrong kind, and then packets that break off
// at different depths.
TEST(ControlDecode, PagingResponses) {
  // The last cookie holds a zero byte and FF, so it would come out changed if cookies were handled
  // as C strings or as text.
  struct Case {
    std::int64_t size;
    std::string cookie;
  } cases[] = {{0, "abc"}, {12, ""}, {100000, std::string("\x00\xff", 2)}};
  for (const auto& c : cases) {
    Packet p = ReceivedControl(std::string(ControlTypePaging), std::nullopt,
                               Seq({Int(c.size), Str(c.cookie)}));
    auto out = NewControlPagingFromPacket(p);
    ASSERT_FALSE(out.err) << out.err.Text();
    auto paging = std::dynamic_pointer_cast<ControlPaging>(out.value);
    ASSERT_TRUE(paging);
    EXPECT_EQ(paging->PagingSize, std::uint32_t(c.size));
    EXPECT_EQ(paging->Cookie, c.cookie);
    // The value is child 1 because these controls carry no criticality.
    EXPECT_EQ(p.Children[1].Description, "Control Value (Paging)");
  }
  // A size that is not an integer.
  Packet bad = ReceivedControl(std::string(ControlTypePaging), std::nullopt, Seq({Str("x"), Str("")}));
  auto out = NewControlPagingFromPacket(bad);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.Text(), "type assertion uint64 for x failed!\n");
  // Too few elements or an undecodable value never crash.
  Packet shortInner = ReceivedControl(std::string(ControlTypePaging), std::nullopt, Seq({Int(1)}));
  EXPECT_TRUE(NewControlPagingFromPacket(shortInner).err);
  // The value 30 05 announces five content bytes but none follow, so the control itself decodes
  // and its value does not.
  Packet garbage = Seq({Str(std::string(ControlTypePaging)), Str("\x30\x05")});
  auto g = DecodePacket(garbage.Bytes());
  EXPECT_TRUE(NewControlPagingFromPacket(*g).err);
  // Fails in the frame step, where there is no value element to label.
  Packet onlyType = *DecodePacket(Seq({Str(std::string(ControlTypePaging))}).Bytes());
  EXPECT_TRUE(NewControlPagingFromPacket(onlyType).err);
}

TEST(ControlDecode, SortAndListViewResponses) {
  // The explicit criticality makes three elements. The lone result code 0 must still produce an
  // Err that is an LDAP error, holding ResultSuccess.
  Packet sortOnly = ReceivedControl(std::string(ControlTypeServerSideSortResponse), true, Seq({Enum(0)}));
  auto s = NewControlServerSideSortResponse(sortOnly);
  ASSERT_FALSE(s.err);
  auto sort = std::dynamic_pointer_cast<ControlServerSideSortResponse>(s.value);
  EXPECT_TRUE(sort->Criticality);
  EXPECT_EQ(sort->AttributeName, "");
  EXPECT_TRUE(sort->Err.IsLdapError());
  EXPECT_EQ(sort->Err.ResultCode(), ResultSuccess);

  // Two inner elements bring in the attribute name; the code 16 shows up as a number in the
  // printed form.
  Packet sortNamed = ReceivedControl(std::string(ControlTypeServerSideSortResponse), std::nullopt,
                                     Seq({Enum(16), Str("cn")}));
  sort = std::dynamic_pointer_cast<ControlServerSideSortResponse>(
      NewControlServerSideSortResponse(sortNamed).value);
  EXPECT_EQ(sort->AttributeName, "cn");
  EXPECT_EQ(sort->Err.ResultCode(), ResultNoSuchAttribute);
  EXPECT_EQ(sort->String(),
            "Control Type: ServerSideSortResponse (\"1.2.840.113556.1.4.474\")  Criticality: "
            "false, AttributeName: cn, ErrorValue: 16");
  Packet sortBad = ReceivedControl(std::string(ControlTypeServerSideSortResponse), std::nullopt,
                                   Seq({Str("x")}));
  EXPECT_EQ(NewControlServerSideSortResponse(sortBad).err.Text(),
            "type assertion ResultCode for x failed!");

  // Three elements are a complete list view response, so ContextID stays empty and the printed
  // line ends after its label.
  Packet vlv3 = ReceivedControl(std::string(ControlTypeVlvResponse), std::nullopt,
                                Seq({Int(4), Int(90), Enum(0)}));
  auto v = std::dynamic_pointer_cast<ControlVlvResponse>(NewControlVlvResponse(vlv3).value);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->TargetPosition, 4u);
  EXPECT_EQ(v->ContentCount, 90u);
  EXPECT_EQ(v->ContextID, "");
  EXPECT_EQ(v->String(),
            "Control Type: VlvResponse (\"2.16.840.1.113730.3.4.10\")  Criticality: false, "
            "TargetPosition: 4, ContentCount: 90, ErrorValue: 0, ContextID: ");
  // The fourth element supplies the context ID. Criticality is sent as an explicit false here, so
  // this also runs the three-element frame branch.
  Packet vlv4 = ReceivedControl(std::string(ControlTypeVlvResponse), false,
                                Seq({Int(1), Int(2), Enum(53), Str("ctx")}));
  v = std::dynamic_pointer_cast<ControlVlvResponse>(NewControlVlvResponse(vlv4).value);
  EXPECT_EQ(v->ContextID, "ctx");
  EXPECT_EQ(v->Err.ResultCode(), ResultUnwillingToPerform);
  // The text in first place stops the integer loop, and the message quotes the offending value.
  Packet vlvBad = ReceivedControl(std::string(ControlTypeVlvResponse), std::nullopt,
                                  Seq({Str("a"), Int(2), Enum(0)}));
  EXPECT_EQ(NewControlVlvResponse(vlvBad).err.Text(), "type assertion uint64 for a failed!");
  // Stopped by the element count, before any of the values is looked at.
  Packet vlvShort = ReceivedControl(std::string(ControlTypeVlvResponse), std::nullopt, Seq({Int(1)}));
  EXPECT_TRUE(NewControlVlvResponse(vlvShort).err);
}

TEST(ControlLists, FindTypeNamesAndEncoding) {
  auto a = std::make_shared<ControlPaging>(1);
  auto b = std::make_shared<ControlVlvResponse>();
  auto c = std::make_shared<ControlPaging>(2);
  // The response control comes first, so the expected index 1 is a position in the whole list and
  // not among the matches. Having a before c shows that the first match wins.
  ControlList list{b, a, c};
  auto [i, found] = FindControl(list, ControlTypePaging);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(found, a);
  EXPECT_EQ(FindControl(list, ControlTypeServerSideSortResponse).first, -1);
  EXPECT_EQ(FindControl(list, ControlTypeServerSideSortResponse).second, nullptr);

  EXPECT_EQ(ControlTypeString("1.3.6.1.4.1.4203.1.11.1"), "");
  EXPECT_EQ(ControlTypeString(ControlTypeSubtreeDeleteRequest), "SubtreeDeleteRequest");
  EXPECT_EQ(ControlTypeString(ControlTypeVlvRequest), "VlvRequest");

  auto enc = encodeControls({a});
  ASSERT_FALSE(enc.err);
  // The cast is needed because char may be signed, and A0 would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(enc.value.Bytes()[0]), 0xA0);
  // A response control cannot be sent: 205.
  auto refused = encodeControls({a, b});
  // The first control encodes well, yet the second one's refusal fails the whole call.
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.ResultCode(), ErrorEncoding);
  EXPECT_EQ(refused.err.Message(), "Encode of Control unsupported.");
  // Callers tell an unsupported type by this null.
  EXPECT_EQ(FindControlDecoder("1.2.3"), nullptr);
  EXPECT_NE(FindControlDecoder(ControlTypePaging), nullptr);
}

}  // namespace
}  // namespace ldap
