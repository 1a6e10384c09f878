// The connection against a scripted peer: message routing, time-outs,
// closing, and the search and write operations' handling of responses.
#include "ldap/connection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ldap/testing_fake_server.h"

namespace ldap {
namespace {

using asn1ber::Packet;
using testing::FakeServer;

// Each LDAPMessage is a sequence of message id, operation and optional controls, so the id is
// child 0 and the operation child 1. The id is dereferenced unchecked, so tests first ASSERT that
// the packet was read.
std::int64_t IdOf(const Packet& p) { return *p.Children[0].Value.AsInt64(); }
std::uint64_t OpTag(const Packet& p) { return p.Children[1].Tag; }

// The server is declared before the connection, so the address exists when the constructor copies
// it, and the connection is destroyed first, joining its I/O thread while the server is still
// there. Tests declare their futures after the Peer for the same reason: a future from std::async
// waits for its task when destroyed, so lambdas that hold references to the Peer stay valid even
// when an ASSERT leaves the test early.
struct Peer {
  FakeServer server;
  Connection conn;
  Peer(std::chrono::milliseconds readTimeout = std::chrono::milliseconds(0)) {
    conn.Addr = server.Addr();
    conn.NetworkConnectTimeout = std::chrono::seconds(5);
    conn.ReadTimeout = readTimeout;
  }
  // Connects the client and accepts it on the server side.
  void Open() {
    // Connect can run before Accept on the same thread because the system completes the TCP
    // handshake for a listening socket. This holds only while IsTLS and IsSSL are false; a TLS
    // exchange would need the server side to answer during Connect.
    ASSERT_FALSE(conn.Connect());
    ASSERT_TRUE(server.Accept());
  }
};

TEST(ConnectionPeer, BindSendsTheRequestAndReadsTheResult) {
  Peer p;
  p.Open();
  // Bind blocks until its response arrives, so it runs on another thread while the test thread
  // plays the server. The other tests follow the same pattern.
  auto good = std::async(std::launch::async, [&] { return p.conn.Bind("cn=admin", "pw"); });
  auto req = p.server.Read();
  ASSERT_TRUE(req);
  EXPECT_EQ(IdOf(*req), 1);
  // The lengths add up from the inside: version 3 bytes, name 2 + 8, password 2 + 2, together 17
  // (0x11); with that header's 2 bytes and the 3 of the id, 22 (0x16). The literal stops before
  // the name because a hex escape takes in every hex digit that follows, and the c of cn would
  // become part of \x08.
  EXPECT_EQ(req->Bytes(), std::string("\x30\x16\x02\x01\x01\x60\x11\x02\x01\x03\x04\x08", 12) +
                              "cn=admin" + std::string("\x80\x02", 2) + "pw");
  p.server.Send(FakeServer::Envelope(1, FakeServer::Result(1, 0, "")));
  EXPECT_FALSE(good.get());

  auto bad = std::async(std::launch::async, [&] { return p.conn.Bind("cn=admin", "nope"); });
  req = p.server.Read();
  ASSERT_TRUE(req);
  EXPECT_EQ(IdOf(*req), 2);
  p.server.Send(FakeServer::Envelope(2, FakeServer::Result(1, 49, "invalid credentials")));
  Error err = bad.get();
  ASSERT_TRUE(err.IsLdapError());
  EXPECT_EQ(err.Text(), "LDAP Result Code 49 \"ResultInvalidCredentials\": invalid credentials");
}

TEST(ConnectionPeer, DebugTraceNeverShowsThePassword) {
  Peer p;
  p.conn.Debug = true;
  // Debug has to be set before this call, and the capture starts only after it, so the output
  // examined comes from the bind and not from connecting.
  p.Open();
  ::testing::internal::CaptureStdout();
  auto bind = std::async(std::launch::async, [&] { return p.conn.Bind("cn=tracer", "s3cr3t-pw"); });
  auto req = p.server.Read();
  ASSERT_TRUE(req);
  p.server.Send(FakeServer::Envelope(1, FakeServer::Result(1, 0, "")));
  Error err = bind.get();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err);
  // These positive checks give the last one its meaning: they prove that the request was dumped,
  // name included, so a missing password is not just missing output.
  EXPECT_NE(out.find("1: waiting for response"), std::string::npos) << out;
  EXPECT_NE(out.find("User Name: "), std::string::npos) << out;
  EXPECT_NE(out.find("cn=tracer"), std::string::npos);
  EXPECT_EQ(out.find("s3cr3t-pw"), std::string::npos) << out;
}

TEST(ConnectionPeer, ConcurrentRequestsGetTheirOwnResponses) {
  Peer p;
  p.Open();
  auto first = std::async(std::launch::async, [&] { return p.conn.Delete({"cn=first", {}}); });
  auto second = std::async(std::launch::async, [&] { return p.conn.Delete({"cn=second", {}}); });
  // The two threads race, so either request may arrive first and hold either id. Nothing below may
  // assume that a is the first delete.
  auto a = p.server.Read();
  auto b = p.server.Read();
  ASSERT_TRUE(a && b);
  EXPECT_NE(IdOf(*a), IdOf(*b));
  // Unsolicited notice (id 0) and a response for an unknown id are dropped.
  p.server.Send(FakeServer::Envelope(0, FakeServer::Result(24, 0, "")));
  p.server.Send(FakeServer::Envelope(99, FakeServer::Result(11, 0, "")));
  // Answer in reverse order; the code tells which request got which answer.
  for (const Packet* r : {b.get(), a.get()}) {
    // A delete request is a primitive element whose content is the DN itself, so the name is read
    // from Data and not from a child. Request cn=first gets 32 and the other 68, whichever id each
    // has.
    bool isFirst = r->Children[1].Data == "cn=first";
    p.server.Send(FakeServer::Envelope(IdOf(*r), FakeServer::Result(11, isFirst ? 32 : 68, "")));
  }
  EXPECT_EQ(first.get().ResultCode(), ResultNoSuchObject);
  EXPECT_EQ(second.get().ResultCode(), ResultEntryAlreadyExists);
  // The connection is still up.
  auto third = std::async(std::launch::async, [&] { return p.conn.Delete({"cn=third", {}}); });
  auto c = p.server.Read();
  ASSERT_TRUE(c);
  p.server.Send(FakeServer::Envelope(IdOf(*c), FakeServer::Result(11, 0, "")));
  EXPECT_FALSE(third.get());
}

TEST(ConnectionPeer, TimeoutAbandonsTheRequestUnderANewId) {
  Peer p(std::chrono::milliseconds(200));
  p.conn.AbandonMessageOnReadTimeout = true;
  p.Open();
  auto bind = std::async(std::launch::async, [&] { return p.conn.Bind("cn=a", "b"); });
  auto req = p.server.Read();
  ASSERT_TRUE(req);
  auto abandon = p.server.Read();
  ASSERT_TRUE(abandon);
  // The bind took id 1 and the abandon request takes an id of its own, 2, which is why the bind
  // further down is expected to carry 3.
  EXPECT_EQ(IdOf(*abandon), 2);
  // 0x50 is application tag 16 in primitive form, followed by length 1 and the value 1, the id of
  // the bind that timed out.
  EXPECT_EQ(abandon->Children[1].Bytes(), std::string("\x50\x01\x01", 3));
  Error err = bind.get();
  EXPECT_EQ(err.ResultCode(), ErrorNetwork);
  EXPECT_EQ(err.Message(), "Timeout waiting for Message");
  // The late answer is dropped and the connection goes on.
  p.server.Send(FakeServer::Envelope(1, FakeServer::Result(1, 0, "")));
  // The late answer is already on the stream ahead of this bind's response, so the reader has to
  // get past it first. This bind is also under the 200 ms limit and must be answered promptly.
  auto next = std::async(std::launch::async, [&] { return p.conn.Bind("cn=a", "b"); });
  req = p.server.Read();
  ASSERT_TRUE(req);
  EXPECT_EQ(IdOf(*req), 3);
  p.server.Send(FakeServer::Envelope(3, FakeServer::Result(1, 0, "")));
  EXPECT_FALSE(next.get());
}

TEST(ConnectionPeer, CloseWakesWaitingRequestsAndRefusesNewOnes) {
  Peer p;
  p.Open();
  auto waiting = std::async(std::launch::async, [&] { return p.conn.Bind("cn=a", "b"); });
  ASSERT_TRUE(p.server.Read());  // the request is out, so it waits for its answer
  EXPECT_FALSE(p.conn.Close());
  Error err = waiting.get();
  EXPECT_EQ(err.ResultCode(), ErrorClosing);
  EXPECT_EQ(err.Message(), "Response Channel Closed");
  for (Error later : {p.conn.Bind("cn=a", "b"), p.conn.Abandon(5),
                      p.conn.Search({"o=x", ScopeBaseObject, NeverDerefAliases, 0, 0, false,
                                     "(cn=*)", {}, {}}).err,
                      p.conn.Add({}), p.conn.Compare({}).err}) {
    EXPECT_EQ(later.ResultCode(), ErrorClosing);
  }
  // The two texts differ in the case of their first letter, depending on the operation, so callers
  // should test for the ErrorClosing code and not the message.
  EXPECT_EQ(p.conn.Bind("cn=a", "b").Message(), "MessageID channel is closed.");
  EXPECT_EQ(p.conn.Add({}).Message(), "messageID channel is closed.");
  EXPECT_FALSE(p.conn.Close());
}

TEST(ConnectionPeer, PeerClosingOrBadResponsesStopTheConnection) {
  // The lengths are passed explicitly because a zero byte would end a plain C string: the empty
  // sequence would shrink to the single byte 0x30.
  std::string badResponses[] = {
      std::string("\x02\x01\x05", 3),  // a bare integer
      std::string("\x30\x00", 2),      // an empty sequence
      std::string("\x04\xFF", 2),      // an unreadable element
      "",                              // the peer just closes
  };
  for (const auto& bytes : badResponses) {
    SCOPED_TRACE(bytes.size());
    Peer p;
    p.Open();
    auto waiting = std::async(std::launch::async, [&] { return p.conn.Bind("cn=a", "b"); });
    ASSERT_TRUE(p.server.Read());
    if (bytes.empty()) {
      p.server.CloseClient();
    } else {
      p.server.SendRaw(bytes);
    }
    // ReadTimeout is zero here, which means one hour for a bind, so a prompt return shows that the
    // stopping reader woke the request and not that a time limit ran out.
    Error err = waiting.get();
    EXPECT_EQ(err.ResultCode(), ErrorClosing);
    EXPECT_EQ(err.Message(), "Response Channel Closed");
    EXPECT_EQ(p.conn.Bind("cn=a", "b").Message(), "MessageID channel is closed.");
  }
}

TEST(ConnectionPeer, FailedDialLeavesNothingRunning) {
  int port;
  {
    // Borrows a port from a server that is gone at the end of the block, so the dial below goes to
    // a port where that server no longer listens.
    FakeServer gone;
    port = gone.Port();
  }
  Connection c;
  c.Addr = "127.0.0.1:" + std::to_string(port);
  c.NetworkConnectTimeout = std::chrono::seconds(2);
  Error err = c.Connect();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("dial tcp"), std::string::npos);
  EXPECT_FALSE(c.Close());
  EXPECT_EQ(c.Bind("a", "b").Message(), "MessageID channel is closed.");

  Connection noPort;
  noPort.Addr = "127.0.0.1";
  EXPECT_TRUE(noPort.Connect());
}

// The control list is left empty, which the paging test relies on when it expects exactly one
// control afterwards.
SearchRequest Req(std::string filter = "(objectClass=*)") {
  SearchRequest r;
  r.BaseDN = "o=x";
  r.Zediv = ScopeWholeSubtree;
  r.Filter = std::move(filter);
  return r;
}

TEST(ConnectionPeer, SearchCollectsEntriesUpToAFailure) {
  Peer p;
  p.Open();
  auto search = std::async(std::launch::async, [&] { return p.conn.Search(Req()); });
  auto req = p.server.Read();
  ASSERT_TRUE(req);
  EXPECT_EQ(OpTag(*req), 3u);
  std::int64_t id = IdOf(*req);
  // More entries than a result queue holds: the reader waits, nothing is lost.
  // One of them larger than many reads of the socket.
  const std::string big(300000, 'v');
  for (int i = 0; i < 8; ++i) {
    p.server.Send(FakeServer::Envelope(
        id, FakeServer::EntryOp("cn=e" + std::to_string(i), {{"cn", {i == 3 ? big : "e"}}})));
  }
  p.server.Send(FakeServer::Envelope(id, FakeServer::Result(5, 4, "size limit")));
  // The search runs on its own thread and drains entries while the loop above sends them. The
  // failure code does not discard the entries: value and err are both filled.
  auto out = search.get();
  EXPECT_EQ(out.value.Entries.size(), 8u);
  EXPECT_EQ(out.value.Entries[7].DN, "cn=e7");
  EXPECT_EQ(out.value.Entries[3].GetAttributeValue("cn"), big);
  EXPECT_EQ(out.err.ResultCode(), ResultSizeLimitExceeded);
}

TEST(ConnectionPeer, SearchHandlerStopAndBadFilter) {
  Peer p;
  p.Open();
  // A filter that does not compile: nothing reaches the server; its id is skipped.
  auto bad = p.conn.Search(Req(""));
  EXPECT_EQ(bad.err.ResultCode(), ErrorFilterCompile);
  EXPECT_EQ(bad.err.Message(), "Filter of zero length");

  struct StopAtFirst : SearchResultHandler {
    int seen = 0;
    std::int64_t id = 0;
    HandlerAnswer ProcessDiscreteResult(DiscreteSearchResult&, ConnectionInfo& info) override {
      ++seen;
      id = info.MessageID;
      // True stops the search and the empty error makes its outcome a success. No final result is
      // ever sent for id 2, so the search can end only through this answer.
      return {true, {}};
    }
  } handler;
  ErrorChannel errors;
  auto search = std::async(std::launch::async,
                           [&] { return p.conn.SearchWithHandler(Req(), handler, &errors); });
  auto req = p.server.Read();
  ASSERT_TRUE(req);
  EXPECT_EQ(IdOf(*req), 2);
  p.server.Send(FakeServer::Envelope(2, FakeServer::EntryOp("cn=a", {})));
  p.server.Send(FakeServer::Envelope(2, FakeServer::EntryOp("cn=b", {})));
  EXPECT_FALSE(search.get());
  // Reading the handler's fields is free of races because get() returns only after the search
  // thread has finished with them.
  EXPECT_EQ(handler.seen, 1);
  EXPECT_EQ(handler.id, 2);
  EXPECT_FALSE(errors.Receive());  // the outcome also went on the channel
}

TEST(ConnectionPeer, PagingFollowsTheCookie) {
  Peer p;
  p.Open();
  SearchRequest req = Req();
  auto search = std::async(std::launch::async, [&] { return p.conn.SearchWithPaging(req, 2); });
  std::vector<std::string> cookies;
  for (std::string next : {"c1", ""}) {
    auto r = p.server.Read();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Children.size(), 3u);
    // The request's paging control: size 2 and the last cookie.
    auto value = asn1ber::DecodePacket(r->Children[2].Children[0].Children[1].Data);
    // The control's value is an octet string that holds a BER sequence of size and cookie, hence
    // the second decoding.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->Children[0].Value.AsInt64(), 2);
    cookies.push_back(value->Children[1].Data);
    std::int64_t id = IdOf(*r);
    for (int i = 0; i < 2; ++i) {
      p.server.Send(FakeServer::Envelope(id, FakeServer::EntryOp(next + "-" + std::to_string(i), {})));
    }
    Packet done = FakeServer::Envelope(id, FakeServer::Result(5, 0, ""));
    done.AppendChild(FakeServer::PagingControls(0, next));
    p.server.Send(done);
  }
  auto out = search.get();
  ASSERT_FALSE(out.err) << out.err.Text();
  // The first page hands out c1 and the second request must return it. Entry names start with the
  // cookie sent with their page, so the DNs below also prove the order of the pages.
  EXPECT_EQ(cookies, (std::vector<std::string>{"", "c1"}));
  ASSERT_EQ(out.value.Entries.size(), 4u);
  EXPECT_EQ(out.value.Entries[0].DN, "c1-0");
  EXPECT_EQ(out.value.Entries[3].DN, "-1");
  EXPECT_EQ(out.value.Controls.size(), 2u);
  // Two pages leave one control in the request: it is appended once and its cookie updated in
  // place. The two controls in the result are the server's, one from each page.
  ASSERT_EQ(req.Controls.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ControlPaging>(req.Controls[0])->Cookie, "");
}

TEST(ConnectionPeer, PagingWithoutControlAndMissingLaterControl) {
  Peer p;
  p.Open();
  // No control on the first page: one page, no error.
  SearchRequest req = Req();
  auto search = std::async(std::launch::async, [&] { return p.conn.SearchWithPaging(req, 5); });
  auto r = p.server.Read();
  ASSERT_TRUE(r);
  p.server.Send(FakeServer::Envelope(IdOf(*r), FakeServer::EntryOp("cn=a", {})));
  p.server.Send(FakeServer::Envelope(IdOf(*r), FakeServer::Result(5, 0, "")));
  auto out = search.get();
  EXPECT_FALSE(out.err);
  EXPECT_EQ(out.value.Entries.size(), 1u);

  // A control on the first page and none on the second: 207.
  SearchRequest again = Req();
  search = std::async(std::launch::async, [&] { return p.conn.SearchWithPaging(again, 5); });
  r = p.server.Read();
  ASSERT_TRUE(r);
  Packet done = FakeServer::Envelope(IdOf(*r), FakeServer::Result(5, 0, ""));
  done.AppendChild(FakeServer::PagingControls(0, "more"));
  p.server.Send(done);
  r = p.server.Read();
  ASSERT_TRUE(r);
  p.server.Send(FakeServer::Envelope(IdOf(*r), FakeServer::Result(5, 0, "")));
  out = search.get();
  EXPECT_EQ(out.err.ResultCode(), ErrorMissingControl);
  EXPECT_EQ(out.err.Message(), "Expected paging Control, it was not found.");
}

TEST(ConnectionPeer, CompareMapsResultCodes) {
  Peer p;
  p.Open();
  struct Case {
    int code;
    // Code 6 is compareTrue and 5 compareFalse. The rows for 32 and 0 pin down that other codes
    // also give false with no error, so a caller can't tell a missing entry from a value that
    // differs.
    bool want;
  } cases[] = {{6, true}, {5, false}, {32, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto cmp = std::async(std::launch::async,
                          [&] { return p.conn.Compare({"cn=a", "cn", "a", {}}); });
    auto r = p.server.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(OpTag(*r), 14u);
    p.server.Send(FakeServer::Envelope(IdOf(*r), FakeServer::Result(15, c.code, "")));
    auto out = cmp.get();
    EXPECT_FALSE(out.err);
    EXPECT_EQ(out.value, c.want);
  }
  // An add whose attribute has no values fails before anything is sent.
  AddRequest add;
  add.Entry.DN = "cn=x";
  add.Entry.Attributes.push_back({"mail", {}});
  // Called directly, without a second thread, because it fails while the request is being built
  // and so has no response to wait for.
  Error err = p.conn.Add(add);
  EXPECT_EQ(err.ResultCode(), ErrorEncoding);
  EXPECT_EQ(err.Message(), "attribute mail had no values.");
  EXPECT_TRUE(p.server.Silent(100));
}

}  // namespace
}  // namespace ldap
