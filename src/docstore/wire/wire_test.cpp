// The wire front under the remote backend: every Session operation gives the
// same answer through the socket as on an embedded session directly.
#include "docstore/wire/wire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "docstore/embedded/embedded.h"
#include "docstore/wire/testutil.h"

namespace docstore::wire {
namespace {

using namespace docstore::wire::testing;
using toolkit::ObjectId;
using toolkit::Time;

// Everything a session holds in the databases "shop" and "other": names,
// documents in natural order, indexes.
std::string Contents(Session& s) {
  // Errors are written into the text too, so two sessions compare equal only if they also fail
  // alike.
  std::string out;
  for (const char* db : {"shop", "other"}) {
    auto names = s.CollectionNames(db);
    if (names.err) return Text(names.err);
    // Sorted because the order in which names are listed is not part of what is compared. The
    // documents are left in the order the store gives them.
    std::sort(names.value.begin(), names.value.end());
    for (const std::string& coll : names.value) {
      out += std::string("== ") + db + "." + coll + "\n";
      out += Drain(s.Find(db, coll, FindOptions{})) + "\n";
      auto ix = s.Indexes(db, coll);
      // Unlike a failed name listing, this leaves the loop running, so the other collections are
      // still compared.
      if (ix.err) {
        out += Text(ix.err) + "\n";
        continue;
      }
      for (const IndexDef& i : ix.value) {
        out += "index " + i.name + ":";
        for (const auto& k : i.keys) out += " " + k;
        out += std::string(i.unique ? " unique" : "") + (i.sparse ? " sparse" : "") +
               (i.background ? " background" : "") + "\n";
      }
    }
  }
  return out;
}

// The row depends on i alone, so both stores get equal rows. Row(7) has k "y", n 7, big
// 70000000000, d 1.75, tags "t2" and false, sub.a.b 3 and, as 7 is a multiple of 7, opt null.
M Row(int i) {
  static const char* kKinds[] = {"x", "y", "z"};
  // From i = 1 on, big no longer fits in 32 bits, so the rows carry both narrow and wide integers.
  M row{{"_id", i},
        {"k", kKinds[i % 3]},
        {"n", i},
        {"big", static_cast<long long>(i) * 10000000000LL},
        {"d", i / 4.0},
        {"at", Time::FromUnixMilli(1500000000000LL + i * 1000LL)},
        {"tags", List{"t" + std::to_string(i % 5), i % 2 == 0}},
        {"sub", M{{"a", M{{"b", i % 4}}}}}};
  // The other rows lack opt altogether, so a null and a missing field both occur.
  if (i % 7 == 0) row.Set("opt", nullptr);
  return row;
}

// Two embedded stores that start out empty: direct_ is used in process, served_ is behind server_,
// and remote_ reaches served_ through the socket. A test can do the same to direct_ and remote_
// and then compare direct_ with served_.
class WireFront : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    direct_ = OpenEmbedded(dir_.path() + "/direct");
    served_ = OpenEmbedded(dir_.path() + "/served");
    ASSERT_TRUE(direct_ && served_);
    socket_ = dir_.path() + "/" + kSocketFileName;
    Error e = server_.Start(served_, socket_);
    ASSERT_FALSE(e) << e.Text();
    remote_ = DialSocket(socket_);
    ASSERT_TRUE(remote_);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when remote_ may still be null. The
    // client is closed while the server is up to hear it.
    if (remote_) remote_->Close();
    server_.Stop();
  }

  // Declared first and so destroyed last: the folder outlives the sessions and the server that
  // have files in it.
  TempDir dir_;
  std::string socket_;
  std::shared_ptr<Session> direct_, served_, remote_;
  Server server_;
};

// run gives the whole outcome as text, whether answer or error, so one string comparison covers
// both. It is called once per session, and what it captures is shared by the two calls.
struct Op {
  const char* name;
  std::function<std::string(Session&)> run;
};

std::string WriteText(const Outcome<WriteResult>& r) {
  if (r.err) return Text(r.err);
  // All four counts are written for every kind of write, so a count that should be zero is checked
  // as well.
  return "matched " + std::to_string(r.value.matched) + " modified " +
         std::to_string(r.value.modified) + " upserted " + std::to_string(r.value.upserted) +
         " removed " + std::to_string(r.value.removed);
}

std::string IndexText(const Outcome<std::vector<IndexDef>>& r) {
  if (r.err) return Text(r.err);
  std::string out;
  // The indexes are not sorted here, so both sessions must also list them in the same order.
  for (const IndexDef& i : r.value) {
    out += i.name + ":";
    for (const auto& k : i.keys) out += " " + k;
    out += std::string(i.unique ? " unique" : "") + (i.sparse ? " sparse" : "") +
           (i.background ? " background" : "") + "\n";
  }
  return out;
}

std::string NamesText(const Outcome<std::vector<std::string>>& r) {
  if (r.err) return Text(r.err);
  // Sorts a copy, as the outcome is const.
  std::vector<std::string> names = r.value;
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// The operations, in order: each runs on the direct session and through the
// socket, and both the answer and the stored contents must agree after it.
std::vector<Op> Operations() {
  // Held by shared_ptr so that both runs work on the same documents. If each run made its own ids,
  // the stored contents would differ even when both backends behave alike.
  auto noId = std::make_shared<M>(M{{"k", "w"}, {"n", 1000}});
  auto noIds = std::make_shared<std::vector<M>>(
      std::vector<M>{M{{"k", "v"}, {"n", 1001}}, M{{"k", "v"}, {"n", 1002}}});
  // Made once for the whole list, for the same reason: both stores must get the same id.
  const ObjectId oid = ObjectId::New();
  return {
      {"insert many rows of every value kind",
       [](Session& s) {
         std::vector<M> rows;
         for (int i = 0; i < 250; ++i) rows.push_back(Row(i));
         return Text(s.InsertMany("", "items", rows));
       }},
      {"insert without an id (the id is written back)",
       [noId](Session& s) {
         M doc = *noId;  // shared: the second run inserts the id the first one gave
         std::string r = Text(s.Insert("", "items", doc));
         return r + " " + (doc.Get("_id").AsObjectId() ? "id given" : "no id");
       }},
      {"insert many without ids",
       [noIds](Session& s) { return Text(s.InsertMany("", "items", *noIds)); }},
      {"insert with an object id and bytes",
       [oid](Session& s) {
         // The explicit length 3 keeps the zero byte and the "b" after it; a plain string literal
         // would end at the zero. The long long keeps -5 a wide integer, a kind that Canon tells
         // apart.
         return Text(s.Insert("", "misc", M{{"_id", oid},
                                            {"raw", toolkit::Bytes(std::string("a\0b", 3))},
                                            {"re", toolkit::Regex{"^a.c$", "i"}},
                                            {"u", Value(static_cast<long long>(-5))}}));
       }},
      {"find everything (several batches)",
       [](Session& s) { return Drain(s.Find("", "items", FindOptions{})); }},
      {"find with filter, projection, sort, skip and limit",
       [](Session& s) {
         FindOptions def;
         // Of the rows 10 to 249, 80 have k "x" and 80 have k "y", so 160 match. Skipping 5 leaves
         // 155, and the limit cuts them to 120, so both settings have an effect.
         def.filter = M{{"k", M{{"$in", List{"x", "y"}}}}, {"n", M{{"$gte", 10}}}};
         def.projection = M{{"n", 1}, {"sub.a.b", 1}};
         // Many rows share a value of sub.a.b, which runs from 0 to 3. n differs in each matching
         // row and settles the ties, so the order is fully defined.
         def.sort = M{{"sub.a.b", -1}, {"n", 1}};
         def.skip = 5;
         def.limit = 120;
         return Drain(s.Find("", "items", def));
       }},
      {"find by id", [](Session& s) {
         FindOptions def;
         def.filter = M{{"_id", 17}};
         return Drain(s.Find("", "items", def));
       }},
      {"find in a missing collection",
       [](Session& s) { return Drain(s.Find("", "nothing", FindOptions{})); }},
      {"find with an unknown operator",
       [](Session& s) {
         FindOptions def;
         // Here the answer is a refusal, and its text must come through the socket unchanged. The
         // other refusals in this list work the same way.
         def.filter = M{{"n", M{{"$frob", 1}}}};
         return Drain(s.Find("", "items", def));
       }},
      {"find with a bad sort direction",
       [](Session& s) {
         FindOptions def;
         // Neither 1 nor -1, the two directions a plain sort key takes.
         def.sort = M{{"n", 2}};
         return Drain(s.Find("", "items", def));
       }},
      {"count of a filter", [](Session& s) {
         auto n = s.Count("", "items", M{{"k", "x"}});
         return n.err ? Text(n.err) : std::to_string(n.value);
       }},
      {"count of everything", [](Session& s) {
         // The inserts before this add up to 250 + 1 + 2 = 253 documents.
         auto n = s.Count("", "items", M());
         return n.err ? Text(n.err) : std::to_string(n.value);
       }},
      {"count of a missing collection", [](Session& s) {
         auto n = s.Count("other", "gone", M());
         return n.err ? Text(n.err) : std::to_string(n.value);
       }},
      {"aggregate match, group, sort",
       [](Session& s) {
         // Two values of k and four of sub.a.b make 8 groups. The final sort covers both parts of
         // the group id, so the output order doesn't hang on how the groups were gathered.
         List stages{M{{"$match", M{{"k", M{{"$in", List{"x", "z"}}}}}}},
                     M{{"$group", M{{"_id", M{{"k", "$k"}, {"b", "$sub.a.b"}}},
                                    {"n", M{{"$sum", 1}}},
                                    {"total", M{{"$sum", "$n"}}},
                                    {"big", M{{"$sum", "$big"}}}}}},
                     M{{"$sort", M{{"_id.k", 1}, {"_id.b", -1}}}}};
         return Drain(s.Aggregate("", "items", stages, true));
       }},
      {"aggregate of many rows (several batches)",
       [](Session& s) {
         // There is no sort stage, so the rows must also come in the same order from both
         // sessions.
         List stages{M{{"$project", M{{"_id", 0}, {"n", 1}, {"k", 1}}}}};
         return Drain(s.Aggregate("", "items", stages, false));
       }},
      {"aggregate into a collection with $out",
       [](Session& s) {
         // The result goes into "summary", where the comparison of stored contents sees it. The
         // rename operations further down need that collection.
         List stages{M{{"$group", M{{"_id", "$k"}, {"n", M{{"$sum", 1}}}}}},
                     M{{"$sort", M{{"_id", 1}}}},
                     M{{"$out", "summary"}}};
         return Drain(s.Aggregate("", "items", stages, true));
       }},
      {"aggregate refusal: $limit 0",
       [](Session& s) { return Drain(s.Aggregate("", "items", List{M{{"$limit", 0}}}, true)); }},
      {"aggregate refusal: unknown stage",
       [](Session& s) { return Drain(s.Aggregate("", "items", List{M{{"$frob", 1}}}, true)); }},
      {"aggregate refusal: $concat of a number",
       [](Session& s) {
         // $n is a number, which $concat doesn't accept.
         List stages{M{{"$project", M{{"c", M{{"$concat", List{"$k", "$n"}}}}}}}};
         return Drain(s.Aggregate("", "items", stages, false));
       }},
      {"distinct with a filter",
       [](Session& s) {
         // The values are not sorted before the comparison, so their order counts.
         auto d = s.Distinct("", "items", "sub.a.b", M{{"k", "y"}});
         return d.err ? Text(d.err) : Canon(d.value);
       }},
      {"distinct without a filter",
       [](Session& s) {
         auto d = s.Distinct("", "items", "k", M());
         return d.err ? Text(d.err) : Canon(d.value);
       }},
      {"save replaces by id",
       [](Session& s) { return Text(s.Save("", "items", M{{"_id", 3}, {"k", "saved"}})); }},
      {"save inserts a new id",
       [](Session& s) { return Text(s.Save("", "items", M{{"_id", 5000}, {"k", "new"}})); }},
      {"update many with $set",
       [](Session& s) {
         // Row 3 no longer takes part, since the save above gave it another k. The dotted path
         // adds a field inside the nested sub.a.
         return WriteText(s.UpdateAll("", "items", M{{"k", "x"}},
                                      M{{"$set", M{{"flag", true}, {"sub.a.c", "set"}}}}));
       }},
      {"update many that changes nothing",
       [](Session& s) {
         // The same rows match as before, but flag is already true in them, so this tells the
         // matched count from the modified count.
         return WriteText(s.UpdateAll("", "items", M{{"k", "x"}}, M{{"$set", M{{"flag", true}}}}));
       }},
      {"update of a missing collection",
       [](Session& s) {
         return WriteText(s.UpdateAll("", "gone", M(), M{{"$set", M{{"a", 1}}}}));
       }},
      {"update with an unknown modifier",
       [](Session& s) {
         return WriteText(s.UpdateAll("", "items", M{{"k", "y"}}, M{{"$frob", M{{"a", 1}}}}));
       }},
      {"update that changes _id",
       [](Session& s) {
         return WriteText(s.UpdateAll("", "items", M{{"_id", 4}}, M{{"$set", M{{"_id", 9999}}}}));
       }},
      {"replace one",
       [](Session& s) {
         // The replacement brings no _id, so the comparison of contents shows which id the
         // document has afterwards.
         return Text(s.ReplaceOne("", "items", M{{"n", 6}}, M{{"k", "replaced"}, {"n", 6}}));
       }},
      {"replace one that matches nothing",
       [](Session& s) { return Text(s.ReplaceOne("", "items", M{{"n", -1}}, M{{"k", "r"}})); }},
      {"replace one that changes _id",
       [](Session& s) {
         return Text(s.ReplaceOne("", "items", M{{"_id", 7}}, M{{"_id", 8000}, {"k", "r"}}));
       }},
      {"upsert that replaces",
       [](Session& s) {
         return WriteText(s.Upsert("", "items", M{{"_id", 9}}, M{{"_id", 9}, {"k", "up"}}));
       }},
      {"upsert that inserts with the selector's id",
       [](Session& s) { return WriteText(s.Upsert("", "items", M{{"_id", 6000}}, M{{"k", "up"}})); }},
      {"upsert that inserts a given id",
       [](Session& s) {
         // Nothing has k "none", so this inserts. The new document has k "up", so the later
         // removal by "none" still finds nothing.
         return WriteText(s.Upsert("", "items", M{{"k", "none"}}, M{{"_id", 6001}, {"k", "up"}}));
       }},
      {"duplicate id on insert",
       [](Session& s) { return Text(s.Insert("", "items", M{{"_id", 1}, {"k", "dup"}})); }},
      {"duplicate id in the middle of a batch keeps what came before",
       [](Session& s) {
         // Row 2 is already stored. 7000 comes before the clash and 7001 after it, so the contents
         // show where the batch stopped.
         return Text(s.InsertMany("", "items", {M{{"_id", 7000}}, M{{"_id", 2}}, M{{"_id", 7001}}}));
       }},
      {"remove every match",
       [](Session& s) { return WriteText(s.RemoveAll("", "items", M{{"k", "z"}, {"n", M{{"$lt", 30}}}})); }},
      {"remove one", [](Session& s) { return Text(s.RemoveOne("", "items", M{{"k", "y"}})); }},
      {"remove one that matches nothing",
       [](Session& s) { return Text(s.RemoveOne("", "items", M{{"k", "none"}})); }},
      {"remove all of a missing collection",
       [](Session& s) { return WriteText(s.RemoveAll("", "gone", M())); }},
      {"create a collection", [](Session& s) { return Text(s.CreateCollection("", "empty")); }},
      {"create an existing collection",
       [](Session& s) { return Text(s.CreateCollection("", "empty")); }},
      {"create in another database",
       [](Session& s) { return Text(s.CreateCollection("other", "side")); }},
      {"index with every option",
       [](Session& s) {
         // No name is set, so the one the store gives shows up in the index listing and in the
         // contents.
         IndexDef ix;
         ix.keys = {"k", "sub.a.b"};
         ix.background = ix.sparse = true;
         return Text(s.EnsureIndex("", "items", ix));
       }},
      {"index with a text key and a name",
       [](Session& s) {
         IndexDef ix;
         ix.name = "by_k_text";
         ix.keys = {"n", "$text:k"};
         return Text(s.EnsureIndex("", "items", ix));
       }},
      {"equal index again is a no-op",
       [](Session& s) {
         // Keys and options must stay equal to those of the first index in this list, or it would
         // no longer be the same index.
         IndexDef ix;
         ix.keys = {"k", "sub.a.b"};
         ix.background = ix.sparse = true;
         return Text(s.EnsureIndex("", "items", ix));
       }},
      {"index name taken by other keys",
       [](Session& s) {
         IndexDef ix;
         // The name belongs to the index on n and the text key above; only the keys differ here.
         ix.name = "by_k_text";
         ix.keys = {"d"};
         return Text(s.EnsureIndex("", "items", ix));
       }},
      {"indexes", [](Session& s) { return IndexText(s.Indexes("", "items")); }},
      {"indexes of a missing collection",
       [](Session& s) { return IndexText(s.Indexes("", "gone")); }},
      {"insert into an invalid database name",
       [](Session& s) { return Text(s.Insert("a b", "c", M{{"_id", 1}})); }},
      {"insert of a document with a $ key",
       [](Session& s) { return Text(s.Insert("", "items", M{{"_id", 77777}, {"$bad", 1}})); }},
      {"rename", [](Session& s) { return Text(s.RenameCollection("", "summary", "summary2", false)); }},
      {"rename onto an existing collection",
       [](Session& s) { return Text(s.RenameCollection("", "summary2", "items", false)); }},
      {"rename of a missing collection",
       [](Session& s) { return Text(s.RenameCollection("", "gone", "gone2", false)); }},
      {"rename with drop-target",
       [](Session& s) { return Text(s.RenameCollection("", "summary2", "empty", true)); }},
      {"rename in another database",
       [](Session& s) { return Text(s.RenameCollection("other", "side", "side2", false)); }},
      {"drop", [](Session& s) { return Text(s.DropCollection("", "misc")); }},
      {"drop of a missing collection",
       [](Session& s) { return Text(s.DropCollection("", "misc")); }},
      {"collection names", [](Session& s) { return NamesText(s.CollectionNames("")); }},
      {"collection names of another database",
       [](Session& s) { return NamesText(s.CollectionNames("other")); }},
  };
}

TEST_F(WireFront, EveryOperationAnswersAsTheEmbeddedSessionDoes) {
  // The operations build on each other: later ones use rows, collections and indexes that earlier
  // ones left, so their order can't be changed freely.
  for (const Op& op : Operations()) {
    SCOPED_TRACE(op.name);
    // The direct session goes first, so ids written back into the shared documents are there when
    // the remote run inserts them.
    std::string want = op.run(*direct_);
    std::string got = op.run(*remote_);
    EXPECT_EQ(got, want);
    // Read from served_ and not through remote_, so that a fault in reading over the socket can't
    // hide a difference in what was stored. It is an ASSERT because once the stores differ, every
    // later comparison would fail as well.
    ASSERT_EQ(Contents(*served_), Contents(*direct_)) << "stored contents differ";
  }
  // The database statistics of the served store, read both ways, once the
  // store's own thread has dropped the tables the drops and renames let go
  // (the file's page count changes as it does).
  docstore::embedded::CutLog("shop", true);
  // Both readings are of the served store. Comparing with direct_ would bring in the sizes of
  // another store's file.
  auto direct = served_->DbStats("shop");
  auto remote = remote_->DbStats("shop");
  ASSERT_FALSE(direct.err) << direct.err.Text();
  ASSERT_FALSE(remote.err) << remote.err.Text();
  for (const char* key : {"db", "collections", "objects", "indexes", "dataSize", "avgObjSize",
                          "storageSize", "numExtents", "indexSize", "ok"}) {
    // Canon keeps the number kind, so an equal value sent back as another kind still fails.
    EXPECT_EQ(Canon(remote.value.Get(key)), Canon(direct.value.Get(key))) << key;
  }
}

TEST_F(WireFront, CursorsCanBeLeftEarlyAndClones) {
  std::vector<M> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(Row(i));
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the insert worked.
  ASSERT_FALSE(remote_->InsertMany("", "items", rows));
  // Left after the first document: the rest is killed on the server.
  {
    auto c = remote_->Find("", "items", FindOptions{});
    ASSERT_FALSE(c.err) << c.err.Text();
    M doc;
    ASSERT_TRUE(c.value->Next(doc));
    EXPECT_EQ(doc.GetInt("_id"), 0);
    c.value->Close();
  }
  // Two cursors read in turns from a session and its clone.
  auto clone = remote_->Clone();
  // No sort is given, so this also expects the rows back in the order they were inserted.
  auto a = remote_->Find("", "items", FindOptions{});
  FindOptions desc;
  desc.sort = M{{"_id", -1}};
  auto b = clone->Find("", "items", desc);
  ASSERT_FALSE(a.err || b.err);
  M da, db;
  // The reads alternate, so each cursor has to keep its own place: the first round gives 0 and
  // 399, the last 399 and 0.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(a.value->Next(da));
    ASSERT_TRUE(b.value->Next(db));
    EXPECT_EQ(da.GetInt("_id"), i);
    EXPECT_EQ(db.GetInt("_id"), 399 - i);
  }
  // Exactly 400 documents, no more. Err then tells a normal end from a read that broke off.
  EXPECT_FALSE(a.value->Next(da));
  EXPECT_FALSE(b.value->Next(db));
  EXPECT_FALSE(a.value->Err());
  clone->Close();
}

// The client library aborts the process on an empty collection name; the
// remote backend refuses it first, with the embedded backend's text.
TEST_F(WireFront, EmptyCollectionNameIsRefusedNotFatal) {
  auto f = remote_->Find("", "", FindOptions{});
  ASSERT_TRUE(f.err);
  EXPECT_NE(f.err.Text().find("Invalid ns"), std::string::npos) << f.err.Text();
  EXPECT_TRUE(remote_->Count("", "", M{}).err);
  EXPECT_TRUE(remote_->Insert("", "", M{{"a", 1}}));
  EXPECT_TRUE(remote_->RemoveAll("", "", M{}).err);
  // The embedded session refuses the name as well, so both backends agree on it.
  EXPECT_TRUE(direct_->Find("", "", FindOptions{}).err);
}

TEST_F(WireFront, ManyClientsAtOnce) {
  constexpr int kClients = 8, kEach = 40;
  std::vector<std::thread> threads;
  // Sized before the threads start and never grown. Each thread writes only its own element, so no
  // lock is needed, and the main thread reads them after the joins.
  std::vector<std::string> failures(kClients);
  for (int c = 0; c < kClients; ++c) {
    // c is taken by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, c] {
      auto s = DialSocket(socket_);
      if (!s) {
        failures[c] = "dial failed";
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        // With kEach below 1000 the id ranges don't overlap: client 3 uses 3000 to 3039.
        if (Error e = s->Insert("", "shared", M{{"_id", c * 1000 + i}, {"c", c}, {"i", i}})) {
          failures[c] = e.Text();
          return;
        }
        auto n = s->Count("", "shared", M{{"c", c}});
        // Each client counts only its own documents, so the number is exact although others insert
        // at the same time: after the insert with i = 4 it must be 5.
        if (n.err || n.value != i + 1) {
          failures[c] = "count " + (n.err ? n.err.Text() : std::to_string(n.value));
          return;
        }
      }
      FindOptions def;
      def.filter = M{{"c", c}};
      def.sort = M{{"i", -1}};
      auto cur = s->Find("", "shared", def);
      if (cur.err) {
        failures[c] = cur.err.Text();
        return;
      }
      M doc;
      int expect = kEach - 1;
      // Sorted by i downwards, the documents should come as 39, 38, ..., 0. expect goes down by
      // one for each document, so it ends at -1 only if 40 arrived.
      while (cur.value->Next(doc)) {
        if (doc.GetInt("i") != expect--) failures[c] = "order";
      }
      if (expect != -1) failures[c] = "missing documents";
      s->Close();
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  auto served = served_->Count("", "shared", M());
  EXPECT_FALSE(served.err);
  // 8 clients with 40 documents each make 320, counted on the served session itself.
  EXPECT_EQ(served.value, kClients * kEach);
}

// ---- start and stop ----

std::string ModeOf(const std::string& path) {
  // lstat looks at the entry itself, so a symbolic link would be reported as "not a socket".
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (!S_ISSOCK(st.st_mode)) return "not a socket";
  char buf[8];
  // The mask drops the file type bits and keeps the permission bits; four octal digits with
  // leading zeros give texts such as "0600".
  std::snprintf(buf, sizeof buf, "%04o", unsigned(st.st_mode & 07777));
  return buf;
}

TEST_F(WireFront, SocketIsPrivateAndStopRemovesIt) {
  EXPECT_EQ(ModeOf(socket_), "0600");
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(server_.SocketPath(), socket_);
  // A second server on a live path is refused, and the first keeps serving.
  Server second;
  // This Start finds the first server by connecting to its socket, so it must fail before it
  // touches the file.
  Error e = second.Start(served_, socket_);
  EXPECT_EQ(e.Text(), "another server is listening on " + socket_);
  // Inserted after the refused start, which shows that the first server still answers. It is also
  // the one document counted after the restart below.
  EXPECT_FALSE(remote_->Insert("", "items", M{{"_id", 1}}));

  // A timeout of one second keeps the call made after Stop from waiting long for a server that is
  // gone.
  auto quick = DialSocket(socket_, "shop", 1);
  ASSERT_TRUE(quick);
  server_.Stop();
  EXPECT_FALSE(server_.Running());
  EXPECT_EQ(ModeOf(socket_), "missing");
  server_.Stop();  // again: nothing
  // A client's next call fails (no hang), with the server gone.
  EXPECT_TRUE(quick->Count("", "items", M()).err);
  quick->Close();

  // Started again on the same path, a new client reads what was written.
  ASSERT_FALSE(server_.Start(served_, socket_));
  auto again = DialSocket(socket_);
  ASSERT_TRUE(again);
  auto n = again->Count("", "items", M());
  EXPECT_FALSE(n.err);
  // The document inserted before the stop.
  EXPECT_EQ(n.value, 1);
  again->Close();
}

TEST(WireFrontStart, RefusesBadPathsAndReplacesAStaleSocket) {
  TempDir dir;
  auto session = OpenEmbedded(dir.path() + "/data");
  ASSERT_TRUE(session);

  // A regular file is never removed.
  const std::string file = dir.path() + "/file.sock";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before Start looks at it.
  std::ofstream(file) << "keep";
  // One Server goes through every refusal and is then started for real, which shows that a refused
  // Start leaves nothing behind that blocks a later one.
  Server s;
  EXPECT_EQ(s.Start(session, file).Text(), "socket path exists and is not a socket: " + file);
  // "missing" here would mean that Start had removed the file.
  EXPECT_EQ(ModeOf(file), "not a socket");

  EXPECT_EQ(s.Start(session, dir.path() + "/nosuffix").Text(),
            "socket path must end in \".sock\": " + dir.path() + "/nosuffix");
  // The name alone, 120 letters and the suffix, is already longer than the 107 bytes a Linux
  // socket address can hold.
  const std::string longPath = dir.path() + "/" + std::string(120, 'a') + ".sock";
  EXPECT_FALSE(s.Start(session, longPath).Text().find("longer than") == std::string::npos);
  // The name is acceptable, so the missing session is the only reason to refuse.
  EXPECT_TRUE(s.Start(nullptr, dir.path() + "/x.sock"));
  EXPECT_FALSE(s.Running());

  // A socket file left behind by a dead server is replaced.
  const std::string stale = dir.path() + "/stale.sock";
  {
    // bind creates the file, and closing the descriptor doesn't remove it. As listen was never
    // called, a connection to it is refused, just as after a server that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Only a mode text has four characters; "missing" and "not a socket" are longer. The digits
  // themselves depend on the umask, so they are not compared.
  ASSERT_EQ(ModeOf(stale).size(), 4u);
  Error e = s.Start(session, stale);
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(ModeOf(stale), "0600");
  // A running server refuses at once and names the path it already serves.
  EXPECT_EQ(s.Start(session, stale).Text(), "wire front already started on " + stale);
  auto client = DialSocket(stale);
  ASSERT_TRUE(client);
  // One real command proves that the replaced socket leads to a working server, beyond the file
  // being there.
  EXPECT_FALSE(client->CreateCollection("", "c"));
  client->Close();
  s.Stop();
  EXPECT_EQ(ModeOf(stale), "missing");
}

TEST(WireFrontUri, PercentEncodesThePath) {
  // The slashes must be encoded too, or the connection string would end its host part at the first
  // one.
  EXPECT_EQ(SocketUri("/srv/app data/docstore.sock"), "mongodb://%2Fsrv%2Fapp%20data%2Fdocstore.sock");
  // The four marks that stay as they are, '-', '.', '_' and '~', all occur here.
  EXPECT_EQ(SocketUri("/a/b_c-d~e.sock"), "mongodb://%2Fa%2Fb_c-d~e.sock");
}

}  // namespace
}  // namespace docstore::wire
