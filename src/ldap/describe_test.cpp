/*
 * Checks the labels that addLDAPDescriptions writes and the error it returns for incomplete
 * messages. Most messages are built with helpers, turned into bytes and decoded again by Received,
 * so the labels under test come from the labelling and not from the builders. The cases run from a
 * plain result through requests, entries and tags without special handling to a paging control
 * labelled twice and messages with children missing.
 */
#include <gtest/gtest.h>

#include "ldap/internal.h"
#include "ldap/testing_fake_server.h"

namespace ldap {
namespace {

using asn1ber::Packet;
using testing::FakeServer;

// Null when the bytes do not decode; the tests dereference it directly, so they must pass
// well-formed packets.
std::unique_ptr<Packet> Received(const Packet& p) { return asn1ber::DecodePacket(p.Bytes()); }

// Operation tag 1 selects the result layout, and the code 49 must appear by name in the label.
TEST(Descriptions, BindResponseIsLabelledByPosition) {
  auto p = Received(FakeServer::Envelope(3, FakeServer::Result(1, 49, "no")));
  ASSERT_FALSE(addLDAPDescriptions(*p));
  EXPECT_EQ(p->Description, "LDAP Response");
  EXPECT_EQ(p->Children[0].Description, "Message ID");
  const Packet& op = p->Children[1];
  EXPECT_EQ(op.Description, "ApplicationBindResponse");
  EXPECT_EQ(op.Children[0].Description, "Result Code (ResultInvalidCredentials)");
  EXPECT_EQ(op.Children[1].Description, "Matched DN");
  EXPECT_EQ(op.Children[2].Description, "Error Message");
}

// Runs through the other branches of the dispatch, including the one where nothing matches.
TEST(Descriptions, RequestsEntriesAndUnknownTags) {
  using namespace asn1ber;
  auto req = Received(requestBuildPacket(1, encodeSimpleBindRequest("cn=a", "pw"), {}).value);
  ASSERT_FALSE(addLDAPDescriptions(*req));
  // The envelope is first labelled as a response, so this also shows that the request branch
  // replaces that label.
  EXPECT_EQ(req->Description, "LDAP Request");
  EXPECT_EQ(req->Children[1].Description, "ApplicationBindRequest");

  auto entry = Received(FakeServer::Envelope(2, FakeServer::EntryOp("cn=x", {{"mail", {"a", "b"}}})));
  ASSERT_FALSE(addLDAPDescriptions(*entry));
  const Packet& op = entry->Children[1];
  EXPECT_EQ(op.Children[0].Description, "Object Name");
  EXPECT_EQ(op.Children[1].Description, "Attributes");
  const Packet& attr = op.Children[1].Children[0];
  EXPECT_EQ(attr.Description, "Attribute");
  EXPECT_EQ(attr.Children[0].Description, "Attribute Name");
  EXPECT_EQ(attr.Children[1].Description, "Attribute Values");
  for (const auto& v : attr.Children[1].Children) EXPECT_EQ(v.Description, "Attribute Value");

  // A modify response gets its name and nothing more.
  auto mod = Received(FakeServer::Envelope(4, FakeServer::Result(7, 0, "")));
  ASSERT_FALSE(addLDAPDescriptions(*mod));
  EXPECT_EQ(mod->Children[1].Description, "ApplicationModifyResponse");
  EXPECT_EQ(mod->Children[1].Children[0].Description, "");

  // A tag without a name prints through ApplicationCode(%d).
  auto odd = Received(FakeServer::Envelope(4, FakeServer::Result(20, 0, "")));
  // An unknown operation is no error; only its label falls back to the number.
  ASSERT_FALSE(addLDAPDescriptions(*odd));
  EXPECT_EQ(odd->Children[1].Description, "ApplicationCode(20)");
}

// Labelling a paging control also changes its shape, so this test checks the tree after one pass
// and then that another pass changes nothing.
TEST(Descriptions, PagingControlIsReshapedOnce) {
  Packet env = FakeServer::Envelope(5, FakeServer::Result(5, 0, ""));
  env.AppendChild(FakeServer::PagingControls(7, "abc"));
  auto p = Received(env);
  ASSERT_FALSE(addLDAPDescriptions(*p));
  const Packet& control = p->Children[2].Children[0];
  EXPECT_EQ(p->Children[2].Description, "Controls");
  EXPECT_EQ(control.Description, "Control");
  EXPECT_EQ(control.Children[0].Description, "Control Type (Paging)");
  const Packet& value = control.Children[1];
  EXPECT_EQ(value.Description, "Control Value (Paging)");
  // The decoded SEQUENCE is now the only child, and the value's own content is gone. The none
  // Value is what the next pass tests to avoid decoding again.
  ASSERT_EQ(value.Children.size(), 1u);
  EXPECT_TRUE(value.Value.IsNone());
  EXPECT_EQ(value.Children[0].Description, "Real Search Control Value");
  EXPECT_EQ(value.Children[0].Children[0].Description, "Paging Size");
  EXPECT_EQ(value.Children[0].Children[1].Description, "Cookie");
  // The cookie is held as bytes, so AsBytes gives a result here.
  EXPECT_EQ(*value.Children[0].Children[1].Value.AsBytes(), asn1ber::ByteString{"abc"});

  // A second pass gives the same labels and leaves the value as it is.
  std::string before = p->Bytes();
  ASSERT_FALSE(addLDAPDescriptions(*p));
  EXPECT_EQ(p->Bytes(), before);
  // A count of two would mean that the second pass had attached the decoded tree again.
  EXPECT_EQ(p->Children[2].Children[0].Children[1].Children.size(), 1u);
}

// Removes children at different levels: inside a control, inside a result, inside an entry and
// from the envelope itself. Each must end in the same error.
TEST(Descriptions, MissingChildrenFailWith204) {
  using namespace asn1ber;
  // A control with only its type.
  Packet env = FakeServer::Envelope(5, FakeServer::Result(5, 0, ""));
  Packet controls = Encode(ClassContext, TypeConstructed, 0, {}, "");
  Packet control = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  control.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "1.2.3", ""));
  controls.AppendChild(std::move(control));
  env.AppendChild(std::move(controls));
  auto p = Received(env);
  Error err = addLDAPDescriptions(*p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.ResultCode(), ErrorDebugging);
  EXPECT_EQ(err.Message(), "Cannot process packet to add descriptions");
  // Written before the missing value was noticed, so the label remains after the failure. The
  // parentheses are empty because 1.2.3 has no printed name.
  EXPECT_EQ(p->Children[2].Children[0].Children[0].Description, "Control Type ()");

  // A search result done with too few fields; an entry without attributes.
  Packet done = Encode(ClassApplication, TypeConstructed, 5, {}, "");
  // Supplies the result code alone, so the matched DN and the message are missing.
  done.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagEnumerated, 0, ""));
  // The decoded temporary lives until the end of the whole expression, so handing it over by
  // reference is valid for the call.
  EXPECT_TRUE(addLDAPDescriptions(*Received(FakeServer::Envelope(1, std::move(done)))));
  Packet entry = Encode(ClassApplication, TypeConstructed, 4, {}, "");
  // Gives the entry a name but no attribute list; an empty list would have passed.
  entry.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "cn=x", ""));
  EXPECT_TRUE(addLDAPDescriptions(*Received(FakeServer::Envelope(1, std::move(entry)))));
  // An envelope without children.
  Packet empty = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  // Passed in without the round trip; it fails at the message ID check, before any operation tag
  // is read.
  EXPECT_TRUE(addLDAPDescriptions(empty));
}

}  // namespace
}  // namespace ldap
