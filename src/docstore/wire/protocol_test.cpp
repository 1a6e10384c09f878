// The wire front at the byte level: commands the remote backend cannot send
// as such (unknown ones, refusals of unsupported forms, cursor limits), the
// legacy handshake, and malformed input, which must close only that
// connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "docstore/wire/testutil.h"

namespace docstore::wire {
namespace {

using namespace docstore::wire::testing;

// Appends v low byte first, the byte order of the wire format: 2013 (0x07DD) becomes DD 07 00 00.
// The shifts work on an unsigned copy, so negative values such as -1 go out as their two's
// complement bytes.
void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  auto u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

// The inverse of PutI32; p must have four readable bytes. Each byte is widened to unsigned before
// its shift, because a top byte of 0x80 or more shifted by 24 would not fit in a signed int.
std::int32_t GetI32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

// Serializes m as one BSON document, which begins with its own 32-bit length; the malformed-input
// test edits that length directly. A failed conversion marks the test as failed but does not stop
// it, so the caller still gets whatever out holds.
std::vector<std::uint8_t> Bson(const M& m) {
  std::vector<std::uint8_t> out;
  Error e = toolkit::ToBson(m, out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

// An OP_MSG with a body and optional document sequences.
std::vector<std::uint8_t> OpMsg(const M& body, std::uint32_t flags = 0,
                                const std::vector<std::pair<std::string, std::vector<M>>>& seqs = {},
                                std::int32_t requestId = 7) {
  // The payload is built before the header because the header's length field must count it. It
  // starts with four flag bytes, then a kind byte of 0 and the body document.
  std::vector<std::uint8_t> payload;
  PutI32(payload, std::int32_t(flags));
  payload.push_back(0);
  auto b = Bson(body);
  payload.insert(payload.end(), b.begin(), b.end());
  for (const auto& [id, docs] : seqs) {
    // Each sequence is put together in its own buffer, since its size has to be written in front
    // of its content.
    std::vector<std::uint8_t> sec;
    sec.insert(sec.end(), id.begin(), id.end());
    sec.push_back(0);
    for (const M& d : docs) {
      auto db = Bson(d);
      sec.insert(sec.end(), db.begin(), db.end());
    }
    payload.push_back(1);
    // The section size counts its own four bytes but not the kind byte before it. With the id
    // "documents" (9 bytes plus a zero) and three 14-byte documents, sec holds 52 bytes and the
    // field says 56.
    PutI32(payload, std::int32_t(sec.size() + 4));
    payload.insert(payload.end(), sec.begin(), sec.end());
  }
  std::vector<std::uint8_t> msg;
  // The message length includes the 16 header bytes. The fields after it are the request id, a
  // responseTo of 0 because this is a request, and the OP_MSG op code.
  PutI32(msg, std::int32_t(16 + payload.size()));
  PutI32(msg, requestId);
  PutI32(msg, 0);
  PutI32(msg, 2013);
  msg.insert(msg.end(), payload.begin(), payload.end());
  return msg;
}

// A raw connection to the front.
class Conn {
 public:
  // A failed connect is recorded as a test failure but the object still exists, so later calls on
  // it fail too. The address is zeroed first, and snprintf keeps the path within sun_path and
  // terminated.
  explicit Conn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close the same number twice, possibly after it
  // had been reused.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would end
  // the whole test program. True means that the kernel took every byte, not that the server has
  // read them.
  bool Send(const std::vector<std::uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Reads exactly n bytes, waiting at most 10 s in all.
  bool Read(std::uint8_t* p, std::size_t n) {
    // A stream socket may hand over less than was asked for, so a 16-byte header can arrive as 10
    // bytes and then 6. The loop moves p on and lowers n until nothing is missing.
    while (n > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 10000) <= 0) return false;
      ssize_t r = ::recv(fd_, p, n, 0);
      // Zero means that the peer ended the stream. Here that is as much a failure as an error,
      // because n bytes were still expected.
      if (r <= 0) return false;
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }

  // One reply message: its op code and its document.
  bool Reply(std::int32_t& opCode, M& doc, std::int32_t* responseTo = nullptr) {
    // The header is four 32-bit fields: total length at offset 0, request id at 4, responseTo at 8
    // and op code at 12.
    std::uint8_t header[16];
    if (!Read(header, 16)) return false;
    std::int32_t len = GetI32(header);
    opCode = GetI32(header + 12);
    if (responseTo) *responseTo = GetI32(header + 8);
    // This check must come before the buffer is sized: a length below 16, or a negative one, would
    // wrap around in the unsigned subtraction and ask for a huge buffer.
    if (len < 16 || len > 48000000) return false;
    std::vector<std::uint8_t> body(std::size_t(len) - 16);
    if (!Read(body.data(), body.size())) return false;
    // The 20 bytes of an OP_REPLY are flags (4), cursor id (8), starting position (4) and document
    // count (4). Everything after the offset is parsed as a single document.
    std::size_t off = opCode == 2013 ? 5 : 20;  // OP_MSG: flags, kind; OP_REPLY: fixed fields
    // Without this, body.size() - off would wrap around for a short reply and the parser would
    // read past the buffer.
    if (body.size() < off) return false;
    Error e = toolkit::FromBson(body.data() + off, body.size() - off, doc);
    EXPECT_FALSE(e) << e.Text();
    return !e;
  }

  // Sends an OP_MSG command and gives its reply document.
  M Command(const M& body) {
    // Sends and reads in lock step, so an unread reply left by an earlier message would be taken
    // for the answer to this one. The checks do not abort: after a failure the caller gets an
    // empty or partial document and its own checks fail as well.
    EXPECT_TRUE(Send(OpMsg(body)));
    std::int32_t op = 0;
    M doc;
    EXPECT_TRUE(Reply(op, doc));
    EXPECT_EQ(op, 2013);
    return doc;
  }

  // True when the server closed the connection (end of stream within 10 s).
  bool Closed() {
    pollfd pfd{fd_, POLLIN, 0};
    // Only a clean end of stream counts. A reply byte makes recv return 1 and the result false, so
    // a true result also shows that no unread answer came before the close.
    if (::poll(&pfd, 1, 10000) <= 0) return false;
    std::uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

// Each test gets a new folder, an embedded database in it and a running server. Members are
// destroyed in reverse order, so the server goes first, then the session, and the folder last,
// when nothing uses its files any more.
class WireProtocol : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(Options{}); }
  void StartWith(Options options) {
    // The server object is created before anything that can fail. If an ASSERT below ends this
    // method early, TearDown still runs and has an object to call Stop on.
    server_ = std::make_unique<Server>(options);
    // The database is opened only when there is no session yet, so another call in the same test
    // would put a new server over the same data.
    if (!session_) session_ = OpenEmbedded(dir_.path() + "/data");
    ASSERT_TRUE(session_);
    socket_ = dir_.path() + "/p.sock";
    Error e = server_->Start(session_, socket_);
    ASSERT_FALSE(e) << e.Text();
  }
  // Ids run from 0 to n - 1 and k alternates between 0 and 1. Fill(10) therefore gives five
  // documents with k = 1: ids 1, 3, 5, 7 and 9.
  void Fill(int n) {
    std::vector<M> docs;
    for (int i = 0; i < n; ++i) docs.push_back(M{{"_id", i}, {"k", i % 2}});
    ASSERT_FALSE(session_->InsertMany("shop", "items", docs));
  }
  void TearDown() override { server_->Stop(); }

  TempDir dir_;
  std::string socket_;
  std::shared_ptr<Session> session_;
  std::unique_ptr<Server> server_;
};

// Number of documents of a batch; -1 when the reply has none.
long Items(const M& cursor, const char* key) {
  // Returning -1 and not 0 for a missing list lets a test tell an empty batch from a reply that
  // has no batch.
  const Value v = cursor.Get(key);
  return v.AsList() ? long(v.AsList()->size()) : -1;
}

// Joins message and code as in "ns not found (26)", so that one comparison checks both.
std::string Err(const M& reply) {
  return reply.GetString("errmsg") + " (" + std::to_string(reply.GetInt("code")) + ")";
}

// All three exchanges use one connection, which also shows that a refused legacy command leaves it
// usable.
TEST_F(WireProtocol, HandshakeAnswersBothForms) {
  Conn c(socket_);
  // The legacy handshake: OP_QUERY on admin.$cmd, answered with OP_REPLY.
  std::vector<std::uint8_t> q;
  auto doc = Bson(M{{"isMaster", 1}, {"helloOk", true}});
  std::string coll = "admin.$cmd";
  // The length is the 16-byte header, 4 bytes of flags, the collection name with its ending zero,
  // 8 bytes for the skip and return counts, and the document. For "admin.$cmd" that is 16 + 4 + 10
  // + 1 + 8 = 39 plus the document.
  PutI32(q, std::int32_t(16 + 4 + coll.size() + 1 + 8 + doc.size()));
  PutI32(q, 41);
  PutI32(q, 0);
  PutI32(q, 2004);
  PutI32(q, 0);
  q.insert(q.end(), coll.begin(), coll.end());
  q.push_back(0);
  PutI32(q, 0);
  // A return count of -1 asks for a single document with no cursor left open, the usual form for a
  // command sent through OP_QUERY.
  PutI32(q, -1);
  q.insert(q.end(), doc.begin(), doc.end());
  ASSERT_TRUE(c.Send(q));
  std::int32_t op = 0, responseTo = 0;
  M reply;
  ASSERT_TRUE(c.Reply(op, reply, &responseTo));
  EXPECT_EQ(op, 1);
  // The reply must name the request it answers, here the id 41 written above.
  EXPECT_EQ(responseTo, 41);
  EXPECT_EQ(Canon(reply.Get("ismaster")), Canon(true));
  EXPECT_EQ(Canon(reply.Get("helloOk")), Canon(true));
  EXPECT_EQ(Canon(reply.Get("maxWireVersion")), Canon(13));
  EXPECT_EQ(Canon(reply.Get("maxMessageSizeBytes")), Canon(48000000));
  EXPECT_EQ(reply.GetFloat64("ok"), 1.0);

  // Another command through OP_QUERY is refused as a server does.
  q.clear();
  doc = Bson(M{{"find", "items"}});
  std::string shop = "shop.$cmd";
  PutI32(q, std::int32_t(16 + 4 + shop.size() + 1 + 8 + doc.size()));
  PutI32(q, 42);
  PutI32(q, 0);
  PutI32(q, 2004);
  PutI32(q, 0);
  q.insert(q.end(), shop.begin(), shop.end());
  q.push_back(0);
  PutI32(q, 0);
  PutI32(q, -1);
  q.insert(q.end(), doc.begin(), doc.end());
  ASSERT_TRUE(c.Send(q));
  ASSERT_TRUE(c.Reply(op, reply));
  EXPECT_EQ(Err(reply),
            "Unsupported OP_QUERY command: find. The client driver may require an upgrade. (352)");

  // hello over OP_MSG.
  reply = c.Command(M{{"hello", 1}, {"$db", "admin"}});
  EXPECT_EQ(Canon(reply.Get("isWritablePrimary")), Canon(true));
  // The primary flag is named after the command that was used: isMaster is answered with ismaster,
  // hello with isWritablePrimary only.
  EXPECT_FALSE(reply.Has("ismaster"));
}

// Runs a table of commands over one connection, in order, against shared data. A new entry must
// leave shop.items in place, since later entries such as the create of an existing collection
// depend on it.
TEST_F(WireProtocol, RefusalsCarryTextAndCode) {
  Fill(5);
  // This collection is the source of the one rename in the table that must succeed.
  ASSERT_FALSE(session_->CreateCollection("other", "x"));
  Conn c(socket_);
  struct Case {
    const char* name;
    M command;
    std::string want;
  };
  // The wanted text has the form that Err builds. An empty text means that the command must
  // succeed.
  std::vector<Case> cases = {
      {"unknown command", M{{"frobnicate", 1}, {"$db", "shop"}},
       "no such command: 'frobnicate' (59)"},
      {"no $db", M{{"ping", 1}},
       "BSON field 'ping.$db' is missing but a required field (40414)"},
      {"filter of the wrong type", M{{"find", "items"}, {"filter", 3}, {"$db", "shop"}},
       "BSON field 'find.filter' is the wrong type 'int', expected type 'object' (14)"},
      {"negative skip", M{{"find", "items"}, {"skip", -1}, {"$db", "shop"}},
       "Skip value must be non-negative, but received: -1 (2)"},
      {"aggregate without cursor", M{{"aggregate", "items"}, {"pipeline", List::Make()},
                                     {"$db", "shop"}},
       "The 'cursor' option is required, except for aggregate with the explain argument (9)"},
      {"getMore of an unknown cursor",
       M{{"getMore", 12345LL}, {"collection", "items"}, {"$db", "shop"}},
       "cursor id 12345 not found (43)"},
      {"update of one document with operators",
       M{{"update", "items"},
         {"updates", List{M{{"q", M::Make()}, {"u", M{{"$set", M{{"a", 1}}}}}}}},
         {"$db", "shop"}},
       "update of a single document with update operators is not supported (2)"},
      {"multi replacement",
       M{{"update", "items"},
         {"updates", List{M{{"q", M::Make()}, {"u", M{{"a", 1}}}, {"multi", true}}}},
         {"$db", "shop"}},
       "multi update is not supported for replacement-style update (2)"},
      {"delete with limit 2",
       M{{"delete", "items"}, {"deletes", List{M{{"q", M::Make()}, {"limit", 2}}}},
         {"$db", "shop"}},
       "The limit field in delete objects must be 0 or 1. Got 2 (2)"},
      {"rename outside admin",
       M{{"renameCollection", "shop.items"}, {"to", "shop.x"}, {"$db", "shop"}},
       "renameCollection may only be run against the admin database. (13)"},
      {"rename across databases",
       M{{"renameCollection", "shop.items"}, {"to", "other.y"}, {"$db", "admin"}},
       "renaming a collection to another database is not supported (20)"},
      {"rename of a missing source",
       M{{"renameCollection", "shop.gone"}, {"to", "shop.y"}, {"$db", "admin"}},
       "source namespace does not exist (26)"},
      {"rename within a database",
       M{{"renameCollection", "other.x"}, {"to", "other.x2"}, {"$db", "admin"}}, ""},
      {"descending index key",
       M{{"createIndexes", "items"},
         {"indexes", List{M{{"key", M{{"a", -1}}}, {"name", "a_-1"}}}},
         {"$db", "shop"}},
       "index key 'a': only ascending (1) and \"text\" keys are supported (67)"},
      {"drop of a missing collection", M{{"drop", "gone"}, {"$db", "shop"}}, "ns not found (26)"},
      {"create of an existing collection", M{{"create", "items"}, {"$db", "shop"}},
       "collection already exists (48)"},
      {"listCollections with another filter",
       M{{"listCollections", 1}, {"filter", M{{"type", "view"}}}, {"$db", "shop"}},
       "listCollections: only a filter on the name is supported (2)"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    M reply = c.Command(t.command);
    // Update and delete report a bad statement inside a reply whose ok is 1, so they are checked
    // through writeErrors and skip the checks below. Each of these commands holds one statement,
    // hence one error with index 0.
    if (t.command.Has("update") || t.command.Has("delete")) {
      // Statement failures are write errors of an acknowledged command.
      EXPECT_EQ(reply.GetFloat64("ok"), 1.0);
      const Value we = reply.Get("writeErrors");
      ASSERT_TRUE(we.AsList() && we.AsList()->size() == 1u) << Canon(reply);
      M first = we.AsList()->at(0).ToMap();
      EXPECT_EQ(first.GetInt("index"), 0);
      EXPECT_EQ(Err(first), t.want);
      continue;
    }
    if (t.want.empty()) {
      EXPECT_EQ(reply.GetFloat64("ok"), 1.0) << Canon(reply);
      continue;
    }
    EXPECT_EQ(reply.GetFloat64("ok"), 0.0);
    EXPECT_EQ(Err(reply), t.want);
  }
  // The connection still serves after every refusal.
  EXPECT_EQ(c.Command(M{{"ping", 1}, {"$db", "admin"}}).GetFloat64("ok"), 1.0);
}

// The steps build on each other: seq grows from two documents to three while items keeps its ten,
// and the cursor id from one find is used by the getMore calls after it.
TEST_F(WireProtocol, CommandsTheBackendDoesNotSendStillAnswerRight) {
  Fill(10);
  Conn c(socket_);
  // Inserts as a document sequence (section kind 1), unordered with a duplicate.
  ASSERT_TRUE(c.Send(OpMsg(M{{"insert", "seq"}, {"ordered", false}, {"$db", "shop"}}, 0,
                           {{"documents", {M{{"_id", 1}}, M{{"_id", 1}}, M{{"_id", 2}}}}})));
  std::int32_t op = 0;
  M reply;
  ASSERT_TRUE(c.Reply(op, reply));
  // The second document repeats _id 1 and fails with index 1. As the insert is unordered, the
  // third is still tried, so n is 2; an ordered insert would have stopped at n = 1.
  EXPECT_EQ(reply.GetInt("n"), 2);
  ASSERT_TRUE(reply.Get("writeErrors").AsList());
  M we = reply.Get("writeErrors").AsList()->at(0).ToMap();
  EXPECT_EQ(we.GetInt("index"), 1);
  EXPECT_EQ(we.GetInt("code"), 11000);

  // A command sent with moreToCome gets no answer; the next one does.
  ASSERT_TRUE(c.Send(OpMsg(M{{"insert", "seq"}, {"documents", List{M{{"_id", 3}}}}, {"$db", "shop"}},
                           2)));
  // Command reads just one reply. Had the insert been answered, that answer would be read here in
  // place of the count. The count of 3 also shows that the unanswered insert was carried out.
  reply = c.Command(M{{"count", "seq"}, {"$db", "shop"}});
  EXPECT_EQ(reply.GetInt("n"), 3);

  // count with skip and limit.
  reply = c.Command(M{{"count", "items"}, {"skip", 3}, {"limit", 4}, {"$db", "shop"}});
  // Skipping 3 of 10 leaves 7, which the limit cuts to 4. In the next call, skipping 8 leaves 2,
  // fewer than the limit, so the count is 2.
  EXPECT_EQ(Canon(reply.Get("n")), Canon(4));
  reply = c.Command(M{{"count", "items"}, {"skip", 8}, {"limit", 4}, {"$db", "shop"}});
  EXPECT_EQ(Canon(reply.Get("n")), Canon(2));

  // find: batch sizes, getMore, single batch.
  reply = c.Command(M{{"find", "items"}, {"batchSize", 4}, {"$db", "shop"}});
  M cur = reply.Get("cursor").ToMap();
  EXPECT_EQ(Items(cur, "firstBatch"), 4);
  EXPECT_EQ(cur.GetString("ns"), "shop.items");
  // This id is used until the cursor runs out: 4 documents in the first batch, then 5, then 1,
  // which makes the 10 in the collection.
  std::int64_t id = cur.GetInt("id");
  ASSERT_NE(id, 0);
  // getMore under another namespace is refused and leaves the cursor.
  reply = c.Command(M{{"getMore", Value(static_cast<long long>(id))}, {"collection", "seq"},
                      {"$db", "shop"}});
  EXPECT_EQ(reply.GetInt("code"), 13);
  reply = c.Command(M{{"getMore", Value(static_cast<long long>(id))}, {"collection", "items"},
                      {"batchSize", 5}, {"$db", "shop"}});
  cur = reply.Get("cursor").ToMap();
  // A full batch of 5 shows that the refused getMore before it took nothing from the cursor.
  EXPECT_EQ(Items(cur, "nextBatch"), 5);
  EXPECT_EQ(cur.GetInt("id"), id);
  reply = c.Command(M{{"getMore", Value(static_cast<long long>(id))}, {"collection", "items"},
                      {"$db", "shop"}});
  cur = reply.Get("cursor").ToMap();
  EXPECT_EQ(Items(cur, "nextBatch"), 1);
  EXPECT_EQ(cur.GetInt("id"), 0) << "an exhausted cursor is closed";
  reply = c.Command(M{{"getMore", Value(static_cast<long long>(id))}, {"collection", "items"},
                      {"$db", "shop"}});
  EXPECT_EQ(reply.GetInt("code"), 43);

  reply = c.Command(M{{"find", "items"}, {"batchSize", 2}, {"singleBatch", true}, {"$db", "shop"}});
  cur = reply.Get("cursor").ToMap();
  EXPECT_EQ(Items(cur, "firstBatch"), 2);
  // With singleBatch no cursor is kept, although 8 of the 10 documents were not sent.
  EXPECT_EQ(cur.GetInt("id"), 0);

  // aggregate with batchSize 0: nothing at first, then everything; killCursors.
  reply = c.Command(M{{"aggregate", "items"}, {"pipeline", List{M{{"$match", M{{"k", 1}}}}}},
                      {"cursor", M{{"batchSize", 0}}}, {"$db", "shop"}});
  cur = reply.Get("cursor").ToMap();
  // The batch is present but empty, and the id is not 0, so the five matching documents are still
  // waiting when the cursor is killed.
  EXPECT_EQ(Items(cur, "firstBatch"), 0);
  id = cur.GetInt("id");
  ASSERT_NE(id, 0);
  reply = c.Command(M{{"killCursors", "items"},
                      {"cursors", List{Value(static_cast<long long>(id)), Value(5LL)}},
                      {"$db", "shop"}});
  // One call reports on each id separately: the open cursor as killed, and 5, which is no open
  // cursor, as not found.
  EXPECT_EQ(Canon(reply.Get("cursorsKilled")), Canon(List{Value(static_cast<long long>(id))}));
  EXPECT_EQ(Canon(reply.Get("cursorsNotFound")), Canon(List{Value(5LL)}));

  // listCollections with a name filter and full entries.
  reply = c.Command(M{{"listCollections", 1}, {"filter", M{{"name", "seq"}}}, {"$db", "shop"}});
  EXPECT_EQ(Canon(reply.Get("cursor").ToMap().Get("firstBatch")),
            Canon(List{M{{"name", "seq"},
                         {"type", "collection"},
                         {"options", M::Make()},
                         {"info", M{{"readOnly", false}}}}}));
}

// Uses its own servers because each part needs different options. Both run over the same session,
// one after the other and on separate socket paths.
TEST(WireProtocolLimits, CursorCapAndIdleTimeout) {
  TempDir dir;
  auto session = OpenEmbedded(dir.path() + "/data");
  ASSERT_TRUE(session);
  std::vector<M> docs;
  for (int i = 0; i < 10; ++i) docs.push_back(M{{"_id", i}});
  ASSERT_FALSE(session->InsertMany("shop", "items", docs));
  // One document per batch out of ten means that every find leaves a cursor open on the server.
  const M find{{"find", "items"}, {"batchSize", 1}, {"$db", "shop"}};
  {
    Options o;
    o.maxCursors = 2;
    Server s(o);
    const std::string path = dir.path() + "/cap.sock";
    ASSERT_FALSE(s.Start(session, path));
    Conn c(path);
    EXPECT_NE(c.Command(find).Get("cursor").ToMap().GetInt("id"), 0);
    EXPECT_NE(c.Command(find).Get("cursor").ToMap().GetInt("id"), 0);
    // The first 2 is the cap, which is part of the message; the second is the error code that Err
    // appends.
    EXPECT_EQ(Err(c.Command(find)), "too many open cursors (2) (2)");
    s.Stop();
  }
  {
    Options o;
    o.cursorIdleTimeout = std::chrono::milliseconds(1);
    Server s(o);
    const std::string path = dir.path() + "/idle.sock";
    ASSERT_FALSE(s.Start(session, path));
    Conn c(path);
    std::int64_t id = c.Command(find).Get("cursor").ToMap().GetInt("id");
    ASSERT_NE(id, 0);
    // The wait of 20 ms is well past the 1 ms timeout, so the cursor has expired by the time
    // getMore asks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    M reply = c.Command(M{{"getMore", Value(static_cast<long long>(id))},
                          {"collection", "items"},
                          {"$db", "shop"}});
    EXPECT_EQ(Err(reply), "cursor id " + std::to_string(id) + " not found (43)");
    s.Stop();
  }
}

TEST_F(WireProtocol, MalformedInputClosesOnlyThatConnection) {
  // Writes the given length as it is, whether or not that many bytes follow, so that a case can
  // claim a false size.
  auto header = [](std::int32_t len, std::int32_t op) {
    std::vector<std::uint8_t> h;
    PutI32(h, len);
    PutI32(h, 1);
    PutI32(h, 0);
    PutI32(h, op);
    return h;
  };
  // Computes a correct length, so that a case built with it is wrong only in its payload or in
  // bytes patched later.
  auto msgWith = [&](const std::vector<std::uint8_t>& payload) {
    auto m = header(std::int32_t(16 + payload.size()), 2013);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
  };
  auto good = Bson(M{{"ping", 1}, {"$db", "admin"}});
  std::vector<std::uint8_t> badBson = good;
  // Bytes 0 to 3 are the document's length, so byte 4 is the type of its first element. The length
  // stays right and only the parsing of the element can fail.
  badBson[4] = 0x7e;  // an unknown element type
  std::vector<std::uint8_t> shortDoc = good;
  // Only the low length byte is changed, which is enough because the document is small: one of 30
  // bytes would claim 40.
  shortDoc[0] = std::uint8_t(good.size() + 10);  // longer than what follows

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  auto body = [](const std::vector<std::uint8_t>& doc, std::uint8_t kind = 0,
                 std::uint32_t flags = 0) {
    std::vector<std::uint8_t> p;
    PutI32(p, std::int32_t(flags));
    p.push_back(kind);
    p.insert(p.end(), doc.begin(), doc.end());
    return p;
  };
  // Each of the two kind 0 sections is valid by itself; only the repetition is wrong.
  std::vector<std::uint8_t> twoBodies = body(good);
  twoBodies.push_back(0);
  twoBodies.insert(twoBodies.end(), good.begin(), good.end());
  std::vector<std::uint8_t> badSequence = body(good);
  badSequence.push_back(1);
  PutI32(badSequence, 1000);  // section size past the end
  badSequence.insert(badSequence.end(), {'x', 0});
  // A fixed formula gives the same bytes on every run. The first four are 0B 30 55 7A, which read
  // as a length of about 2 billion, far over the 48 MB limit.
  std::vector<std::uint8_t> garbage(64);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 37 + 11);

  // The entry with op code 9999 claims 20 bytes but sends only its 16-byte header, so the server
  // has to close without the last four ever arriving.
  std::vector<Case> cases = {
      {"length below a header", header(8, 2013)},
      {"length over 48 MB", header(48000001, 2013)},
      {"negative length", header(-20, 2013)},
      {"compressed message", msgWith(body(good))},
      {"unknown op code", header(20, 9999)},
      {"unknown section kind", msgWith(body(good, 7))},
      {"unknown required flag bit", msgWith(body(good, 0, 1u << 5))},
      {"broken document", msgWith(body(badBson))},
      {"document longer than the message", msgWith(body(shortDoc))},
      {"two bodies", msgWith(twoBodies)},
      {"sequence past the end", msgWith(badSequence)},
      {"no body", msgWith({0, 0, 0, 0})},
      {"garbage", garbage},
  };
  // The patch goes by position: index 3 must stay the "compressed message" entry, so new cases
  // belong after it. Offset 12 is where the op code starts, low byte first.
  cases[3].bytes[12] = 0xdc;  // op code 2012 (compressed)
  cases[3].bytes[13] = 0x07;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // Every case needs a new connection, because the one before it has been closed by the server.
    Conn c(socket_);
    ASSERT_TRUE(c.Send(t.bytes));
    EXPECT_TRUE(c.Closed());
  }
  // A message cut short by the client, then a client that just goes away.
  {
    Conn c(socket_);
    auto m = OpMsg(M{{"ping", 1}, {"$db", "admin"}});
    // The header still claims the full length, so the server is left waiting for three bytes. The
    // end of the block closes the socket in the middle of that message.
    m.resize(m.size() - 3);
    ASSERT_TRUE(c.Send(m));
  }
  // The server still serves, also through the remote backend.
  Conn c(socket_);
  EXPECT_EQ(c.Command(M{{"ping", 1}, {"$db", "admin"}}).GetFloat64("ok"), 1.0);
  auto remote = DialSocket(socket_);
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->Insert("", "after", M{{"_id", 1}}));
  remote->Close();
}

// The limit counts open connections, so a and b have to stay in scope while the third one tries.
TEST(WireProtocolLimits, ConnectionsOverTheLimitAreClosed) {
  TempDir dir;
  auto session = OpenEmbedded(dir.path() + "/data");
  ASSERT_TRUE(session);
  Options o;
  o.maxConnections = 2;
  Server s(o);
  const std::string path = dir.path() + "/n.sock";
  ASSERT_FALSE(s.Start(session, path));
  Conn a(path), b(path);
  // A connect can succeed before the server has accepted it. The two answered pings prove that
  // both connections are being served, so the limit of 2 is reached before the third arrives.
  EXPECT_EQ(a.Command(M{{"ping", 1}, {"$db", "admin"}}).GetFloat64("ok"), 1.0);
  EXPECT_EQ(b.Command(M{{"ping", 1}, {"$db", "admin"}}).GetFloat64("ok"), 1.0);
  Conn third(path);
  // Nothing is sent on this connection, so the close comes from the limit and not from any input.
  EXPECT_TRUE(third.Closed());
  s.Stop();
  // Stop ends the open connections.
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
}

}  // namespace
}  // namespace docstore::wire
