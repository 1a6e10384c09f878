/*
 * Tests a memo of aggregation answers at two levels. The first tests drive a memo of their own
 * with hand-made states, where a database is just an address, and read its counters to see what
 * was found, kept or dropped. The fixtures below open real sessions and work on the process-wide
 * memo behind Answers(), so they save its limits, lower the size threshold and put the limits back
 * afterwards. There the check is a comparison of texts: an answer that may come from the memo
 * against one made with the memo switched off by a huge fromDocs. The last fixture adds groupings
 * read through cursors, in turns, half way or after other writes.
 */
#include "docstore/embedded/memo.h"

#include <gtest/gtest.h>

#include <functional>

#include "docstore/embedded/store.h"
#include "docstore/embedded/testutil.h"
#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"

namespace docstore::embedded {
namespace {

using testing::All;
using testing::OpenAt;
using testing::TempDir;

// Each call gives a new object, so two states with the same count still differ by identity. That
// is what the tests rely on when they look for an answer under a state that merely looks the same.
std::shared_ptr<const CollState> StateOf(std::size_t count) {
  auto st = std::make_shared<CollState>();
  st->count = count;
  return st;
}

// EXPECT does not stop the test: after a failed conversion the value is still returned and the
// failure is recorded with its text.
engine::DocPtr MemoDoc(const M& m) {
  auto d = engine::DocFromM(m);
  EXPECT_FALSE(d.err) << d.err.Text();
  return d.value;
}

TEST(AnswerMemo, AnAnswerIsFoundOnlyForItsOwnStateAndPipeline) {
  AnswerMemo memo(AnswerMemo::Limits{8, 1 << 20, 1 << 20, 0});
  // Only the address matters here: it stands for the database in Keep and Find. The value 0 is
  // never read.
  const int db = 0;
  auto s1 = StateOf(10);
  const std::string k1 = AnswerMemo::KeyOf(List{Value(M{{"$count", Value("n")}})});
  const std::string k2 = AnswerMemo::KeyOf(List{Value(M{{"$count", Value("m")}})});
  // KeyOf gives an empty key for a pipeline it refuses, so this must hold before the look-ups
  // below mean anything.
  ASSERT_FALSE(k1.empty());
  ASSERT_NE(k1, k2);
  memo.Keep(&db, "c", s1, k1, {MemoDoc(M{{"n", Value(10)}})});
  std::vector<engine::DocPtr> got;
  ASSERT_TRUE(memo.Find(&db, "c", s1, k1, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->ToM().GetInt("n"), 10);
  EXPECT_FALSE(memo.Find(&db, "c", s1, k2, got));  // another pipeline
  EXPECT_FALSE(memo.Find(&db, "d", s1, k1, got));  // another collection
  // Same value as db but another address, hence another database to the memo.
  const int otherDb = 0;
  EXPECT_FALSE(memo.Find(&otherDb, "c", s1, k1, got));
  EXPECT_EQ(memo.Counts().hits, 1u);
  // The three misses are the ones above: k2, collection "d" and otherDb. A miss for another key or
  // collection leaves the entry for "c" in place.
  EXPECT_EQ(memo.Counts().misses, 3u);

  // The collection's next state: the earlier entry is never served and goes.
  auto s2 = StateOf(11);
  // This look-up with a newer state does two things: it misses, and it drops the entry made under
  // s1. So the last look-up misses as well, although s1 is still held and was the state the answer
  // was kept under.
  EXPECT_FALSE(memo.Find(&db, "c", s2, k1, got));
  EXPECT_EQ(memo.Counts().entries, 0u);
  EXPECT_FALSE(memo.Find(&db, "c", s1, k1, got));
}

TEST(AnswerMemo, AStateLetGoIsNeverTakenForOneAtItsAddress) {
  AnswerMemo memo(AnswerMemo::Limits{8, 1 << 20, 1 << 20, 0});
  const int db = 0;
  const std::string k = AnswerMemo::KeyOf(List{Value(M{{"$count", Value("n")}})});
  // The count is 10 here and in the later states, so a count alone could not tell them apart.
  auto s1 = StateOf(10);
  memo.Keep(&db, "c", s1, k, {MemoDoc(M{{"n", Value(10)}})});
  // Drops the test's only reference, so the address may be handed out again unless something else
  // holds the state.
  s1.reset();
  // Fresh states, some of which may be given the freed memory.
  std::vector<std::shared_ptr<const CollState>> later;
  std::vector<engine::DocPtr> got;
  for (int i = 0; i < 64; ++i) {
    // All 64 states stay in the vector, so they live at distinct addresses at the same time, which
    // raises the chance that one gets the freed one.
    later.push_back(StateOf(10));
    // Kept under "other", so a hit for "c" below could only come from the answer of the state let
    // go.
    memo.Keep(&db, "other", later.back(), k, {});
  }
  for (const auto& st : later) EXPECT_FALSE(memo.Find(&db, "c", st, k, got));
}

// A grouping's documents share blocks of megabytes with its other records; a
// kept answer holds copies of its own, so that the blocks go once the
// grouping's reader lets them go, and entries over a state let go go too.
TEST(AnswerMemo, AKeptAnswerHoldsNoBlockOfItsDocumentsNorEntriesOfStatesLetGo) {
  AnswerMemo memo(AnswerMemo::Limits{8, 1 << 20, 1 << 20, 0});
  const int db = 0;
  const std::string k = AnswerMemo::KeyOf(List{Value(M{{"$count", Value("n")}})});
  auto s1 = StateOf(10);
  // A weak pointer watches the document without keeping it alive.
  std::weak_ptr<const engine::Doc> made;
  std::vector<std::vector<std::uint8_t>> want;
  {
    // The blocks and the documents end with this scope. After it, a strong reference could only be
    // the memo's.
    engine::DocBlocks blocks;
    const auto shape = engine::Shape::Intern(std::vector<std::string>{"_id", "name", "n"});
    std::vector<engine::DocPtr> docs;
    for (int i = 0; i < 3; ++i) {
      const engine::OwnedValue vals[] = {
          engine::OwnedValue::Int32(i), engine::OwnedValue::String("receiver " + std::to_string(i)),
          engine::OwnedValue::Double(i * 1.5)};
      // The views are taken from vals, which therefore has to stay in scope until Make has
      // returned.
      const engine::ValueView views[] = {vals[0].view(), vals[1].view(), vals[2].view()};
      docs.push_back(blocks.Make(shape, views, true));
      // The bytes are saved while the document still exists, to compare the memo's copies with
      // later.
      want.push_back(docs.back()->ToBson());
    }
    made = docs[0];
    memo.Keep(&db, "c", s1, k, docs);
  }
  EXPECT_TRUE(made.expired());
  std::vector<engine::DocPtr> got;
  ASSERT_TRUE(memo.Find(&db, "c", s1, k, got));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->ToBson(), want[i]);
    EXPECT_TRUE(got[i]->ReadsBackAsItself());
  }

  // A collection's own documents are copied too: the entry keeps no
  // document of the state alive.
  auto own = MemoDoc(M{{"_id", Value(7)}});
  std::weak_ptr<const engine::Doc> ownWeak = own;
  memo.Keep(&db, "d", s1, k, {own});
  own.reset();
  EXPECT_TRUE(ownWeak.expired());
  // Two entries, "c" and "d", both made under s1.
  EXPECT_EQ(memo.Counts().entries, 2u);

  // The state let go (its collection unloaded or written): its entries go
  // at the next keep or look-up, whichever collection it is for.
  s1.reset();
  auto s2 = StateOf(10);
  // Two entries of s1 go and one for "e" comes, which leaves 1. Without the sweep the count would
  // be 3.
  memo.Keep(&db, "e", s2, k, {MemoDoc(M{{"n", Value(1)}})});
  EXPECT_EQ(memo.Counts().entries, 1u);
  auto s3 = StateOf(10);
  memo.Keep(&db, "f", s3, k, {MemoDoc(M{{"n", Value(2)}})});
  s2.reset();
  // Before this there are two entries, "e" under s2 and "f" under s3. The look-up for "g" finds
  // nothing, yet it sweeps out "e", whose state was just let go, so 1 remains and it is "f".
  EXPECT_FALSE(memo.Find(&db, "g", s3, k, got));
  EXPECT_EQ(memo.Counts().entries, 1u);
  EXPECT_TRUE(memo.Find(&db, "f", s3, k, got));
}

TEST(AnswerMemo, KeysTellKindsApartAndRefuseWhatIsNoPureFunctionOfTheDocuments) {
  // Builds the same grouping around a varying $sum operand, so that a difference between keys can
  // only come from that operand.
  auto key = [](const Value& sum) {
    return AnswerMemo::KeyOf(List{Value(M{{"$group", Value(M{{"_id", Value()}, {"n", Value(M{{"$sum", sum}})}})}})});
  };
  // The operands are equal as numbers but of different types, and the keys must still differ. The
  // third check is the counterpart: a pipeline built anew from the same parts must give the same
  // key, or no repeated ask would ever hit.
  EXPECT_NE(key(Value(1)), key(Value(1.0)));
  EXPECT_NE(key(Value(1)), key(Value(std::int64_t(1))));
  EXPECT_EQ(key(Value(1)), key(Value(1)));
  // kept says whether KeyOf should give a key at all. The refused ones are a stage that writes, a
  // stage outside those KeyOf accepts, a stage of two fields and a stage that is no document.
  const struct {
    const char* what;
    List stages;
    bool kept;
  } cases[] = {
      {"match and count", List{Value(M{{"$match", Value(M{{"a", Value(1)}})}}), Value(M{{"$count", Value("n")}})}, true},
      {"sort, skip, limit", List{Value(M{{"$sort", Value(M{{"a", Value(1)}})}}), Value(M{{"$skip", Value(5)}}), Value(M{{"$limit", Value(5)}})}, true},
      {"unwind and project", List{Value(M{{"$unwind", Value("$a")}}), Value(M{{"$project", Value(M{{"a", Value(1)}})}})}, true},
      {"out", List{Value(M{{"$match", Value(M())}}), Value(M{{"$out", Value("t")}})}, false},
      {"unknown stage", List{Value(M{{"$lookup", Value(M())}})}, false},
      {"two fields in a stage", List{Value(M{{"$match", Value(M())}, {"$limit", Value(1)}})}, false},
      {"no document", List{Value(1)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!AnswerMemo::KeyOf(c.stages).empty(), c.kept) << c.what;
}

TEST(AnswerMemo, IsBoundedInEntriesAndBytesTheLeastRecentlyUsedGoingFirst) {
  const int db = 0;
  auto st = StateOf(10);
  // A different $limit for each i (i = 0 gives 1, i = 3 gives 4) yields distinct keys cheaply; the
  // pipelines are not run.
  auto keyOf = [](int i) { return AnswerMemo::KeyOf(List{Value(M{{"$limit", Value(i + 1)}})}); };
  AnswerMemo memo(AnswerMemo::Limits{3, 1 << 20, 1 << 20, 0});
  for (int i = 0; i < 3; ++i) memo.Keep(&db, "c", st, keyOf(i), {MemoDoc(M{{"i", Value(i)}})});
  std::vector<engine::DocPtr> got;
  ASSERT_TRUE(memo.Find(&db, "c", st, keyOf(0), got));  // 0 used last: 1 is the oldest now
  // The memo is full with 0, 1 and 2, and the look-up above moved 0 to the end, so the order of
  // use is 1, 2, 0. Keeping 3 drops 1. Had look-ups not counted as use, 0 would have gone instead.
  memo.Keep(&db, "c", st, keyOf(3), {MemoDoc(M{{"i", Value(3)}})});
  EXPECT_EQ(memo.Counts().entries, 3u);
  EXPECT_TRUE(memo.Find(&db, "c", st, keyOf(0), got));
  EXPECT_FALSE(memo.Find(&db, "c", st, keyOf(1), got));
  EXPECT_TRUE(memo.Find(&db, "c", st, keyOf(2), got));
  EXPECT_TRUE(memo.Find(&db, "c", st, keyOf(3), got));

  // An answer larger than one entry may be is not kept; the bytes bound the whole.
  std::vector<engine::DocPtr> big;
  for (int i = 0; i < 200; ++i) big.push_back(MemoDoc(M{{"text", Value(std::string(100, 'x'))}}));
  // The limits below are derived from the measured size, so the test does not depend on how much
  // memory a document takes.
  std::int64_t bigBytes = 0;
  for (const auto& d : big) bigBytes += std::int64_t(d->MemoryBytes());
  // One entry may take half of what this answer needs, so it is turned away although the memo as a
  // whole has room.
  AnswerMemo small(AnswerMemo::Limits{8, 1 << 20, bigBytes / 2, 0});
  small.Keep(&db, "c", st, keyOf(0), big);
  EXPECT_EQ(small.Counts().entries, 0u);
  // The whole may take one and a half times the answer: one copy fits, two would need twice its
  // size. Keeping the second therefore pushes out the first, and the one found at the end is the
  // newer.
  AnswerMemo tight(AnswerMemo::Limits{8, bigBytes + bigBytes / 2, 1 << 20, 0});
  tight.Keep(&db, "c", st, keyOf(0), big);
  tight.Keep(&db, "c", st, keyOf(1), big);
  EXPECT_EQ(tight.Counts().entries, 1u);
  EXPECT_LE(tight.Counts().bytes, bigBytes + bigBytes / 2);
  EXPECT_TRUE(tight.Find(&db, "c", st, keyOf(1), got));

  // Small states are not memoed.
  AnswerMemo from(AnswerMemo::Limits{8, 1 << 20, 1 << 20, 100});
  EXPECT_FALSE(from.Keeps(99));
  EXPECT_TRUE(from.Keeps(100));
}

// The process's memo over a session: each change to a collection between
// two asks gives the answer a pass over the changed documents gives.
class SessionMemoTest : public ::testing::Test {
 protected:
  // The memo is shared by the whole process, so the limits in force are saved first and entries
  // left by other tests are cleared before the collections are filled.
  void SetUp() override {
    saved_ = Answers().GetLimits();
    AnswerMemo::Limits l = saved_;
    l.fromDocs = 0;  // the small collections here too
    Answers().SetLimits(l);
    Answers().Clear();
    Fill();
  }
  // A database of its own with the collections c and other.
  void Fill() {
    // Called again for each case of a test, so an earlier session is closed first. Its directory
    // stays in dirs until the fixture ends; a new one is added rather than put in its place.
    if (s) s->Close();
    dirs.push_back(std::make_unique<TempDir>());
    s = OpenAt(dirs.back()->path());
    std::vector<M> docs;
    for (int i = 0; i < 50; ++i) {
      docs.push_back(M{{"_id", Value(i)}, {"k", Value(i % 7)}, {"v", Value(i)}});
    }
    // ASSERT returns from Fill alone; the caller goes on after a failure here.
    ASSERT_FALSE(s->InsertMany("", "c", docs));
    ASSERT_FALSE(s->InsertMany("", "other", {M{{"_id", Value(1)}, {"k", Value(1)}, {"v", Value(1000)}}}));
  }
  // The session is closed before the memo is cleared and the saved limits return, so nothing of
  // this test's run reaches the next one.
  void TearDown() override {
    s->Close();
    s.reset();
    Answers().Clear();
    Answers().SetLimits(saved_);
  }
  // Over the 50 documents of Fill, Counting(0) gives n = 50, s = 0 + 1 + ... + 49 = 1225 and u =
  // 7; Counting(25) gives n = 25, s = 925 and u = 7. The set is reduced to its size, so the order
  // of its members cannot change the text that is compared.
  static List Counting(int from) {
    return List{Value(M{{"$match", Value(M{{"v", Value(M{{"$gte", Value(from)}})}})}}),
                Value(M{{"$group", Value(M{{"_id", Value()},
                                           {"n", Value(M{{"$sum", Value(1)}})},
                                           {"s", Value(M{{"$sum", Value("$v")}})},
                                           {"u", Value(M{{"$addToSet", Value("$k")}})}})}}),
                Value(M{{"$project", Value(M{{"n", Value(1)}, {"s", Value(1)}, {"u", Value(M{{"$size", Value("$u")}})}})}})};
  }
  // Joins the documents as JSON in the order read, so comparing two results also compares their
  // order.
  std::string Ask(const List& stages) {
    std::string out;
    for (const M& m : All(s->Aggregate("", "c", stages, false))) out += toolkit::JsonString(Value(m));
    return out;
  }
  // The answer of a pass made now, past the memo.
  std::string Fresh(const List& stages) {
    AnswerMemo::Limits l = Answers().GetLimits();
    AnswerMemo::Limits off = l;
    // No collection here comes near 2^40 documents, so the memo stands aside for this one pass.
    // Entries kept earlier have to survive both changes of the limits: the hit counted in the next
    // test relies on it.
    off.fromDocs = std::size_t(1) << 40;  // neither asked nor kept
    Answers().SetLimits(off);
    std::string out = Ask(stages);
    Answers().SetLimits(l);
    return out;
  }
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::shared_ptr<Session> s;
  AnswerMemo::Limits saved_;
};

TEST_F(SessionMemoTest, AnAskAgainIsServedAndEveryChangeBetweenAsksIsSeen) {
  // Each case changes what "c" holds by another route and must alter the answer of Counting(0).
  const struct {
    const char* what;
    std::function<Error(Session&)> change;
  } changes[] = {
      {"insert", [](Session& s) { return s.Insert("", "c", M{{"_id", Value(100)}, {"k", Value(9)}, {"v", Value(7)}}); }},
      {"save in place", [](Session& s) { return s.Save("", "c", M{{"_id", Value(3)}, {"k", Value(3)}, {"v", Value(300)}}); }},
      {"update", [](Session& s) {
         // Seven documents have k = 2 (_id 2, 9, ... 44). With v = -1 they fall out of the $gte 0
         // match, so n goes from 50 to 43, s from 1225 to 1064 and u from 7 to 6.
         return s.UpdateAll("", "c", M{{"k", Value(2)}}, M{{"$set", Value(M{{"v", Value(-1)}})}}).err;
       }},
      {"remove", [](Session& s) { return s.RemoveOne("", "c", M{{"_id", Value(10)}}); }},
      {"$out into it", [](Session& s) {
         // The pipeline reads "other" and writes "c", so the change arrives through an aggregation
         // over another collection.
         auto r = s.Aggregate("", "other", List{Value(M{{"$out", Value("c")}})}, false);
         return r.err;
       }},
      {"drop and a new one", [](Session& s) {
         // The name stays the same while the collection behind it is a new one; the answer becomes
         // n = 1, s = 40, u = 1.
         if (Error e = s.DropCollection("", "c")) return e;
         return s.Insert("", "c", M{{"_id", Value(1)}, {"k", Value(4)}, {"v", Value(40)}});
       }},
      {"rename another onto it", [](Session& s) {
         // The documents are written under "x", and only the rename brings them to "c". The answer
         // then is n = 2, s = 121, u = 2.
         if (Error e = s.InsertMany("", "x", {M{{"_id", Value(1)}, {"k", Value(5)}, {"v", Value(55)}},
                                             M{{"_id", Value(2)}, {"k", Value(6)}, {"v", Value(66)}}}))
           return e;
         return s.RenameCollection("", "x", "c", true);
       }},
      {"rename it away", [](Session& s) { return s.RenameCollection("", "c", "gone", false); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // Starts each case from the same 50 documents, whatever the case before did.
    Fill();
    const List p = Counting(0);
    const std::string before = Ask(p);
    ASSERT_EQ(before, Fresh(p));
    // Read after Fresh, so the difference of one belongs to the next ask alone.
    const auto hits = Answers().Counts().hits;
    EXPECT_EQ(Ask(p), before);
    EXPECT_EQ(Answers().Counts().hits, hits + 1) << "asked again over the same documents";
    ASSERT_FALSE(c.change(*s));
    const std::string after = Ask(p);
    // Without this check a change that left the answer as it was would let a stale answer pass
    // unseen.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, Fresh(p));
    EXPECT_EQ(Ask(p), after);
  }
}

TEST_F(SessionMemoTest, DifferentPipelinesAreKeptApartAndOutIsNeverServedFromIt) {
  const std::string all = Ask(Counting(0)), some = Ask(Counting(25));
  EXPECT_NE(all, some);
  // Asked again in the other order, so an answer mixed up between the two pipelines would show.
  EXPECT_EQ(Ask(Counting(25)), some);
  EXPECT_EQ(Ask(Counting(0)), all);
  EXPECT_EQ(Ask(Counting(25)), Fresh(Counting(25)));
  // A $out runs each time: its target is written again.
  const List out{Value(M{{"$match", Value(M{{"k", Value(1)}})}}), Value(M{{"$out", Value("t")}})};
  ASSERT_FALSE(s->Aggregate("", "c", out, false).err);
  // With the target dropped, only a second real run can bring it back. The count of 7 is the
  // documents with k = 1: _id 1, 8, 15, 22, 29, 36 and 43.
  ASSERT_FALSE(s->DropCollection("", "t"));
  ASSERT_FALSE(s->Aggregate("", "c", out, false).err);
  EXPECT_EQ(s->Count("", "t", M()).value, 7);
}

// A grouping that ends the pipeline is made as its cursor reads it: the
// answer of a pass that makes every document first, read by maps or as
// BSON, kept by the memo when small, shared by cursors reading it at once,
// let go with a cursor closed half way.
class SessionGroupReadTest : public SessionMemoTest {
 protected:
  // Names repeat after 1500 documents, but 1500 leaves 2 when divided by 7, so documents i and i +
  // 1500 share n and differ in k.
  void SetUp() override {
    SessionMemoTest::SetUp();
    std::vector<M> docs;
    for (int i = 0; i < 3000; ++i) {
      docs.push_back(M{{"_id", Value(i)}, {"k", Value(i % 7)}, {"n", Value("n" + std::to_string(i % 1500))},
                       {"v", Value(i)}});
    }
    ASSERT_FALSE(s->InsertMany("", "g", docs));
  }
  // The match lets 2990 of the 3000 documents through. Grouped by "$k" they make 7 groups, by null
  // one, and by ByName() 2990 groups of one document each.
  static List Grouping(const Value& id, bool more = false) {
    List l{Value(M{{"$match", Value(M{{"v", Value(M{{"$gte", Value(10)}})}})}}),
           Value(M{{"$group", Value(M{{"_id", id}, {"c", Value(M{{"$sum", Value(1)}})},
                                      {"f", Value(M{{"$first", Value("$v")}})},
                                      {"u", Value(M{{"$addToSet", Value("$n")}})}})}})};
    // A stage after the grouping that passes every document: answered whole.
    if (more) l.push_back(Value(M{{"$match", Value(M())}}));
    return l;
  }
  // The answer of a pass made now, past the memo.
  std::string Whole(const List& stages) {
    // Read returns on failure instead of aborting, so the limits are put back in that case too.
    const AnswerMemo::Limits l = Answers().GetLimits();
    AnswerMemo::Limits off = l;
    off.fromDocs = std::size_t(1) << 40;
    Answers().SetLimits(off);
    std::string out = Read(stages, false);
    Answers().SetLimits(l);
    return out;
  }
  static Value ByName() { return Value(M{{"n", Value("$n")}, {"k", Value("$k")}}); }
  // Both ways of reading end in the same JSON text, which makes their results directly comparable.
  std::string Read(const List& stages, bool bson) {
    auto c = s->Aggregate("", "g", stages, false);
    EXPECT_FALSE(c.err) << c.err.Text();
    // The fatal ASSERT forms need a function returning void, so the failure is recorded above and
    // the function leaves by hand before touching the cursor.
    if (c.err) return {};
    std::string out;
    if (bson) {
      BsonRef b;
      while (c.value->NextBson(b)) {
        M m;
        EXPECT_FALSE(toolkit::FromBson(b.data, b.size, m));
        out += toolkit::JsonString(Value(m));
      }
      // The loop ends on a false return, so the error is asked for afterwards to tell the end of
      // the answer from a failure.
      EXPECT_FALSE(c.value->BsonErr());
    } else {
      M m;
      while (c.value->Next(m)) out += toolkit::JsonString(Value(m));
      EXPECT_FALSE(c.value->Err());
    }
    c.value->Close();
    return out;
  }
};

TEST_F(SessionGroupReadTest, TheAnswerAsReadIsTheAnswerMadeWhole) {
  for (bool memo : {false, true}) {
    SCOPED_TRACE(memo);
    AnswerMemo::Limits l = Answers().GetLimits();
    // With false the threshold is out of reach and each reading is a pass; with 0 a later reading
    // may be served from the memo. TearDown restores the limits.
    l.fromDocs = memo ? 0 : std::size_t(1) << 40;
    Answers().SetLimits(l);
    for (const Value& id : {ByName(), Value("$k"), Value()}) {
      const std::string whole = Read(Grouping(id, true), false);
      // Guards against two empty texts passing as equal.
      EXPECT_NE(whole.find("\"c\":"), std::string::npos);
      for (bool bson : {false, true}) EXPECT_EQ(Read(Grouping(id), bson), whole) << bson;
      // A write elsewhere before the reading (the store's budget lets go
      // of what no one holds): the sets' values are still there to read.
      auto c = s->Aggregate("", "g", Grouping(id), false);
      ASSERT_FALSE(c.err);
      ASSERT_FALSE(s->Insert("", "elsewhere", M{{"x", Value(1)}}));
      std::string read;
      M m;
      while (c.value->Next(m)) read += toolkit::JsonString(Value(m));
      EXPECT_EQ(read, whole);
    }
  }
}

TEST_F(SessionGroupReadTest, SmallAnswersAreKeptAndLargeOnesMadeAsRead) {
  AnswerMemo::Limits l = Answers().GetLimits();
  l.entryBytes = 64 * 1024;  // room for the 7 groups of k, not for the 1500 of n
  Answers().SetLimits(l);
  const struct {
    Value id;
    bool kept;
  } cases[] = {{Value("$k"), true}, {ByName(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    const std::string want = Whole(Grouping(c.id));
    // Taken after Whole, which bypasses the memo, so the next reading accounts for the whole
    // difference.
    const auto kept = Answers().Counts().kept;
    EXPECT_EQ(Read(Grouping(c.id), false), want);
    EXPECT_EQ(Answers().Counts().kept, kept + (c.kept ? 1 : 0));
    const auto hits = Answers().Counts().hits;
    // Two cursors at once, read by turns.
    auto a = s->Aggregate("", "g", Grouping(c.id), false);
    auto b = s->Aggregate("", "g", Grouping(c.id), false);
    ASSERT_FALSE(a.err);
    ASSERT_FALSE(b.err);
    // Both hits are counted before either cursor is read, so the memo is asked when the
    // aggregation is opened. The large answer was not kept and gives none.
    EXPECT_EQ(Answers().Counts().hits, hits + (c.kept ? 2 : 0));
    std::string fromA, fromB;
    M m;
    // Goes on until neither cursor gives a document in a round, so a cursor that ended early would
    // show as a shorter text rather than stop the other.
    for (bool more = true; more;) {
      more = false;
      if (a.value->Next(m)) {
        fromA += toolkit::JsonString(Value(m));
        more = true;
      }
      if (b.value->Next(m)) {
        fromB += toolkit::JsonString(Value(m));
        more = true;
      }
    }
    EXPECT_EQ(fromA, want);
    EXPECT_EQ(fromB, want);
  }
}

TEST_F(SessionGroupReadTest, ACursorLetGoHalfWayHoldsNothingBack) {
  const List p = Grouping(ByName());
  const std::string want = Whole(p);
  const auto working = [] { return toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Working)]; };
  // Measured after a complete pass, so what such a pass leaves behind is already part of the
  // baseline.
  const std::int64_t before = working();
  // Two ways to abandon a cursor after 100 of its 2990 groups: closed explicitly, or simply
  // destroyed at the end of the scope.
  for (bool close : {true, false}) {
    SCOPED_TRACE(close);
    {
      auto c = s->Aggregate("", "g", p, false);
      ASSERT_FALSE(c.err);
      M m;
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(c.value->Next(m));
      if (close) {
        c.value->Close();
        EXPECT_FALSE(c.value->Next(m)) << "a closed cursor gives nothing more";
      }
    }
    EXPECT_EQ(working(), before) << "the grouping is let go with its cursor";
    // The collection is written and read again as before.
    ASSERT_FALSE(s->Insert("", "g", M{{"_id", Value(100000 + int(close))}, {"k", Value(99)},
                                        {"n", Value("new")}, {"v", Value(50)}}));
    const std::string after = Read(p, false);
    EXPECT_NE(after, want);
    EXPECT_NE(after.find("\"new\""), std::string::npos);
  }
}

TEST_F(SessionGroupReadTest, OutAfterAGroupingAndFailuresAfterIt) {
  List out = Grouping(Value("$k"));
  out.push_back(Value(M{{"$out", Value("t")}}));
  auto c = s->Aggregate("", "g", out, false);
  ASSERT_FALSE(c.err) << c.err.Text();
  M m;
  // The cursor of a pipeline ending in $out gives no documents; the result is looked for in "t"
  // instead.
  EXPECT_FALSE(c.value->Next(m));
  std::string written;
  for (const M& d : testing::FindAll(*s, "t")) written += toolkit::JsonString(Value(d));
  // The target must hold the groups in the order in which the pipeline without $out gives them.
  EXPECT_EQ(written, Whole(Grouping(Value("$k"), true)));

  // A stage after the grouping that fails: the aggregation's failure.
  List failing = Grouping(Value("$k"));
  // The groups' _id is an integer here, and $concat takes strings, so the stage fails on the
  // grouping's output.
  failing.push_back(Value(M{{"$project", Value(M{{"x", Value(M{{"$concat", Value(List{Value("$_id")})}})}})}}));
  auto f = s->Aggregate("", "g", failing, false);
  // The failure is reported by Aggregate itself, before a document is read from a cursor.
  ASSERT_TRUE(f.err);
  EXPECT_NE(f.err.Text().find("$concat"), std::string::npos) << f.err.Text();
}

}  // namespace
}  // namespace docstore::embedded
