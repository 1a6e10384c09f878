#include "docstore/remote/remote.h"

#include <bson/bson.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docstore/wire/localfront.h"
#include "toolkit/bytes.h"

namespace docstore::remote {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;
using toolkit::Value;

// ---- canonical extended JSON <-> M (through libbson) ----

std::string CanonDoc(const M& m) {
  std::vector<std::uint8_t> buf;
  Error e = toolkit::ToBson(m, buf);
  if (e) return "<unencodable: " + e.Text() + ">";
  bson_t b;
  if (!bson_init_static(&b, buf.data(), buf.size())) return "<invalid bson>";
  char* json = bson_as_canonical_extended_json(&b, nullptr);
  std::string out = json ? json : "<no json>";
  bson_free(json);
  return out;
}

// Any value in a comparable text form that keeps key order and number kinds.
std::string Canon(const Value& v) { return CanonDoc(M{{"v", v}}); }

M ParseJson(const std::string& json) {
  bson_error_t be;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                 ssize_t(json.size()), &be);
  M out;
  if (!b) {
    ADD_FAILURE() << "bad JSON from the peer: " << be.message << ": " << json;
    return out;
  }
  Error e = toolkit::FromBson(bson_get_data(b), b->len, out);
  bson_destroy(b);
  if (e) ADD_FAILURE() << e.Text();
  return out;
}

// ---- the scripted wire peer (testdata/wire_peer.py) ----

class Peer {
 public:
  struct Started {
    bool ok = false;
    bool skip = false;  // python3 or mockupdb missing
    std::string reason;
  };

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Stop(); }

  Started Start(const std::vector<std::string>& options = {}) {
    static const char* kPython = "/usr/bin/python3";
    if (access(kPython, X_OK) != 0) return {false, true, "python3 is not installed"};
    std::string script = std::string(DOCSTORE_REMOTE_TESTDATA) + "/wire_peer.py";
    std::vector<std::string> args{kPython, script};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return {false, false, "pipe failed"};
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return {false, false, "pipe failed"};
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      execv(kPython, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid_ < 0) {
      close(toChild[1]);
      close(fromChild[0]);
      return {false, false, "fork failed"};
    }
    in_ = toChild[1];
    out_ = fromChild[0];

    std::string line;
    if (!ReadLine(line) || line.rfind("port ", 0) != 0) {
      int status = Stop();
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        return {false, true, "mockupdb is not installed (python3-mockupdb)"};
      }
      return {false, false, "the wire peer did not start: " + line};
    }
    port_ = std::atoi(line.c_str() + 5);
    return {true, false, ""};
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Both wait for the peer's answer: the client must not send its command
  // before the peer has taken the reply in.
  void Reply(const M& doc) { Request("reply " + CanonDoc(doc)); }
  // A reply given as canonical extended JSON (types a map cannot hold).
  void ReplyText(const std::string& json) { Request("reply " + json); }
  void Reset() { Request("reset"); }

  // Every command received since the last call, in arrival order.
  std::vector<M> Commands() {
    Send("dump");
    std::vector<M> out;
    std::string line;
    while (ReadLine(line)) {
      if (line == "end") return out;
      if (line.rfind("cmd ", 0) == 0) out.push_back(ParseJson(line.substr(4)));
    }
    ADD_FAILURE() << "the wire peer stopped answering";
    return out;
  }

  int Stop() {
    int status = 0;
    if (in_ >= 0) {
      Send("quit");
      close(in_);
      in_ = -1;
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
    if (pid_ > 0) {
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return status;
  }

 private:
  void Request(const std::string& line) {
    Send(line);
    std::string answer;
    if (!ReadLine(answer) || answer != "ok") {
      ADD_FAILURE() << "the wire peer did not take \"" << line.substr(0, 40) << "\": " << answer;
    }
  }

  void Send(const std::string& line) {
    std::string s = line + "\n";
    std::size_t done = 0;
    while (in_ >= 0 && done < s.size()) {
      ssize_t n = write(in_, s.data() + done, s.size() - done);
      if (n <= 0) return;
      done += std::size_t(n);
    }
  }

  // One line from the peer; false at its end. Waits at most a minute so that
  // a broken peer fails the test instead of hanging it.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      std::size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      if (out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return false;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, std::size_t(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string buf_;
};

// A command reply holding a cursor's batch.
M CursorReply(const std::string& ns, List batch, long long id = 0,
              const char* batchKey = "firstBatch") {
  return M{{"cursor", M{{"id", id}, {"ns", ns}, {batchKey, batch}}}, {"ok", 1}};
}

class RemoteWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    auto started = peer_.Start(PeerOptions());
    if (started.skip) GTEST_SKIP() << started.reason;
    ASSERT_TRUE(started.ok) << started.reason;
    DialInfo info;
    info.host = peer_.address();
    info.database = "shop";
    info.timeoutSeconds = 5;
    peer_.Reply(M{{"ok", 1}});  // the dial's ping
    auto dialled = DialRemote(info);
    ASSERT_FALSE(dialled.err) << dialled.err.Text();
    session_ = dialled.value;
    dialCommands_ = peer_.Commands();
  }

  virtual std::vector<std::string> PeerOptions() const { return {}; }

  Peer peer_;
  std::shared_ptr<Session> session_;
  std::vector<M> dialCommands_;
};

void ExpectSent(const std::vector<M>& sent, const std::vector<M>& want) {
  std::string all;
  for (const auto& c : sent) all += "\n  " + CanonDoc(c);
  ASSERT_EQ(sent.size(), want.size()) << "commands sent:" << all;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(CanonDoc(sent[i]), CanonDoc(want[i])) << "command " << i;
  }
}

// Runs one operation against the peer: queues the replies, runs it (the
// function checks the result mapping) and checks the exact commands sent.
struct WireCase {
  const char* name;
  std::vector<M> replies;
  std::function<void(Session&)> run;
  std::vector<M> sent;
};

void RunCases(Peer& peer, Session& session, const std::vector<WireCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Reset();
    for (const auto& r : c.replies) peer.Reply(r);
    c.run(session);
    ExpectSent(peer.Commands(), c.sent);
  }
}

std::vector<M> Drain(Cursor& cursor) {
  std::vector<M> out;
  M doc;
  while (cursor.Next(doc)) out.push_back(doc);
  return out;
}

std::string Texts(const std::vector<M>& docs) {
  std::string s;
  for (const auto& d : docs) s += CanonDoc(d) + "\n";
  return s;
}

TEST_F(RemoteWire, DialPingsAdminAndKeepsTheDefaultDatabase) {
  ExpectSent(dialCommands_, {M{{"ping", 1}, {"$db", "admin"}}});
  EXPECT_EQ(session_->DefaultDatabase(), "shop");
}

TEST_F(RemoteWire, ReadsSendTheirCommandsAndStreamResults) {
  std::vector<WireCase> cases = {
      {"find with every option, second batch through getMore",
       {CursorReply("shop.items", List{M{{"_id", 1}}}, 42),
        CursorReply("shop.items", List{M{{"_id", 2}}, M{{"_id", 3}}}, 0, "nextBatch")},
       [](Session& s) {
         FindOptions def;
         def.filter = M{{"a", M{{"$in", List{1, 2}}}}};
         def.projection = M{{"a", 1}, {"b", 1}};
         def.sort = M{{"b", -1}, {"a", 1}};
         def.skip = 20;
         def.limit = 10;
         auto c = s.Find("", "items", def);
         ASSERT_FALSE(c.err) << c.err.Text();
         EXPECT_EQ(Texts(Drain(*c.value)),
                   Texts({M{{"_id", 1}}, M{{"_id", 2}}, M{{"_id", 3}}}));
         EXPECT_FALSE(c.value->Err());
       },
       {M{{"find", "items"},
          {"filter", M{{"a", M{{"$in", List{1, 2}}}}}},
          {"projection", M{{"a", 1}, {"b", 1}}},
          {"sort", M{{"b", -1}, {"a", 1}}},
          {"skip", 20LL},
          {"limit", 10LL},
          {"$db", "shop"}},
        M{{"getMore", 42LL}, {"collection", "items"}, {"$db", "shop"}}}},
      {"find of everything in another database",
       {CursorReply("other.items", List{})},
       [](Session& s) {
         auto c = s.Find("other", "items", FindOptions{});
         ASSERT_FALSE(c.err) << c.err.Text();
         M doc;
         EXPECT_FALSE(c.value->Next(doc));
       },
       {M{{"find", "items"}, {"filter", M::Make()}, {"$db", "other"}}}},
      {"count of a filter",
       {M{{"n", 95}, {"ok", 1}}},
       [](Session& s) {
         auto n = s.Count("", "items", M{{"a", 1}});
         ASSERT_FALSE(n.err) << n.err.Text();
         EXPECT_EQ(n.value, 95);
       },
       {M{{"count", "items"}, {"query", M{{"a", 1}}}, {"$db", "shop"}}}},
      {"count of a whole large collection",
       {M{{"n", 3000000000LL}, {"ok", 1.0}}},
       [](Session& s) {
         auto n = s.Count("", "items", M());
         ASSERT_FALSE(n.err) << n.err.Text();
         EXPECT_EQ(n.value, 3000000000LL);
       },
       {M{{"count", "items"}, {"$db", "shop"}}}},
      {"count of a missing collection",
       {M{{"n", 0}, {"ok", 1}}},
       [](Session& s) {
         auto n = s.Count("other", "gone", M::Make());
         ASSERT_FALSE(n.err) << n.err.Text();
         EXPECT_EQ(n.value, 0);
       },
       {M{{"count", "gone"}, {"$db", "other"}}}},
      {"aggregate with disk use, streamed over two batches",
       {CursorReply("shop.items", List{M{{"_id", "x"}, {"n", 2}}}, 7),
        CursorReply("shop.items", List{M{{"_id", "y"}, {"n", 1}}}, 0, "nextBatch")},
       [](Session& s) {
         List stages{M{{"$match", M{{"k", M{{"$in", List{"x", "y"}}}}}}},
                     M{{"$group", M{{"_id", "$k"}, {"n", M{{"$sum", 1}}}}}},
                     M{{"$sort", M{{"_id", 1}}}}};
         auto c = s.Aggregate("", "items", stages, true);
         ASSERT_FALSE(c.err) << c.err.Text();
         EXPECT_EQ(Texts(Drain(*c.value)),
                   Texts({M{{"_id", "x"}, {"n", 2}}, M{{"_id", "y"}, {"n", 1}}}));
       },
       {M{{"aggregate", "items"},
          {"pipeline", List{M{{"$match", M{{"k", M{{"$in", List{"x", "y"}}}}}}},
                            M{{"$group", M{{"_id", "$k"}, {"n", M{{"$sum", 1}}}}}},
                            M{{"$sort", M{{"_id", 1}}}}}},
          {"cursor", M::Make()},
          {"allowDiskUse", true},
          {"$db", "shop"}},
        M{{"getMore", 7LL}, {"collection", "items"}, {"$db", "shop"}}}},
      {"aggregate without disk use leaves the option out",
       {CursorReply("shop.items", List{M{{"n", 4}}})},
       [](Session& s) {
         auto c = s.Aggregate("", "items", List{M{{"$count", "n"}}}, false);
         ASSERT_FALSE(c.err) << c.err.Text();
         EXPECT_EQ(Texts(Drain(*c.value)), Texts({M{{"n", 4}}}));
       },
       {M{{"aggregate", "items"},
          {"pipeline", List{M{{"$count", "n"}}}},
          {"cursor", M::Make()},
          {"$db", "shop"}}}},
      {"aggregate ending in $out runs at once and yields nothing",
       {CursorReply("shop.items", List{})},
       [](Session& s) {
         auto c = s.Aggregate("", "items", List{M{{"$out", "summary"}}}, true);
         ASSERT_FALSE(c.err) << c.err.Text();
         M doc;
         EXPECT_FALSE(c.value->Next(doc));
       },
       {M{{"aggregate", "items"},
          {"pipeline", List{M{{"$out", "summary"}}}},
          {"cursor", M::Make()},
          {"allowDiskUse", true},
          {"$db", "shop"}}}},
      {"distinct with a filter",
       {M{{"values", List{"BE", "FR"}}, {"ok", 1}}},
       [](Session& s) {
         auto d = s.Distinct("", "items", "country", M{{"active", true}});
         ASSERT_FALSE(d.err) << d.err.Text();
         EXPECT_EQ(Canon(d.value), Canon(List{"BE", "FR"}));
       },
       {M{{"distinct", "items"},
          {"key", "country"},
          {"query", M{{"active", true}}},
          {"$db", "shop"}}}},
      {"distinct without a filter",
       {M{{"values", List::Make()}, {"ok", 1}}},
       [](Session& s) {
         auto d = s.Distinct("", "items", "country", M());
         ASSERT_FALSE(d.err) << d.err.Text();
         EXPECT_TRUE(d.value.empty());
       },
       {M{{"distinct", "items"}, {"key", "country"}, {"$db", "shop"}}}},
      {"index listing",
       {CursorReply("shop.items",
                    List{M{{"v", 2}, {"key", M{{"_id", 1}}}, {"name", "_id_"}},
                         M{{"v", 2},
                           {"key", M{{"a", 1}, {"b.c", 1}}},
                           {"name", "ab"},
                           {"unique", true},
                           {"sparse", true},
                           {"background", true}},
                         M{{"v", 2},
                           {"key", M{{"_fts", "text"}, {"_ftsx", 1}}},
                           {"name", "t_text"},
                           {"weights", M{{"t", 1}}}}})},
       [](Session& s) {
         auto ix = s.Indexes("", "items");
         ASSERT_FALSE(ix.err) << ix.err.Text();
         ASSERT_EQ(ix.value.size(), 3u);
         EXPECT_EQ(ix.value[0].name, "_id_");
         EXPECT_EQ(ix.value[0].keys, std::vector<std::string>{"_id"});
         EXPECT_FALSE(ix.value[0].unique || ix.value[0].sparse || ix.value[0].background);
         EXPECT_EQ(ix.value[1].name, "ab");
         EXPECT_EQ(ix.value[1].keys, (std::vector<std::string>{"a", "b.c"}));
         EXPECT_TRUE(ix.value[1].unique && ix.value[1].sparse && ix.value[1].background);
         EXPECT_EQ(ix.value[2].keys, std::vector<std::string>{"$text:t"});
       },
       {M{{"listIndexes", "items"}, {"cursor", M::Make()}, {"$db", "shop"}}}},
      {"collection names",
       {CursorReply("shop.$cmd.listCollections",
                    List{M{{"name", "items"}, {"type", "collection"}},
                         M{{"name", "tmp_items"}, {"type", "collection"}}})},
       [](Session& s) {
         auto n = s.CollectionNames("");
         ASSERT_FALSE(n.err) << n.err.Text();
         EXPECT_EQ(n.value, (std::vector<std::string>{"items", "tmp_items"}));
       },
       {M{{"listCollections", 1}, {"nameOnly", true}, {"$db", "shop"}}}},
      {"database statistics of a server that still counts extents",
       {M{{"db", "shop"},
          {"collections", 3},
          {"objects", 1200LL},
          {"avgObjSize", 120.5},
          {"dataSize", 144600.0},
          {"storageSize", 65536.0},
          {"numExtents", 2},
          {"indexes", 4},
          {"indexSize", 32768.0},
          {"ok", 1.0}}},
       [](Session& s) {
         auto st = s.DbStats("");
         ASSERT_FALSE(st.err) << st.err.Text();
         EXPECT_EQ(CanonDoc(st.value), CanonDoc(M{{"db", "shop"},
                                                  {"collections", 3},
                                                  {"objects", 1200LL},
                                                  {"avgObjSize", 120.5},
                                                  {"dataSize", 144600.0},
                                                  {"storageSize", 65536.0},
                                                  {"numExtents", 2},
                                                  {"indexes", 4},
                                                  {"indexSize", 32768.0},
                                                  {"ok", 1.0}}));
       },
       {M{{"dbstats", 1}, {"$db", "shop"}}}},
      {"database statistics without extents give numExtents 0",
       {M{{"db", "stock"}, {"collections", 0}, {"objects", 0}, {"ok", 1.0}}},
       [](Session& s) {
         auto st = s.DbStats("stock");
         ASSERT_FALSE(st.err) << st.err.Text();
         EXPECT_EQ(CanonDoc(st.value), CanonDoc(M{{"db", "stock"},
                                                  {"collections", 0},
                                                  {"objects", 0},
                                                  {"ok", 1.0},
                                                  {"numExtents", 0}}));
       },
       {M{{"dbstats", 1}, {"$db", "stock"}}}},
  };
  RunCases(peer_, *session_, cases);
}

TEST_F(RemoteWire, WritesSendTheirCommandsAndMapTheCounts) {
  const ObjectId id = ObjectId::New();
  std::vector<WireCase> cases = {
      {"insert of a document with an id",
       {M{{"n", 1}, {"ok", 1}}},
       [id](Session& s) {
         Error e = s.Insert("", "items", M{{"_id", id}, {"a", 1}});
         EXPECT_FALSE(e) << e.Text();
       },
       {M{{"insert", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"documents", List{M{{"_id", id}, {"a", 1}}}}}}},
      {"insert of several documents",
       {M{{"n", 2}, {"ok", 1}}},
       [](Session& s) {
         Error e = s.InsertMany("", "items", {M{{"_id", 1}, {"a", 1}}, M{{"_id", 2}, {"a", 2}}});
         EXPECT_FALSE(e) << e.Text();
       },
       {M{{"insert", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"documents", List{M{{"_id", 1}, {"a", 1}}, M{{"_id", 2}, {"a", 2}}}}}}},
      {"insert of no documents sends nothing",
       {},
       [](Session& s) { EXPECT_FALSE(s.InsertMany("", "items", {})); },
       {}},
      {"save replaces by id with upsert",
       {M{{"n", 1}, {"nModified", 1}, {"ok", 1}}},
       [](Session& s) {
         Error e = s.Save("", "items", M{{"_id", "k1"}, {"a", 1}});
         EXPECT_FALSE(e) << e.Text();
       },
       {M{{"update", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"updates", List{M{{"q", M{{"_id", "k1"}}},
                             {"u", M{{"_id", "k1"}, {"a", 1}}},
                             {"upsert", true}}}}}}},
      {"update of every match with $set",
       {M{{"n", 3}, {"nModified", 2}, {"ok", 1}}},
       [](Session& s) {
         auto r = s.UpdateAll("", "items", M{{"a", 1}}, M{{"$set", M{{"b", "x"}}}});
         ASSERT_FALSE(r.err) << r.err.Text();
         EXPECT_EQ(r.value.matched, 3);
         EXPECT_EQ(r.value.modified, 2);
       },
       {M{{"update", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"updates",
           List{M{{"q", M{{"a", 1}}}, {"u", M{{"$set", M{{"b", "x"}}}}}, {"multi", true}}}}}}},
      {"replace of one match",
       {M{{"n", 1}, {"nModified", 1}, {"ok", 1}}},
       [](Session& s) {
         Error e = s.ReplaceOne("", "items", M{{"_id", 7}}, M{{"_id", 7}, {"b", 2}});
         EXPECT_FALSE(e) << e.Text();
       },
       {M{{"update", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"updates", List{M{{"q", M{{"_id", 7}}}, {"u", M{{"_id", 7}, {"b", 2}}}}}}}}},
      {"replace that matches nothing is not found",
       {M{{"n", 0}, {"nModified", 0}, {"ok", 1}}},
       [](Session& s) {
         Error e = s.ReplaceOne("", "items", M{{"_id", 8}}, M{{"b", 2}});
         EXPECT_EQ(e.Text(), "not found");
       },
       {M{{"update", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"updates", List{M{{"q", M{{"_id", 8}}}, {"u", M{{"b", 2}}}}}}}}},
      {"upsert that inserts",
       {M{{"n", 1},
          {"nModified", 0},
          {"upserted", List{M{{"index", 0}, {"_id", 9}}}},
          {"ok", 1}}},
       [](Session& s) {
         auto r = s.Upsert("", "items", M{{"code", "c9"}}, M{{"_id", 9}, {"code", "c9"}});
         ASSERT_FALSE(r.err) << r.err.Text();
         EXPECT_EQ(r.value.upserted, 1);
         EXPECT_EQ(r.value.matched, 0);
       },
       {M{{"update", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"updates", List{M{{"q", M{{"code", "c9"}}},
                             {"u", M{{"_id", 9}, {"code", "c9"}}},
                             {"upsert", true}}}}}}},
      {"remove of every document",
       {M{{"n", 5}, {"ok", 1}}},
       [](Session& s) {
         auto r = s.RemoveAll("", "items", M());
         ASSERT_FALSE(r.err) << r.err.Text();
         EXPECT_EQ(r.value.removed, 5);
       },
       {M{{"delete", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"deletes", List{M{{"q", M::Make()}, {"limit", 0}}}}}}},
      {"remove of one match",
       {M{{"n", 1}, {"ok", 1}}},
       [](Session& s) {
         Error e = s.RemoveOne("", "items", M{{"_id", 3}});
         EXPECT_FALSE(e) << e.Text();
       },
       {M{{"delete", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"deletes", List{M{{"q", M{{"_id", 3}}}, {"limit", 1}}}}}}},
      {"remove of one that matches nothing is not found",
       {M{{"n", 0}, {"ok", 1}}},
       [](Session& s) { EXPECT_EQ(s.RemoveOne("", "items", M{{"_id", 4}}).Text(), "not found"); },
       {M{{"delete", "items"},
          {"ordered", true},
          {"$db", "shop"},
          {"deletes", List{M{{"q", M{{"_id", 4}}}, {"limit", 1}}}}}}},
  };
  RunCases(peer_, *session_, cases);
}

TEST_F(RemoteWire, InsertGivesMissingIdsAndWritesThemBack) {
  M one{{"a", 1}};
  std::vector<M> many{M{{"b", 1}}, M{{"_id", "kept"}, {"b", 2}}};
  peer_.Reply(M{{"n", 1}, {"ok", 1}});
  peer_.Reply(M{{"n", 2}, {"ok", 1}});
  M saved{{"c", 1}};
  peer_.Reply(M{{"n", 1}, {"upserted", List{M{{"index", 0}, {"_id", 0}}}}, {"ok", 1}});
  ASSERT_FALSE(session_->Insert("", "items", one));
  ASSERT_FALSE(session_->InsertMany("", "items", many));
  ASSERT_FALSE(session_->Save("", "items", saved));

  const Value idValue = one.Get("_id"), id0Value = many[0].Get("_id");
  const ObjectId* id = idValue.AsObjectId();
  ASSERT_NE(id, nullptr) << "no object id written back";
  const ObjectId* id0 = id0Value.AsObjectId();
  ASSERT_NE(id0, nullptr);
  EXPECT_FALSE(*id == *id0);
  EXPECT_EQ(many[1].GetString("_id"), "kept");
  const Value savedIdValue = saved.Get("_id");
  const ObjectId* savedId = savedIdValue.AsObjectId();
  ASSERT_NE(savedId, nullptr) << "no object id written back by the save";
  EXPECT_FALSE(*savedId == *id || *savedId == *id0);

  auto sent = peer_.Commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Canon(sent[0].Get("documents")), Canon(List{M{{"a", 1}, {"_id", *id}}}));
  EXPECT_EQ(Canon(sent[1].Get("documents")),
            Canon(List{M{{"b", 1}, {"_id", *id0}}, M{{"_id", "kept"}, {"b", 2}}}));
  EXPECT_EQ(Canon(sent[2].Get("updates")),
            Canon(List{M{{"q", M{{"_id", *savedId}}},
                         {"u", M{{"c", 1}, {"_id", *savedId}}},
                         {"upsert", true}}}));
}

// Documents the driver refuses before sending: an error, and nothing on the wire.
TEST_F(RemoteWire, MisshapenWriteDocumentsFailWithoutASend) {
  struct Case {
    const char* name;
    std::function<Error(Session&)> run;
  };
  std::vector<Case> cases = {
      {"update without an operator",
       [](Session& s) { return s.UpdateAll("", "items", M(), M{{"a", 1}}).err; }},
      {"replacement holding an operator",
       [](Session& s) { return s.ReplaceOne("", "items", M(), M{{"$set", M{{"a", 1}}}}); }},
      {"upsert holding an operator",
       [](Session& s) { return s.Upsert("", "items", M(), M{{"$inc", M{{"a", 1}}}}).err; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Reset();
    Error e = c.run(*session_);
    EXPECT_TRUE(e);
    EXPECT_FALSE(e.Text().empty());
    EXPECT_TRUE(peer_.Commands().empty());
  }
}

TEST_F(RemoteWire, CollectionAndIndexCommands) {
  std::vector<WireCase> cases = {
      {"create collection",
       {M{{"ok", 1}}},
       [](Session& s) { EXPECT_FALSE(s.CreateCollection("", "items")); },
       {M{{"create", "items"}, {"$db", "shop"}}}},
      {"drop collection",
       {M{{"ok", 1}}},
       [](Session& s) { EXPECT_FALSE(s.DropCollection("", "items")); },
       {M{{"drop", "items"}, {"$db", "shop"}}}},
      {"drop of a missing collection passes the server's text on",
       {M{{"ok", 0}, {"errmsg", "ns not found"}, {"code", 26}}},
       [](Session& s) { EXPECT_EQ(s.DropCollection("", "gone").Text(), "ns not found"); },
       {M{{"drop", "gone"}, {"$db", "shop"}}}},
      {"rename with drop-target",
       {M{{"ok", 1}}},
       [](Session& s) { EXPECT_FALSE(s.RenameCollection("", "tmp_items", "items", true)); },
       {M{{"renameCollection", "shop.tmp_items"},
          {"to", "shop.items"},
          {"dropTarget", true},
          {"$db", "admin"}}}},
      {"rename without drop-target refused by the server",
       {M{{"ok", 0}, {"errmsg", "target namespace exists"}, {"code", 48}}},
       [](Session& s) {
         EXPECT_EQ(s.RenameCollection("", "tmp_items", "items", false).Text(),
                   "target namespace exists");
       },
       {M{{"renameCollection", "shop.tmp_items"}, {"to", "shop.items"}, {"$db", "admin"}}}},
      {"index with a derived name and every option",
       {M{{"ok", 1}}},
       [](Session& s) {
         IndexDef ix;
         ix.keys = {"country", "a.b", "$text:name"};
         ix.background = ix.sparse = ix.unique = ix.dropDups = true;
         EXPECT_FALSE(s.EnsureIndex("", "items", ix));
       },
       {M{{"createIndexes", "items"},
          {"indexes", List{M{{"key", M{{"country", 1}, {"a.b", 1}, {"name", "text"}}},
                             {"name", "country_1_a.b_1_name_text"},
                             {"background", true},
                             {"sparse", true},
                             {"unique", true}}}},
          {"$db", "shop"}}}},
      {"index with a given name and no options",
       {M{{"ok", 1}}},
       [](Session& s) {
         IndexDef ix;
         ix.name = "by_code";
         ix.keys = {"code"};
         EXPECT_FALSE(s.EnsureIndex("", "items", ix));
       },
       {M{{"createIndexes", "items"},
          {"indexes", List{M{{"key", M{{"code", 1}}}, {"name", "by_code"}}}},
          {"$db", "shop"}}}},
  };
  RunCases(peer_, *session_, cases);
}

TEST_F(RemoteWire, ServerRefusalsBecomeErrorsWithTheServerText) {
  const M refused{{"ok", 0}, {"errmsg", "bad query: unknown operator $foo"}, {"code", 2}};
  struct Case {
    const char* name;
    M reply;
    std::function<Error(Session&)> run;
    std::string want;
  };
  std::vector<Case> cases = {
      {"find", refused,
       [](Session& s) {
         FindOptions def;
         def.filter = M{{"a", M{{"$foo", 1}}}};
         return s.Find("", "items", def).err;
       },
       "bad query: unknown operator $foo"},
      {"count", refused, [](Session& s) { return s.Count("", "items", M()).err; },
       "bad query: unknown operator $foo"},
      {"aggregate", refused,
       [](Session& s) { return s.Aggregate("", "items", List{M{{"$foo", 1}}}, true).err; },
       "bad query: unknown operator $foo"},
      {"distinct", refused, [](Session& s) { return s.Distinct("", "items", "k", M()).err; },
       "bad query: unknown operator $foo"},
      {"update", refused,
       [](Session& s) {
         return s.UpdateAll("", "items", M(), M{{"$set", M{{"a", 1}}}}).err;
       },
       "bad query: unknown operator $foo"},
      {"remove", refused, [](Session& s) { return s.RemoveOne("", "items", M()); },
       "bad query: unknown operator $foo"},
      {"dbstats", refused, [](Session& s) { return s.DbStats("").err; },
       "bad query: unknown operator $foo"},
      {"collection names", refused, [](Session& s) { return s.CollectionNames("").err; },
       "bad query: unknown operator $foo"},
      {"duplicate key on insert",
       M{{"n", 0},
         {"writeErrors",
          List{M{{"index", 0}, {"code", 11000}, {"errmsg", "E11000 duplicate key error"}}}},
         {"ok", 1}},
       [](Session& s) { return s.Insert("", "items", M{{"_id", 1}}); },
       "E11000 duplicate key error"},
      {"duplicate key on save",
       M{{"n", 0},
         {"writeErrors",
          List{M{{"index", 0}, {"code", 11000}, {"errmsg", "E11000 duplicate key error"}}}},
         {"ok", 1}},
       [](Session& s) { return s.Save("", "items", M{{"_id", 1}, {"u", 1}}); },
       "E11000 duplicate key error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Reset();
    peer_.Reply(c.reply);
    EXPECT_EQ(c.run(*session_).Text(), c.want);
    EXPECT_EQ(peer_.Commands().size(), 1u);
  }
}

TEST_F(RemoteWire, ErrorOnALaterBatchEndsTheCursorWithTheText) {
  peer_.Reply(CursorReply("shop.items", List{M{{"_id", 1}}}, 42));
  peer_.Reply(M{{"ok", 0}, {"errmsg", "cursor id 42 not found"}, {"code", 43}});
  auto c = session_->Find("", "items", FindOptions{});
  ASSERT_FALSE(c.err) << c.err.Text();
  M doc;
  EXPECT_TRUE(c.value->Next(doc));
  EXPECT_FALSE(c.value->Next(doc));
  EXPECT_EQ(c.value->Err().Text(), "cursor id 42 not found");
}

// Documents read in BSON form equal the maps written, also where the server's
// bytes would not come back from a map as they are (they are then written
// from the map).
TEST_F(RemoteWire, DocumentsInBsonFormEqualTheMapsWritten) {
  const std::string batch =
      R"([{"_id": {"$numberInt": "1"}, "t": "plain", "l": [{"$numberDouble": "1.5"}, null]},)"
      R"( {"_id": {"$numberInt": "2"}, "d": {"$numberDecimal": "2.25"}},)"
      R"( {"_id": {"$numberInt": "3"}, "b": {"$binary": {"base64": "AQAAAHo=", "subType": "02"}}},)"
      R"( {"_id": {"$numberInt": "4"}, "n": {"r": {"$regularExpression": {"pattern": "a.b", "options": "mi"}}}},)"
      R"( {"_id": {"$numberInt": "5"}, "when": {"$date": {"$numberLong": "1700000000123"}}}])";
  auto reply = [&](const char* key, const char* id, const std::string& docs) {
    peer_.ReplyText(std::string(R"({"cursor": {"id": {"$numberLong": ")") + id +
                    R"("}, "ns": "shop.items", ")" + key + R"(": )" + docs + R"(}, "ok": {"$numberInt": "1"}})");
  };
  // Three reads of the same documents, the second half through getMore.
  std::vector<std::vector<std::vector<std::uint8_t>>> reads(3);
  for (std::size_t r = 0; r < reads.size(); ++r) {
    SCOPED_TRACE(r);
    reply("firstBatch", "42", batch);
    reply("nextBatch", "0", batch);
    auto c = session_->Find("", "items", FindOptions{});
    ASSERT_FALSE(c.err) << c.err.Text();
    for (std::size_t i = 0;; ++i) {
      std::vector<std::uint8_t> bytes;
      if (r == 0 || (r == 2 && i % 2 == 1)) {
        M m;
        if (!c.value->Next(m)) break;
        ASSERT_FALSE(toolkit::ToBson(m, bytes));
      } else {
        docstore::BsonRef d;
        if (!c.value->NextBson(d)) break;
        bytes.assign(d.data, d.data + d.size);
      }
      reads[r].push_back(bytes);
    }
    EXPECT_FALSE(c.value->BsonErr()) << c.value->BsonErr().Text();
  }
  EXPECT_EQ(reads[0].size(), 10u);
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_EQ(reads[2], reads[0]);
}

TEST_F(RemoteWire, ClosingACursorEarlyKillsItOnTheServer) {
  peer_.Reply(CursorReply("shop.items", List{M{{"_id", 1}}}, 42));
  peer_.Reply(M{{"cursorsKilled", List{42LL}}, {"ok", 1}});
  auto c = session_->Find("", "items", FindOptions{});
  ASSERT_FALSE(c.err) << c.err.Text();
  c.value->Close();
  c.value->Close();
  M doc;
  EXPECT_FALSE(c.value->Next(doc));
  EXPECT_FALSE(c.value->Err());
  ExpectSent(peer_.Commands(),
             {M{{"find", "items"}, {"filter", M::Make()}, {"$db", "shop"}},
              M{{"killCursors", "items"}, {"cursors", List{42LL}}, {"$db", "shop"}}});
}

TEST_F(RemoteWire, ClosedSessionRefusesEverythingAndSendsNothing) {
  auto clone = session_->Clone();
  session_->Close();
  session_->Close();
  EXPECT_TRUE(session_->Closed());
  EXPECT_FALSE(clone->Closed());
  auto cloneOfClosed = session_->Clone();
  EXPECT_TRUE(cloneOfClosed->Closed());

  const std::string closed = "Session already closed";
  Session& s = *session_;
  EXPECT_EQ(s.Find("", "items", FindOptions{}).err.Text(), closed);
  EXPECT_EQ(s.Count("", "items", M()).err.Text(), closed);
  EXPECT_EQ(s.Aggregate("", "items", List{}, true).err.Text(), closed);
  EXPECT_EQ(s.Distinct("", "items", "k", M()).err.Text(), closed);
  EXPECT_EQ(s.Insert("", "items", M{{"a", 1}}).Text(), closed);
  EXPECT_EQ(s.InsertMany("", "items", {M{{"a", 1}}}).Text(), closed);
  EXPECT_EQ(s.Save("", "items", M{{"_id", 1}}).Text(), closed);
  EXPECT_EQ(s.UpdateAll("", "items", M(), M{{"$set", M{{"a", 1}}}}).err.Text(), closed);
  EXPECT_EQ(s.ReplaceOne("", "items", M(), M()).Text(), closed);
  EXPECT_EQ(s.Upsert("", "items", M(), M()).err.Text(), closed);
  EXPECT_EQ(s.RemoveAll("", "items", M()).err.Text(), closed);
  EXPECT_EQ(s.RemoveOne("", "items", M()).Text(), closed);
  EXPECT_EQ(s.CreateCollection("", "items").Text(), closed);
  EXPECT_EQ(s.DropCollection("", "items").Text(), closed);
  EXPECT_EQ(s.RenameCollection("", "a", "b", true).Text(), closed);
  EXPECT_EQ(s.EnsureIndex("", "items", IndexDef{}).Text(), closed);
  EXPECT_EQ(s.Indexes("", "items").err.Text(), closed);
  EXPECT_EQ(s.CollectionNames("").err.Text(), closed);
  EXPECT_EQ(s.DbStats("").err.Text(), closed);
  EXPECT_TRUE(peer_.Commands().empty());

  // The clone made before closing goes on working over the shared pool.
  peer_.Reply(M{{"n", 1}, {"ok", 1}});
  EXPECT_FALSE(clone->RemoveOne("", "items", M{{"_id", 1}}));
  EXPECT_EQ(peer_.Commands().size(), 1u);
}

// The connections of this process to a loopback port that are established,
// as the kernel lists them (IPv4).
int EstablishedTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    std::size_t colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "01") ++n;
  }
  return n;
}

TEST_F(RemoteWire, ClosingTheLastSessionEndsItsConnectionsAfterItsLastCursor) {
  ASSERT_GT(EstablishedTo(peer_.port()), 0);
  auto clone = session_->Clone();
  peer_.Reply(CursorReply("shop.items", List{M{{"_id", 1}}}, 42));
  peer_.Reply(CursorReply("shop.items", List{M{{"_id", 2}}}, 0, "nextBatch"));
  auto c = clone->Find("", "items", FindOptions{});
  ASSERT_FALSE(c.err) << c.err.Text();

  session_->Close();
  clone->Close();
  EXPECT_TRUE(clone->Clone()->Closed());
  EXPECT_EQ(session_->DefaultDatabase(), "shop");
  EXPECT_GT(EstablishedTo(peer_.port()), 0) << "the open cursor keeps its connection";

  // The cursor reads on to its end, then lets the connections go.
  EXPECT_EQ(Texts(Drain(*c.value)), Texts({M{{"_id", 1}}, M{{"_id", 2}}}));
  EXPECT_FALSE(c.value->Err());
  EXPECT_EQ(EstablishedTo(peer_.port()), 0);
  ExpectSent(peer_.Commands(), {M{{"find", "items"}, {"filter", M::Make()}, {"$db", "shop"}},
                                M{{"getMore", 42LL}, {"collection", "items"}, {"$db", "shop"}}});
}

TEST_F(RemoteWire, ClonesRunConcurrentlyOverTheSharedPool) {
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) peer_.Reply(M{{"n", 1}, {"ok", 1}});
  std::vector<Error> errs(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto s = session_->Clone();
        errs[i] = s->Insert("", "items", M{{"_id", i}});
        s->Close();
      });
    }
  }
  for (const auto& e : errs) EXPECT_FALSE(e) << e.Text();
  auto sent = peer_.Commands();
  ASSERT_EQ(sent.size(), std::size_t(kThreads));
  std::vector<bool> seen(kThreads);
  for (const auto& c : sent) {
    std::int64_t id = -1;
    const Value docs = c.Get("documents");
    ASSERT_NE(docs.AsList(), nullptr) << CanonDoc(c);
    docs.AsList()->at(0).ToMap().Get("_id").GetSigned(id);
    ASSERT_TRUE(id >= 0 && id < kThreads) << CanonDoc(c);
    seen[std::size_t(id)] = true;
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(seen[std::size_t(i)]) << i;
}

// Behind a query router every read carries its read preference, which shows
// the session's consistency mode on the wire.
class RemoteWireRouter : public RemoteWire {
 protected:
  std::vector<std::string> PeerOptions() const override { return {"--mongos"}; }

  // The read preference mode of a find, or "" when none was sent (primary).
  std::string FindMode(Session& s) {
    peer_.Reset();
    peer_.Reply(CursorReply("shop.items", List{}));
    auto c = s.Find("", "items", FindOptions{});
    EXPECT_FALSE(c.err) << c.err.Text();
    auto sent = peer_.Commands();
    if (sent.size() != 1) {
      ADD_FAILURE() << "expected one find, got " << sent.size();
      return "?";
    }
    return sent[0].Get("$readPreference").ToMap().GetString("mode");
  }
};

TEST_F(RemoteWireRouter, MonotonicReadsPreferThePrimaryUntilTheFirstWrite) {
  EXPECT_EQ(FindMode(*session_), "") << "a new session reads from the primary";

  session_->SetMonotonic();
  EXPECT_EQ(FindMode(*session_), "primaryPreferred");
  auto before = session_->Clone();
  EXPECT_EQ(FindMode(*before), "primaryPreferred");

  peer_.Reset();
  peer_.Reply(M{{"n", 1}, {"ok", 1}});
  ASSERT_FALSE(session_->Insert("", "items", M{{"_id", 1}}));
  EXPECT_EQ(FindMode(*session_), "") << "after a write reads go to the primary";
  EXPECT_EQ(FindMode(*session_->Clone()), "") << "a clone keeps its origin's state";
  EXPECT_EQ(FindMode(*before), "primaryPreferred") << "an earlier clone has not written";

  // A pipeline writing with $out goes to the primary and counts as a write.
  peer_.Reset();
  peer_.Reply(CursorReply("shop.items", List{}));
  auto c = before->Aggregate("", "items", List{M{{"$out", "summary"}}}, true);
  ASSERT_FALSE(c.err) << c.err.Text();
  auto sent = peer_.Commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].Has("$readPreference")) << CanonDoc(sent[0]);
  EXPECT_EQ(FindMode(*before), "");
}

// ---- dialling ----

int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

TEST(RemoteDial, RefusesAddressesThatWouldChangeTheConnectionString) {
  for (const char* host : {"", "db1/admin", "db1,db2", "ops:s3cret@db1", "db1?ssl=true", "db1:",
                           "db1:0", "db1:65536", "db1:27a", ":27017", "[::1", "[zz]:1", "db 1"}) {
    SCOPED_TRACE(host);
    DialInfo info;
    info.host = host;
    auto d = DialRemote(info);
    EXPECT_EQ(d.err.Text(), "invalid server address: expected host[:port] or a mongodb:// URI");
    EXPECT_EQ(d.value, nullptr);
  }
}

TEST(RemoteDial, UnreachableServerFailsWithoutShowingThePassword) {
  const std::string port = std::to_string(ClosedLoopbackPort());
  struct Case {
    std::string host, user, password;
  };
  std::vector<Case> cases = {
      {"127.0.0.1:" + port, "ops", "Pw-s3cret!"},
      {"mongodb://127.0.0.1:" + port + "/shop", "ops", "Pw-s3cret!"},
      {"mongodb://ops:Pw-s3cret@127.0.0.1:" + port + "/shop", "", ""},
      {"mongodb://ops:Pw-s3cret@/shop", "", ""},
      // The driver quotes a malformed password in its message.
      {"mongodb://ops:Pw:s3cret@127.0.0.1:" + port + "/shop", "", ""},
      {"mongodb://ops:Pw:s3cret@@127.0.0.1:" + port + "/shop", "", ""},
      {"mongodb://o:ps:Pw-s3cret@127.0.0.1:" + port + "/shop", "", ""},
      {"mongodb://ops:Pw-s3cret@127.0.0.1:" + port + "/?authMechanism=NOPE", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    DialInfo info;
    info.host = c.host;
    info.username = c.user;
    info.password = c.password;
    info.timeoutSeconds = 1;
    auto d = DialRemote(info);
    ASSERT_TRUE(d.err);
    EXPECT_FALSE(d.err.Text().empty());
    EXPECT_EQ(d.err.Text().find("s3cret"), std::string::npos) << d.err.Text();
  }
}

TEST(RemoteDial, UriHostGivesTheDefaultDatabase) {
  signal(SIGPIPE, SIG_IGN);
  Peer peer;
  auto started = peer.Start();
  if (started.skip) GTEST_SKIP() << started.reason;
  ASSERT_TRUE(started.ok) << started.reason;
  peer.Reply(M{{"ok", 1}});
  DialInfo info;
  info.host = "mongodb://" + peer.address() + "/stock";
  auto d = DialRemote(info);
  ASSERT_FALSE(d.err) << d.err.Text();
  EXPECT_EQ(d.value->DefaultDatabase(), "stock");
  peer.Reply(M{{"ok", 1}});
  EXPECT_FALSE(d.value->CreateCollection("", "items"));
  auto sent = peer.Commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(CanonDoc(sent[1]), CanonDoc(M{{"create", "items"}, {"$db", "stock"}}));
}

TEST(RemoteDial, AnExhaustedPoolWithAWaitLimitFailsTheCall) {
  signal(SIGPIPE, SIG_IGN);
  Peer peer;
  auto started = peer.Start();
  if (started.skip) GTEST_SKIP() << started.reason;
  ASSERT_TRUE(started.ok) << started.reason;
  peer.Reply(M{{"ok", 1}});
  DialInfo info;
  info.host = "mongodb://" + peer.address() + "/shop?waitQueueTimeoutMS=50";
  info.poolLimit = 1;
  auto d = DialRemote(info);
  ASSERT_FALSE(d.err) << d.err.Text();
  Session& s = *d.value;
  // The open cursor holds the pool's only client.
  peer.Reply(CursorReply("shop.items", List{M{{"_id", 1}}}, 42));
  auto c = s.Find("", "items", FindOptions{});
  ASSERT_FALSE(c.err) << c.err.Text();

  const std::string busy = "no free connection in the pool within its wait time";
  EXPECT_EQ(s.Insert("", "items", M{{"_id", 2}}).Text(), busy);
  EXPECT_EQ(s.Count("", "items", M()).err.Text(), busy);
  EXPECT_EQ(s.Find("", "items", FindOptions{}).err.Text(), busy);
  EXPECT_EQ(s.Aggregate("", "items", List{}, true).err.Text(), busy);
  EXPECT_EQ(s.Distinct("", "items", "k", M()).err.Text(), busy);
  EXPECT_EQ(s.InsertMany("", "items", {M{{"_id", 3}}}).Text(), busy);
  EXPECT_EQ(s.Save("", "items", M{{"_id", 3}}).Text(), busy);
  EXPECT_EQ(s.UpdateAll("", "items", M(), M{{"$set", M{{"a", 1}}}}).err.Text(), busy);
  EXPECT_EQ(s.ReplaceOne("", "items", M(), M()).Text(), busy);
  EXPECT_EQ(s.RemoveAll("", "items", M()).err.Text(), busy);
  EXPECT_EQ(s.RemoveOne("", "items", M()).Text(), busy);
  EXPECT_EQ(s.CreateCollection("", "items").Text(), busy);
  EXPECT_EQ(s.DropCollection("", "items").Text(), busy);
  EXPECT_EQ(s.RenameCollection("", "a", "b", true).Text(), busy);
  IndexDef ix;
  ix.keys = {"a"};
  EXPECT_EQ(s.EnsureIndex("", "items", ix).Text(), busy);
  EXPECT_EQ(s.Indexes("", "items").err.Text(), busy);
  EXPECT_EQ(s.CollectionNames("").err.Text(), busy);
  EXPECT_EQ(s.DbStats("").err.Text(), busy);

  // Once the cursor is done its client serves the next call.
  c.value->Close();
  peer.Reply(M{{"n", 1}, {"ok", 1}});
  Error e = s.Insert("", "items", M{{"_id", 4}});
  EXPECT_FALSE(e) << e.Text();
  auto sent = peer.Commands();
  ASSERT_EQ(sent.size(), 4u);  // ping, find, killCursors, insert
  EXPECT_TRUE(sent[3].Has("insert")) << CanonDoc(sent[3]);
}

TEST(RemoteDial, CredentialsAuthenticateAgainstAdmin) {
  signal(SIGPIPE, SIG_IGN);
  Peer peer;
  auto started = peer.Start();
  if (started.skip) GTEST_SKIP() << started.reason;
  ASSERT_TRUE(started.ok) << started.reason;
  peer.Reply(M{{"ok", 0}, {"errmsg", "Authentication failed."}, {"code", 18}});
  DialInfo info;
  info.host = peer.address();
  info.database = "shop";
  info.username = "ops";
  info.password = "Pw-s3cret";
  info.timeoutSeconds = 2;
  auto d = DialRemote(info);
  ASSERT_TRUE(d.err);
  EXPECT_NE(d.err.Text().find("Authentication failed"), std::string::npos) << d.err.Text();
  EXPECT_EQ(d.err.Text().find("s3cret"), std::string::npos) << d.err.Text();
  auto sent = peer.Commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent[0].Has("saslStart")) << CanonDoc(sent[0]);
  EXPECT_EQ(sent[0].GetString("$db"), "admin");
  const Value payloadValue = sent[0].Get("payload");
  const toolkit::Bytes* payload = payloadValue.AsBytes();
  ASSERT_NE(payload, nullptr);
  EXPECT_NE(payload->view().find("n=ops,"), std::string_view::npos) << payload->view();
  EXPECT_EQ(payload->view().find("s3cret"), std::string_view::npos);
}

// ---- a live server ----
// On the server OCIR_TEST_MONGODB_URI names ("mongodb://..." with any
// credentials and options, or "host[:port]"), else on the project's wire front
// over a fresh embedded database. It works in the database "ocir_remote_test"
// and drops its collections rt_items, rt_swap and rt_out.

TEST(RemoteLive, RoundTrip) {
  const char* uri = std::getenv("OCIR_TEST_MONGODB_URI");
  std::unique_ptr<wire::testing::LocalFront> front;
  DialInfo info;
  if (uri && *uri) {
    info.host = uri;
  } else {
    front = std::make_unique<wire::testing::LocalFront>();
    ASSERT_FALSE(front->err()) << front->err().Text();
    info.host = front->Uri();
  }
  info.database = "ocir_remote_test";
  info.timeoutSeconds = 10;
  auto d = DialRemote(info);
  ASSERT_FALSE(d.err) << d.err.Text();
  Session& s = *d.value;
  const std::string db = "ocir_remote_test";
  // Left-overs of an earlier run; a missing one is no matter.
  for (const char* name : {"rt_items", "rt_swap", "rt_out"}) s.DropCollection(db, name);

  ASSERT_FALSE(s.CreateCollection(db, "rt_items"));
  std::vector<M> docs;
  for (int i = 0; i < 5; ++i) {
    docs.push_back(M{{"_id", i}, {"k", i % 2 ? "odd" : "even"}, {"v", i}});
  }
  ASSERT_FALSE(s.InsertMany(db, "rt_items", docs));
  M extra{{"k", "odd"}, {"v", 5}};
  ASSERT_FALSE(s.Insert(db, "rt_items", extra));
  EXPECT_EQ(extra.Get("_id").kind(), toolkit::Kind::ObjectId);

  auto n = s.Count(db, "rt_items", M{{"k", "odd"}});
  ASSERT_FALSE(n.err) << n.err.Text();
  EXPECT_EQ(n.value, 3);

  FindOptions def;
  def.filter = M{{"v", M{{"$lt", 5}}}};
  def.sort = M{{"v", -1}};
  def.skip = 1;
  def.limit = 2;
  def.projection = M{{"v", 1}};
  auto f = s.Find(db, "rt_items", def);
  ASSERT_FALSE(f.err) << f.err.Text();
  EXPECT_EQ(Texts(Drain(*f.value)), Texts({M{{"_id", 3}, {"v", 3}}, M{{"_id", 2}, {"v", 2}}}));

  auto a = s.Aggregate(db, "rt_items",
                       List{M{{"$group", M{{"_id", "$k"}, {"n", M{{"$sum", 1}}}}}},
                            M{{"$sort", M{{"_id", 1}}}}},
                       true);
  ASSERT_FALSE(a.err) << a.err.Text();
  EXPECT_EQ(Texts(Drain(*a.value)),
            Texts({M{{"_id", "even"}, {"n", 3}}, M{{"_id", "odd"}, {"n", 3}}}));

  // A pipeline ending in $out yields no rows and fills its target.
  auto out = s.Aggregate(db, "rt_items",
                         List{M{{"$match", M{{"k", "odd"}}}}, M{{"$out", "rt_out"}}}, true);
  ASSERT_FALSE(out.err) << out.err.Text();
  M row;
  EXPECT_FALSE(out.value->Next(row));
  EXPECT_FALSE(out.value->Err());
  auto outCount = s.Count(db, "rt_out", M());
  ASSERT_FALSE(outCount.err) << outCount.err.Text();
  EXPECT_EQ(outCount.value, 3);
  ASSERT_FALSE(s.DropCollection(db, "rt_out"));

  auto dv = s.Distinct(db, "rt_items", "k", M{{"v", M{{"$gte", 4}}}});
  ASSERT_FALSE(dv.err) << dv.err.Text();
  std::vector<std::string> distinct;
  for (const auto& v : dv.value.items()) distinct.push_back(Canon(v));
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::string>{Canon("even"), Canon("odd")}));

  auto u = s.UpdateAll(db, "rt_items", M{{"k", "even"}}, M{{"$set", M{{"flag", true}}}});
  ASSERT_FALSE(u.err) << u.err.Text();
  EXPECT_EQ(u.value.matched, 3);
  EXPECT_EQ(s.ReplaceOne(db, "rt_items", M{{"_id", 99}}, M{{"v", 1}}).Text(), "not found");
  ASSERT_FALSE(s.Save(db, "rt_items", M{{"_id", 0}, {"v", 100}}));
  ASSERT_FALSE(s.RemoveOne(db, "rt_items", M{{"_id", 1}}));
  EXPECT_EQ(s.RemoveOne(db, "rt_items", M{{"_id", 1}}).Text(), "not found");

  IndexDef ix;
  ix.keys = {"k", "v"};
  ASSERT_FALSE(s.EnsureIndex(db, "rt_items", ix));
  ASSERT_FALSE(s.EnsureIndex(db, "rt_items", ix)) << "an equal index is a no-op";
  IndexDef staged;  // as the regeneration run asks for its staging indexes
  staged.name = "rt_staged";
  staged.keys = {"k", "sub.v"};
  staged.background = staged.sparse = staged.dropDups = true;
  Error stagedErr = s.EnsureIndex(db, "rt_items", staged);
  ASSERT_FALSE(stagedErr) << stagedErr.Text();
  auto idx = s.Indexes(db, "rt_items");
  ASSERT_FALSE(idx.err) << idx.err.Text();
  bool found = false, foundStaged = false;
  for (const auto& i : idx.value) {
    found |= i.name == "k_1_v_1" && i.keys == std::vector<std::string>{"k", "v"};
    foundStaged |= i.name == "rt_staged" && i.sparse &&
                   i.keys == std::vector<std::string>{"k", "sub.v"};
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(foundStaged);

  ASSERT_FALSE(s.CreateCollection(db, "rt_swap"));
  EXPECT_TRUE(s.RenameCollection(db, "rt_missing", "rt_other", false))
      << "a missing source cannot be renamed";
  ASSERT_TRUE(s.RenameCollection(db, "rt_items", "rt_swap", false));
  ASSERT_FALSE(s.RenameCollection(db, "rt_items", "rt_swap", true));
  auto swapped = s.Indexes(db, "rt_swap");
  ASSERT_FALSE(swapped.err) << swapped.err.Text();
  EXPECT_EQ(swapped.value.size(), 3u) << "a rename keeps the indexes";
  auto names = s.CollectionNames(db);
  ASSERT_FALSE(names.err) << names.err.Text();
  EXPECT_NE(std::find(names.value.begin(), names.value.end(), "rt_swap"), names.value.end());
  EXPECT_EQ(std::find(names.value.begin(), names.value.end(), "rt_items"), names.value.end());

  auto st = s.DbStats(db);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.GetString("db"), db);
  for (const char* key : {"numExtents", "indexes", "collections", "objects", "storageSize",
                          "indexSize", "ok", "avgObjSize", "dataSize"}) {
    EXPECT_TRUE(st.value.Has(key)) << key;
  }
  ASSERT_FALSE(s.DropCollection(db, "rt_swap"));
  s.Close();
}
}  // namespace
}  // namespace docstore::remote
