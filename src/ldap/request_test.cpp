// Request encoders, response decoding and the entry record.
#include <gtest/gtest.h>

#include <sstream>

#include "ldap/internal.h"
#include "ldap/testing_fake_server.h"

namespace ldap {
namespace {

using asn1ber::Packet;
using testing::FakeServer;

// Takes ints so that octets such as 0x80 can be listed; in a list of signed char they would be
// narrowing errors.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += char(b);
  return out;
}

// Expected bytes are written out by hand, so the encoders are not checked against themselves
// alone.
TEST(RequestEncoding, BindAbandonDeleteAndEnvelope) {
  Packet bind = encodeSimpleBindRequest("cn=admin", "pw");
  EXPECT_EQ(bind.Bytes(), B({0x60, 0x11, 0x02, 0x01, 0x03, 0x04, 0x08}) + "cn=admin" +
                              B({0x80, 0x02}) + "pw");
  auto env = requestBuildPacket(7, encodeSimpleBindRequest("cn=admin", "pw"), {});
  ASSERT_FALSE(env.err);
  // The length 0x16 is 22: three bytes for the id element and 19 for the whole bind, its two
  // header bytes included.
  EXPECT_EQ(env.value.Bytes(), B({0x30, 0x16, 0x02, 0x01, 0x07}) + bind.Bytes());
  // The password never shows in a packet dump.
  std::ostringstream dump;
  asn1ber::printPacket(dump, env.value, 0, false);
  // The search text includes the closing quote, which would directly follow a printed value. The
  // next check shows that the line is still there with its length, but with empty quotes.
  EXPECT_EQ(dump.str().find("pw\""), std::string::npos);
  EXPECT_NE(dump.str().find("Password: (Context, Primitive, 0x00) Len=2 \"\""), std::string::npos);

  EXPECT_EQ(encodeAbandonRequest(5).Bytes(), B({0x50, 0x01, 0x05}));
  // 300 is 0x012C and takes two content bytes, where 5 takes one.
  EXPECT_EQ(encodeAbandonRequest(300).Bytes(), B({0x50, 0x02, 0x01, 0x2C}));
  // A delete is primitive, with the DN itself as content: 0x40 + 10 gives 0x4A, and the DN has
  // eight characters.
  EXPECT_EQ(encodeDeleteRequest({"cn=x,o=y", {}}).Bytes(), B({0x4A, 0x08}) + "cn=x,o=y");
  EXPECT_EQ(encodeTLSRequest().Bytes(), B({0x77, 0x18, 0x80, 0x16}) + "1.3.6.1.4.1.1466.20037");

  // Controls follow the operation; a response control cannot be sent.
  auto paged = requestBuildPacket(2, encodeDeleteRequest({"cn=x", {}}),
                                  {std::make_shared<ControlPaging>(10)});
  ASSERT_FALSE(paged.err);
  ASSERT_EQ(paged.value.Children.size(), 3u);
  EXPECT_EQ(paged.value.Children[2].Tag, 0u);
  auto refused = requestBuildPacket(2, encodeDeleteRequest({"cn=x", {}}),
                                    {std::make_shared<ControlVlvResponse>()});
  // The refusal comes from encoding the control, and requestBuildPacket hands its code through.
  EXPECT_EQ(refused.err.ResultCode(), ErrorEncoding);
}

TEST(RequestEncoding, ModifyDnCompareAndPasswordModify) {
  // An empty new superior is left out, not sent as an empty string, so the request has three
  // children here and four below.
  Packet three = encodeModDnRequest({"cn=a,o=x", "cn=b", true, "", {}});
  ASSERT_EQ(three.Children.size(), 3u);
  EXPECT_EQ(three.Bytes()[0], char(0x6C));
  EXPECT_EQ(three.Children[2].Bytes(), B({0x01, 0x01, 0x01}));
  Packet four = encodeModDnRequest({"cn=a,o=x", "cn=b", false, "o=z", {}});
  ASSERT_EQ(four.Children.size(), 4u);
  EXPECT_EQ(four.Children[3].Bytes(), B({0x80, 0x03}) + "o=z");

  Packet cmp = encodeCompareRequest({"cn=a", "mail", "a*(b)", {}});
  // The asserted value goes unchanged: no filter escapes apply.
  EXPECT_EQ(cmp.Bytes(), B({0x6E, 0x15, 0x04, 0x04}) + "cn=a" + B({0x30, 0x0D, 0x04, 0x04}) +
                             "mail" + B({0x04, 0x05}) + "a*(b)");

  PasswordModifyRequest onlyNew{"", "", "secret"};
  Packet pm = onlyNew.Encode();
  EXPECT_EQ(pm.Bytes()[0], char(0x77));
  EXPECT_EQ(pm.Children[0].Bytes(), B({0x80, 0x17}) + "1.3.6.1.4.1.4203.1.11.1");
  // Empty fields are skipped, yet the new password keeps tag 2 when it stands alone, which is how
  // it is told from the user and the old password. Six characters give 0x08 for the sequence and
  // 0x0A for the wrapper.
  EXPECT_EQ(pm.Children[1].Bytes(), B({0x81, 0x0A, 0x30, 0x08, 0x82, 0x06}) + "secret");
  PasswordModifyRequest all{"uid=u", "old", "new"};
  // Data leaves out the element's own header, so the expectation starts at the inner sequence: 7 +
  // 5 + 5 = 17, or 0x11.
  EXPECT_EQ(all.Encode().Children[1].Data,
            B({0x30, 0x11, 0x80, 0x05}) + "uid=u" + B({0x81, 0x03}) + "old" + B({0x82, 0x03}) + "new");
  PasswordModifyRequest none;
  // With nothing set, the empty sequence is still sent.
  EXPECT_EQ(none.Encode().Children[1].Bytes(), B({0x81, 0x02, 0x30, 0x00}));
}

TEST(RequestEncoding, AddAndModify) {
  AddRequest add;
  add.Entry.DN = "cn=x";
  add.AddAttribute({"cn", {"x"}});
  add.AddAttributes({{"objectClass", {"top", "person"}}, {"CN", {"y"}}});
  // Names are matched without regard to case, so the value under CN joins cn, and the text form
  // below prints both under the first spelling.
  EXPECT_EQ(add.Entry.GetAttributeValues("cn"), (std::vector<std::string>{"x", "y"}));
  auto enc = encodeAddRequest(add);
  ASSERT_FALSE(enc.err);
  EXPECT_EQ(enc.value.Bytes()[0], char(0x68));
  EXPECT_EQ(add.Bytes(), enc.value.Bytes());
  EXPECT_EQ(add.String(), "dn: cn=x\ncn: x\ncn: y\nobjectClass: top\nobjectClass: person\n\n");

  AddRequest empty;
  empty.Entry.DN = "cn=x";
  // Put into the list directly to get an attribute without values, which an add request must
  // refuse.
  empty.Entry.Attributes.push_back({"mail", {}});
  auto refused = encodeAddRequest(empty);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.ResultCode(), ErrorEncoding);
  EXPECT_EQ(refused.err.Message(), "attribute mail had no values.");
  // Bytes has no way to return an error, so a failed encoding shows only as an empty string.
  EXPECT_EQ(empty.Bytes(), "");

  ModifyRequest mod{"cn=x", {}, {}};
  mod.AddMod({ModReplace, {"description", {"y"}}});
  EXPECT_EQ(mod.String(), "dn: cn=x\nchangetype: modify\nModReplace: description\ndescription: y\n-\n");
  // Unlike an add, a modification may have no values; for a delete this means the whole attribute,
  // and it goes out as the empty set 31 00 checked below.
  mod.AddMods({{ModDelete, {"mail", {}}}});
  Packet m = encodeModifyRequest(mod);
  EXPECT_EQ(m.Bytes()[0], char(0x66));
  // Child 1 of the request is the list of changes, and its second entry is the delete added last.
  const Packet& del = m.Children[1].Children[1];
  EXPECT_EQ(del.Children[0].Bytes(), B({0x0A, 0x01, 0x01}));
  EXPECT_EQ(del.Children[1].Children[1].Bytes(), B({0x31, 0x00}));
  EXPECT_EQ(mod.Bytes(), m.Bytes());
  // A number without a name is printed as the type and the number.
  EXPECT_EQ(String(ModificationCode(4)), "ModificationCode(4)");
  EXPECT_EQ(String(ModIncrement), "ModIncrement");
}

TEST(RequestEncoding, SearchRequest) {
  SearchRequest req;
  req.BaseDN = "o=x";
  req.Zediv = ScopeWholeSubtree;
  req.SizeLimit = 10;
  req.Filter = "(cn=a)";
  req.Attributes = {"cn", "mail"};
  auto enc = encodeSearchRequest(req);
  ASSERT_FALSE(enc.err);
  const Packet& p = enc.value;
  EXPECT_EQ(p.Bytes()[0], char(0x63));
  // The eight children are fixed by position: scope at 1, size limit at 3, types-only flag at 5,
  // filter at 6 and attributes at 7. The filter is embedded as its compiled element, hence 0xA3
  // for an equality match.
  ASSERT_EQ(p.Children.size(), 8u);
  EXPECT_EQ(p.Children[1].Bytes(), B({0x0A, 0x01, 0x02}));
  EXPECT_EQ(p.Children[3].Bytes(), B({0x02, 0x01, 0x0A}));
  EXPECT_EQ(p.Children[5].Bytes(), B({0x01, 0x01, 0x00}));
  EXPECT_EQ(p.Children[6].Bytes()[0], char(0xA3));
  EXPECT_EQ(p.Children[7].Children.size(), 2u);

  // A default request has an empty filter, and the compiler's error comes out of the encoder
  // unchanged.
  SearchRequest zero;
  auto bad = encodeSearchRequest(zero);
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.ResultCode(), ErrorFilterCompile);
  EXPECT_EQ(bad.err.Message(), "Filter of zero length");
  EXPECT_EQ(String(Zediv(3)), "Zediv(3)");
  EXPECT_EQ(String(Deref(4)), "Deref(4)");
  EXPECT_EQ(String(DerefAlways), "DerefAlways");
  EXPECT_EQ(String(SearchResultType(6)), "SearchResultType(6)");
}

TEST(SearchDecoding, ResponsesOfEachKind) {
  // The packet goes through bytes and back, so the decoder sees what a real response would give
  // and not the labels and values set while building it.
  auto decode = [](const Packet& p) {
    auto received = asn1ber::DecodePacket(p.Bytes());
    return decodeSearchResponse(*received);
  };
  auto entry = decode(FakeServer::Envelope(1, FakeServer::EntryOp("cn=a", {{"cn", {"a", "b"}}, {"sn", {}}})));
  ASSERT_FALSE(entry.err);
  ASSERT_TRUE(entry.value.Entry);
  EXPECT_EQ(entry.value.Entry->String(), "dn: cn=a\ncn: a\ncn: b\n");
  // The attribute sn came without values: it is kept in the entry, though the text form has no
  // line for it.
  EXPECT_EQ(entry.value.Entry->Attributes.size(), 2u);

  using namespace asn1ber;
  Packet ref = Encode(ClassApplication, TypeConstructed, 19, {}, "");
  ref.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "ldap://a/", ""));
  ref.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "ldap://b/", ""));
  auto refs = decode(FakeServer::Envelope(1, std::move(ref)));
  ASSERT_FALSE(refs.err);
  EXPECT_EQ(refs.value.Referrals, (std::vector<std::string>{"ldap://a/", "ldap://b/"}));

  Packet done = FakeServer::Envelope(1, FakeServer::Result(5, 0, ""));
  // Appended after the operation, which makes the controls the third child of the envelope, where
  // they belong.
  done.AppendChild(FakeServer::PagingControls(0, "ck"));
  auto d = decode(done);
  ASSERT_FALSE(d.err);
  ASSERT_EQ(d.value.Controls.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ControlPaging>(d.value.Controls[0])->Cookie, "ck");
  EXPECT_TRUE(decode(FakeServer::Envelope(1, FakeServer::Result(5, 0, ""))).value.Controls.empty());

  // A closing result with a code other than success becomes the error itself, with the server's
  // text kept.
  auto limit = decode(FakeServer::Envelope(1, FakeServer::Result(5, 4, "size limit")));
  EXPECT_EQ(limit.err.Text(), "LDAP Result Code 4 \"ResultSizeLimitExceeded\": size limit");

  // Wrong kinds of values, odd tags and short shapes.
  Packet intDn = Encode(ClassApplication, TypeConstructed, 4, {}, "");
  // An integer stands where the DN string belongs; the decoder must name the type it found instead
  // of using an empty DN.
  intDn.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, 5, ""));
  intDn.AppendChild(Encode(ClassUniversal, TypeConstructed, TagSequence, {}, ""));
  EXPECT_EQ(decode(FakeServer::Envelope(1, std::move(intDn))).err.Text(),
            "Unexpected value type: int64");
  auto odd = decode(FakeServer::Envelope(1, FakeServer::Result(7, 0, "")));
  EXPECT_EQ(odd.err.ResultCode(), ErrorDecoding);
  EXPECT_EQ(odd.err.Message(), "Couldn't decode search result.");
  // An entry without children must give an error before its DN or attributes are indexed.
  Packet shortEntry = Encode(ClassApplication, TypeConstructed, 4, {}, "");
  EXPECT_TRUE(decode(FakeServer::Envelope(1, std::move(shortEntry))).err);
}

TEST(Entries, AttributeAccessIgnoresCase) {
  Entry e{"cn=x", {}};
  e.AddAttributeValue("cn", "a");
  e.AddAttributeValue("CN", "b");
  // An empty single value is dropped and creates no attribute, so mail has index -1 below. The
  // plural form keeps empty strings: Sn holds both "" and s.
  e.AddAttributeValue("mail", "");
  // Adding no values leaves no name behind, which is why the text form shows the later spelling
  // Sn.
  e.AddAttributeValues("sn", {});
  e.AddAttributeValues("Sn", {"", "s"});
  EXPECT_EQ(e.GetAttributeIndex("cN"), 0);
  EXPECT_EQ(e.GetAttributeIndex("mail"), -1);
  EXPECT_EQ(e.GetAttributeValue("mail"), "");
  EXPECT_TRUE(e.GetAttributeValues("mail").empty());
  EXPECT_EQ(e.GetAttributeValues("SN"), (std::vector<std::string>{"", "s"}));
  EXPECT_EQ(e.GetAttributeValue("cn"), "a");
  EXPECT_EQ(e.String(), "dn: cn=x\ncn: a\ncn: b\nSn: \nSn: s\n");
  SearchResult r;
  r.Entries = {e, Entry{"cn=y", {{"o", {"z"}}}}};
  // The text of a result is that of its entries one after the other, with no separator added.
  EXPECT_EQ(r.String(), e.String() + "dn: cn=y\no: z\n");
}

}  // namespace
}  // namespace ldap
