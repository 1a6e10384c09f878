/*
 * Tests the printed code names, the text forms of Error and how getResultCode reads a server's
 * answer. The response tests build packets with FakeServer, turn them into bytes and decode them
 * again, so the reader works on what would arrive over a connection. Malformed shapes are expected
 * to yield one of the client's own codes.
 */
#include "ldap/error.h"

#include <gtest/gtest.h>

#include "ldap/internal.h"
#include "ldap/testing_fake_server.h"

namespace ldap {
namespace {

using asn1ber::Packet;
using testing::FakeServer;

// The cases mix named codes with gaps (9, 15, 35), a client code (201) and 255, the largest value
// the enum's 8-bit type can hold.
TEST(ResultCodeNames, PrintedNamesAndFallback) {
  struct Case {
    int code;
    std::string name;
  } cases[] = {
      {0, "ResultSuccess"},           {8, "ResultStrongAuthRequired"},
      {9, "ResultCode(9)"},           {15, "ResultCode(15)"},
      {35, "ResultCode(35)"},         {49, "ResultInvalidCredentials"},
      {80, "ResultOther"},            {201, "ResultCode(201)"},
      {255, "ResultCode(255)"},       {71, "ResultAffectsMultipleDSAs"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(ResultCode(c.code)), c.name);
  EXPECT_EQ(String(ApplicationCode(17)), "ApplicationCode(17)");
  EXPECT_EQ(String(ApplicationCode(19)), "ApplicationSearchResultReference");
  EXPECT_EQ(String(ApplicationCode(24)), "ApplicationExtendedResponse");
}

TEST(LdapError, TextForms) {
  Error e = Error::New(ResultInvalidCredentials, "invalid credentials");
  EXPECT_TRUE(e.IsLdapError());
  EXPECT_EQ(e.ResultCode(), ResultInvalidCredentials);
  EXPECT_EQ(e.Text(), "LDAP Result Code 49 \"ResultInvalidCredentials\": invalid credentials");
  // 211 has no printed name, so the number shows up twice, the second time through the fallback.
  EXPECT_EQ(Error::New(ErrorClosing, "Response Channel Closed").Text(),
            "LDAP Result Code 211 \"ResultCode(211)\": Response Channel Closed");
  Error mismatch = Error::ValueMismatch(asn1ber::Value(std::int64_t(5)));
  EXPECT_TRUE(mismatch.IsValueMismatch());
  EXPECT_FALSE(mismatch.IsLdapError());
  EXPECT_EQ(mismatch.Text(), "Unexpected value type: int64");
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error::Plain("x").ToToolkit().Text(), "x");
}

// Builds a result for message 1 and appends a context-tagged element 3 that holds one octet string
// per URL.
Packet Referral(int code, std::vector<std::string> urls) {
  using namespace asn1ber;
  Packet op = FakeServer::Result(1, code, "text");
  Packet refs = Encode(ClassContext, TypeConstructed, 3, {}, "");
  for (const auto& u : urls) refs.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, u, ""));
  op.AppendChild(std::move(refs));
  return FakeServer::Envelope(1, std::move(op));
}

TEST(ResultReading, ShapesOfResponses) {
  using namespace asn1ber;
  auto read = [](const Packet& p) {
    auto back = DecodePacket(p.Bytes());  // as received: values decoded by the reader
    return getResultCode(*back);
  };
  auto r = read(FakeServer::Envelope(1, FakeServer::Result(1, 49, "bad password")));
  EXPECT_EQ(r.first, ResultInvalidCredentials);
  EXPECT_EQ(r.second, "bad password");

  r = read(FakeServer::Envelope(1, FakeServer::Result(1, 0, "")));
  EXPECT_EQ(r.first, ResultSuccess);

  // With exactly one URL the message becomes that URL instead of the diagnostic "text".
  r = read(Referral(10, {"ldap://other/"}));
  EXPECT_EQ(r.first, ResultReferral);
  EXPECT_EQ(r.second, "ldap://other/");

  // A second URL makes the answer invalid, even though the code is still 10.
  r = read(Referral(10, {"ldap://a/", "ldap://b/"}));
  EXPECT_EQ(r.first, ErrorNetwork);
  EXPECT_EQ(r.second, "Invalid packet format");

  // Four children with code 0 (server credentials of a bind): invalid.
  r = read(Referral(0, {"creds"}));
  EXPECT_EQ(r.first, ErrorNetwork);

  // Too few children, and an operation that is not constructed.
  Packet shortEnv = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  // Just the message ID, with no operation after it.
  shortEnv.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, 1, ""));
  EXPECT_EQ(read(shortEnv).first, ErrorNetwork);
  Packet prim = FakeServer::Envelope(1, NewString(ClassApplication, TypePrimitive, 1, "x", ""));
  EXPECT_EQ(read(prim), std::make_pair(ErrorNetwork, std::string("Invalid packet format")));

  // A result code that is not an integer.
  Packet op = Encode(ClassApplication, TypeConstructed, 1, {}, "");
  // The operation has three children, so it is the type of the first that this case exercises; the
  // third still comes back as the message.
  op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "zero", ""));
  op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "", ""));
  op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "why", ""));
  r = read(FakeServer::Envelope(1, std::move(op)));
  EXPECT_EQ(r.first, ErrorUnexpectedResponse);
  EXPECT_EQ(r.second, "why");

  // A code outside 0..255 never reads as success.
  r = read(FakeServer::Envelope(1, FakeServer::Result(1, 256, "")));
  // 256 cut to 8 bits is 0, which is ResultSuccess, so a bare narrowing cast in the reader would
  // turn this failure into a success.
  EXPECT_NE(r.first, ResultSuccess);
}

}  // namespace
}  // namespace ldap
