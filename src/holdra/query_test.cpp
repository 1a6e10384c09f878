#include "holdra/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filterbuilder.h"

namespace holdra {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::vector<std::string> PartTypes(const IQuery& q) {
  std::vector<std::string> out;
  // Parts returns the vector by value; the loop keeps that temporary alive until it ends, so the
  // references into it stay valid.
  for (const QueryPart& p : q.Parts()) out.push_back(p.PartType);
  return out;
}

// A value that is not a list gives an empty vector, and an item that is not text gives "?", so a
// wrong type shows up as a failed comparison instead of a null dereference.
std::vector<std::string> Texts(const Value& v) {
  std::vector<std::string> out;
  if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) out.push_back(item.AsString() ? *item.AsString() : "?");
  }
  return out;
}

// ---- queries ----

TEST(Query, ChainingAppendsPartsInOrder) {
  auto q = std::make_shared<Query>();
  // Four parts come out of this chain: the first Where holds one filter, the second holds two, and
  // the two calls are not merged.
  q->From("services")->Where(Filter{"status", "$eq", "A"})->Where(In("n", 1, 2), Filter{"x", "$gt", 3})->Take(10);

  const std::vector<QueryPart> parts = q->Parts();
  // The size is asserted, not just expected, because the lines below index up to parts[3].
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(PartTypes(*q), (std::vector<std::string>{"FROM", "WHERE", "WHERE", "TAKE"}));
  EXPECT_EQ(*parts[0].Value.AsString(), "services");
  ASSERT_NE(parts[3].Value.AsInt64(), nullptr);
  EXPECT_EQ(*parts[3].Value.AsInt64(), 10);

  // Each Where keeps its own filters, readable back as Filter records.
  const List* second = parts[2].Value.AsList();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->size(), 2u);
  Filter f;
  ASSERT_TRUE(FilterFromValue(second->at(1), f));
  EXPECT_EQ(f.Field, "x");
  EXPECT_EQ(f.Op, "$gt");
  // The literal 3 is an int and comes back as int32 after the round trip through the record, while
  // Take's 10 above is int64 because its parameter is.
  EXPECT_EQ(*f.Value.AsInt32(), 3);
}

TEST(Query, EveryBuilderRecordsItsPart) {
  auto q = std::make_shared<Query>();
  // Both call styles are used here: Select and Order take an argument list, which the templates
  // turn into a vector, and Group takes the vector itself.
  q->Select("a", "b")
      ->Group(std::vector<std::string>{"receivercountry", "a.b"})
      ->Order("-fte")
      ->Aggr("$sum", "$fte", "fte")
      ->Skip(20)
      ->Insert()
      ->Save()
      ->Update()
      ->Delete()
      ->Command("pipe", List{M{{"$match", M{{"x", 1}}}}})
      ->AddPart(QueryPart{"custom", 7});

  EXPECT_EQ(PartTypes(*q), (std::vector<std::string>{"SELECT", "GROUP BY", "ORDER BY", "AGGR", "SKIP",
                                                     "INSERT", "SAVE", "UPDATE", "DELETE", "pipe",
                                                     "custom"}));
  const std::vector<QueryPart> parts = q->Parts();
  EXPECT_EQ(Texts(parts[0].Value), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(parts[1].Value), (std::vector<std::string>{"receivercountry", "a.b"}));
  EXPECT_EQ(Texts(parts[2].Value), (std::vector<std::string>{"-fte"}));

  AggrInfo ai;
  // FromValue returns an error that tests true on failure, hence ASSERT_FALSE for success; the
  // same holds for the other calls here that return an Error.
  ASSERT_FALSE(toolkit::FromValue(parts[3].Value, ai));
  EXPECT_EQ(ai.Op, "$sum");
  EXPECT_EQ(*ai.Field.AsString(), "$fte");
  EXPECT_EQ(ai.Alias, "fte");
  EXPECT_EQ(*parts[4].Value.AsInt64(), 20);
  // Index 5 is INSERT, one of the parts that only mark an operation and carry nil.
  EXPECT_TRUE(parts[5].Value.IsNil());
  // Index 9 is the "pipe" command; its value is the list passed in, with its single stage.
  ASSERT_NE(parts[9].Value.AsList(), nullptr);
  EXPECT_EQ(parts[9].Value.AsList()->size(), 1u);
  EXPECT_EQ(*parts[10].Value.AsInt32(), 7);

  const List asList = PartsList(parts);
  ASSERT_EQ(asList.size(), parts.size());
  QueryPart back;
  // Index 1 of the list must be the second part, so PartsList keeps the recording order as well as
  // the count.
  ASSERT_FALSE(toolkit::FromValue(asList.at(1), back));
  EXPECT_EQ(back.PartType, "GROUP BY");
}

TEST(Query, NewQueryHasNoParts) { EXPECT_TRUE(std::make_shared<Query>()->Parts().empty()); }

// A driver's query: overrides Exec and counts the calls.
class CountingQuery : public Query {
 public:
  // Success here tells the override apart from the base Exec, which fails with a "not yet
  // implemented" error.
  toolkit::Error Exec(M) override {
    ++execs;
    return {};
  }
  int execs = 0;
};

TEST(Query, ChainingReturnsTheSelfReference) {
  auto q = std::make_shared<CountingQuery>();
  // The query keeps this reference as a weak_ptr, so pointing it at itself creates no ownership
  // cycle.
  q->SetThis(q);
  IQuery::Ptr chained = q->From("t")->Where(Filter{"a", "$eq", 1});
  // Both sides are compared as IQuery pointers, which proves identity of the object and not just
  // equal contents.
  EXPECT_EQ(chained.get(), static_cast<IQuery*>(q.get()));
  EXPECT_FALSE(chained->Exec({}));
  EXPECT_EQ(q->execs, 1);

  // Without a self reference the base itself serves, held or not.
  auto plain = std::make_shared<Query>();
  EXPECT_EQ(plain->Skip(1).get(), static_cast<IQuery*>(plain.get()));
  // No shared_ptr owns this query, so Take returns a non-owning pointer; p must not be used after
  // onStack is gone.
  Query onStack;
  IQuery::Ptr p = onStack.Take(2);
  ASSERT_EQ(p.get(), static_cast<IQuery*>(&onStack));
  p->Skip(1);
  // Take and the Skip called through p both landed in the same object, which makes two parts.
  EXPECT_EQ(onStack.Parts().size(), 2u);

  // SetThis returns its argument.
  IQuery::Ptr other = std::make_shared<Query>();
  EXPECT_EQ(plain->SetThis(other), other);
  EXPECT_EQ(plain->From("x").get(), other.get());
}

TEST(Query, Config) {
  auto q = std::make_shared<Query>();
  // Nothing has been set yet, so the configuration map itself does not exist; the lookup has to
  // cope with that and Config has to fall back to the default.
  EXPECT_FALSE(q->HasConfig("pooling"));
  Value def = q->Config("pooling", false);
  ASSERT_NE(def.AsBool(), nullptr);
  EXPECT_FALSE(*def.AsBool());

  EXPECT_EQ(q->SetConfig(ConfigPooling, true).get(), static_cast<IQuery*>(q.get()));
  EXPECT_TRUE(q->HasConfig("pooling"));
  EXPECT_TRUE(*q->Config("pooling", false).AsBool());
  // Unlike the first checks, the map now exists and only this key is missing; the answer must be
  // the same.
  EXPECT_FALSE(q->HasConfig("multiexec"));
  EXPECT_FALSE(*q->Config("multiexec", false).AsBool());

  q->SetConfig("multiexec", true);
  EXPECT_TRUE(*q->Config("multiexec", false).AsBool());

  // A later SetConfig replaces the value.
  q->SetConfig("mode", "a")->SetConfig("mode", "b");
  EXPECT_EQ(*q->Config("mode", "").AsString(), "b");
  EXPECT_EQ(*q->Config("unset", "dflt").AsString(), "dflt");
}

TEST(Query, ConnectionIsKept) {
  auto q = std::make_shared<Query>();
  EXPECT_EQ(q->Connection(), nullptr);
  auto c = std::make_shared<Connection>();
  EXPECT_EQ(q->SetConnection(c).get(), static_cast<IQuery*>(q.get()));
  EXPECT_EQ(q->Connection(), c);
}

// ---- base operations that drivers override ----

TEST(BaseTypes, NotImplementedErrors) {
  auto q = std::make_shared<Query>();
  auto cur = NewCursor(std::make_shared<Cursor>());
  auto fb = NewFilterBuilder(std::make_shared<FilterBuilder>());
  Connection conn;
  Value out;

  // An Outcome carries a value and an error side by side; on failure the cursor pointer stays
  // null.
  auto cursorOutcome = q->Cursor({});
  EXPECT_EQ(cursorOutcome.value, nullptr);
  auto execOut = q->ExecOut({});

  struct Case {
    toolkit::Error err;
    const char* text;
  };
  // The calls run while this list is built; the loop then only compares the texts.
  const std::vector<Case> cases = {
      {cursorOutcome.err, "[norvex.holdra.Query.Cursor] Method is not yet implemented"},
      {q->Prepare(), "[norvex.holdra.Query.Prepare] Method is not yet implemented"},
      {q->Exec({}), "[norvex.holdra.Query.Exec] Method is not yet implemented"},
      {execOut.err, "[norvex.holdra.Query.ExecOut] Method is not yet implemented"},
      {cur->Fetch(out, 0, false), "[norvex.holdra.Cursor.Fetch] Method is not yet implemented"},
      {cur->ResetFetch(), "[norvex.holdra.Cursor.ResetFetch] Method is not yet implemented"},
      {fb->BuildFilter(Filter{"a", "$eq", 1}).err,
       "[norvex.holdra.FilterBuilder.BuildFilter] Method is not yet implemented"},
      {fb->CombineFilters(List()).err,
       "[norvex.holdra.FilterBuilder.CombineFilters] Method is not yet implemented"},
      {conn.Connect(), "[norvex.holdra.Connection.Connect] Method is not yet implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.Text(), c.text);
  }
  // Count has no error to return, so the base answers 0; the two Close calls below only need to
  // return normally.
  EXPECT_EQ(cur->Count(), 0);
  q->Close();
  cur->Close();
}

TEST(Cursor, SelfReferenceAndConnection) {
  auto c = std::make_shared<Cursor>();
  EXPECT_EQ(NewCursor(c), c);
  auto conn = std::make_shared<Connection>();
  EXPECT_EQ(c->SetConnection(conn), c);
  EXPECT_EQ(c->Connection(), conn);
  ICursor::Ptr other = std::make_shared<Cursor>();
  EXPECT_EQ(c->SetThis(other), other);
  // SetConnection is called on c but returns other, since chaining now answers with the self
  // reference set on the line above.
  EXPECT_EQ(c->SetConnection(nullptr), other);
}

// ---- fetching into typed targets ----

struct Person {
  // ID and Name carry two keys each: "Id" and "fullName" for the JSON form, "_id" and "name" for
  // stored documents. Which pair fits depends on the form ListCursor hands out.
  std::string ID;
  std::string Name;
  double Age = 0;
  NORVEX_RECORD(Person, "holdra.testPerson", NV_FIELD(ID, "Id", "_id"), NV_FIELD(Name, "fullName", "name"),
                NV_FIELD(Age))
};

// Hands out stored documents the way a driver does: by the target's shape.
class ListCursor : public Cursor {
 public:
  std::vector<M> docs;
  // Index of the next unread document. Fetch only moves it forward, so successive reads continue
  // where the last one stopped.
  std::size_t pos = 0;
  int closes = 0;

  void Close() override { ++closes; }
  toolkit::Error Fetch(Value& out, int n, bool closeWhenDone) override {
    // The destructor does the closing, so every return below, including the error returns, honours
    // closeWhenDone.
    struct Closer {
      ListCursor* c;
      bool on;
      ~Closer() {
        if (on) c->Close();
      }
    } closer{this, closeWhenDone};
    if (FetchTargetShape(out, n) == FetchShape::One) {
      // A negative count into a single target succeeds without touching out or the position.
      if (n < 0) return {};
      // A single target accepts a count of 1 only; 0 or 5 is refused before any document is used
      // up.
      if (n != 1) return toolkit::Error::New("should be a list");
      if (pos >= docs.size()) return toolkit::Error::New("Not found");
      out = Value(docs[pos++]);
      return {};
    }
    List l = List::Make();
    // A count of 0 or less sets no limit. The cast to an unsigned type is reached only for a
    // positive n, because the test before it short-circuits.
    while (pos < docs.size() && (n <= 0 || l.size() < static_cast<std::size_t>(n))) {
      // Only a count of exactly 0 yields the stored documents; any other count goes through the
      // JSON keys below.
      if (n == 0) {
        l.push_back(Value(docs[pos++]));
      } else {
        // JSON form: the keys a JSON decoder sees.
        const M& d = docs[pos++];
        l.push_back(Value(M{{"Id", d.Get("_id")}, {"fullName", d.Get("name")}, {"Age", d.Get("age")}}));
      }
    }
    // Running out of documents is no error for a list: out becomes an empty list, where a single
    // read reports "Not found".
    out = Value(l);
    return {};
  }
};

std::shared_ptr<ListCursor> People() {
  auto c = std::make_shared<ListCursor>();
  c->docs = {M{{"_id", "p1"}, {"name", "Ann"}, {"age", 30.0}},
             M{{"_id", "p2"}, {"name", "Bob"}, {"age", 41.0}},
             M{{"_id", "p3"}, {"name", "Cy"}, {"age", 52.0}}};
  // The return value is not needed: the call is made to set the self reference, and c keeps its
  // concrete type so that tests can read pos and closes.
  NewCursor(c);
  return c;
}

TEST(FetchInto, DecodesStoredDocumentsByStorageKeys) {
  auto c = People();
  Person one;
  ASSERT_FALSE(FetchInto(*c, one, 1, false));
  EXPECT_EQ(one.ID, "p1");
  EXPECT_EQ(one.Name, "Ann");
  EXPECT_EQ(one.Age, 30.0);

  // The target starts with four records and must end with the two unread ones, which shows that
  // the list is replaced and not appended to.
  std::vector<Person> rest{Person{}, Person{}, Person{}, Person{}};
  ASSERT_FALSE(FetchInto(*c, rest, 0, true));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].ID, "p2");
  EXPECT_EQ(rest[1].Name, "Cy");
  // The first fetch passed false and the second true, so one close is counted.
  EXPECT_EQ(c->closes, 1);

  // At the end: one record is "Not found" and the target stays as it was.
  Person none;
  none.Name = "kept";
  toolkit::Error e = FetchInto(*c, none, 1, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "Not found");
  EXPECT_EQ(none.Name, "kept");
}

TEST(FetchInto, ListReadingUsesJsonKeysAndReplacesTheList) {
  auto c = People();
  std::vector<Person> batch{Person{}};
  // With three documents, the counts 2, 1 and 2 in this test read two, then one, then none.
  ASSERT_FALSE(FetchInto(*c, batch, 2, false));
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].Name, "Ann");
  EXPECT_EQ(batch[1].ID, "p2");

  ASSERT_FALSE(FetchInto(*c, batch, 1, false));  // a list of at most one
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].Name, "Cy");

  // The end of the data still succeeds and clears the record left from the read before.
  ASSERT_FALSE(FetchInto(*c, batch, 2, false));
  EXPECT_TRUE(batch.empty());

  std::vector<M> maps;
  auto c2 = People();
  ASSERT_FALSE(FetchInto(*c2, maps, 0, false));
  ASSERT_EQ(maps.size(), 3u);
  // The count 0 gives the stored form, so the map has the key "name" and not "fullName".
  EXPECT_EQ(maps[2].GetString("name"), "Cy");
}

TEST(FetchInto, NegativeCountIntoOneRecordReadsNothing) {
  auto c = People();
  Person p;
  ASSERT_FALSE(FetchInto(*c, p, -1, false));
  EXPECT_EQ(p.ID, "");
  // The position is still at the first document, so a later read loses nothing.
  EXPECT_EQ(c->pos, 0u);
}

TEST(FetchTargetShape, ByHeldValueThenByCount) {
  // A held list or single record decides the shape whatever the count is; only a nil target falls
  // back to the count, where 1 means one record and 0 or 10 a list.
  EXPECT_EQ(FetchTargetShape(Value(List()), 1), FetchShape::List);
  EXPECT_EQ(FetchTargetShape(Value(M()), 0), FetchShape::One);
  EXPECT_EQ(FetchTargetShape(Value(Person{}), 5), FetchShape::One);
  EXPECT_EQ(FetchTargetShape(Value(), 1), FetchShape::One);
  EXPECT_EQ(FetchTargetShape(Value(), 0), FetchShape::List);
  EXPECT_EQ(FetchTargetShape(Value(), 10), FetchShape::List);
}

// ---- filter builder ----

// A driver's builder: "$eq" becomes {Field: Value}; anything else is refused.
// CombineFilters records what it was given.
class TestBuilder : public FilterBuilder {
 public:
  toolkit::Outcome<Value> BuildFilter(const Filter& f) override {
    if (f.Op != "$eq") return {Value(), toolkit::Error::New("Filter Op " + f.Op + " is not defined")};
    return {Value(M{{f.Field, f.Value}}), {}};
  }
  toolkit::Outcome<Value> CombineFilters(const List& mfs) override {
    ++combines;
    // Kept so that tests can look at the built filters in the order they were handed over; the
    // returned map holds only their number.
    lastCombined = mfs;
    return {Value(M{{"combined", static_cast<long>(mfs.size())}}), {}};
  }
  int combines = 0;
  List lastCombined;
};

TEST(FilterBuilder, BuildCombinesThroughTheSelfReference) {
  auto b = std::make_shared<TestBuilder>();
  IFilterBuilder::Ptr fb = NewFilterBuilder(b);
  // Both forms of AddFilter extend one list: two filters here and one below make the three that
  // Build hands on.
  fb->AddFilter(Filter{"status", "$eq", "A"}, Filter{"n", "$eq", 2});
  fb->AddFilter(std::vector<Filter>{Filter{"x", "$eq", true}});

  auto r = fb->Build();
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.ToMap().GetInt("combined"), 3);
  ASSERT_EQ(b->lastCombined.size(), 3u);
  EXPECT_EQ(b->lastCombined.at(0).ToMap().GetString("status"), "A");
  EXPECT_EQ(b->lastCombined.at(2).ToMap().Keys(), std::vector<std::string>{"x"});
  // A successful Build empties the list, so the builder can be used again without carrying filters
  // over.
  EXPECT_TRUE(b->Filters.empty());

  // Nothing listed: CombineFilters of an empty list.
  auto empty = fb->Build();
  ASSERT_FALSE(empty.err);
  // The second Build had no filters and still called CombineFilters, so a driver must accept an
  // empty list.
  EXPECT_EQ(b->combines, 2);
  EXPECT_TRUE(b->lastCombined.empty());
}

TEST(FilterBuilder, FailedBuildNamesTheFilterAndDropsTheList) {
  auto b = std::make_shared<TestBuilder>();
  NewFilterBuilder(b);
  // The bad filter sits in the middle: the one before it builds, and its failure must discard the
  // whole set.
  b->AddFilter(Filter{"status", "$eq", "A"}, Filter{"status", "$foo", "B"}, Filter{"n", "$eq", 1});
  auto r = b->Build();
  ASSERT_TRUE(r.err);
  // The text has three layers: the operation's prefix, the filter that failed, and then the
  // driver's own message.
  EXPECT_EQ(r.err.Text(), "[norvex.holdra.FilterBuilder.Build] &{status $foo B} - Filter Op $foo is not defined");
  // CombineFilters was never reached, so a driver does not see a partial list.
  EXPECT_EQ(b->combines, 0);
  EXPECT_TRUE(b->Filters.empty());

  auto again = b->Build();
  ASSERT_FALSE(again.err);
  // The combined count is 0, so the good filters of the failed attempt did not leak into this one.
  EXPECT_EQ(again.value.ToMap().GetInt("combined"), 0);

  // The value is written in its plain form.
  b->AddFilter(Filter{"n", "$in", List{1, 2}});
  EXPECT_EQ(b->Build().err.Text(), "[norvex.holdra.FilterBuilder.Build] &{n $in [1 2]} - Filter Op $in is not defined");
}

TEST(FilterBuilder, WithoutSelfReferenceTheBaseServes) {
  FilterBuilder base;
  base.AddFilter(Filter{"a", "$eq", 1});
  auto r = base.Build();
  ASSERT_TRUE(r.err);
  // The prefix appears twice because Build wraps the error that the base BuildFilter has already
  // prefixed.
  EXPECT_EQ(r.err.Text(),
            "[norvex.holdra.FilterBuilder.Build] &{a $eq 1} - [norvex.holdra.FilterBuilder.BuildFilter] Method "
            "is not yet implemented");
  EXPECT_TRUE(base.Filters.empty());
}

// ---- connections and the registry ----

TEST(Connection, BaseBehaviour) {
  auto info = std::make_shared<ConnectionInfo>();
  Connection c(info);
  EXPECT_EQ(c.Info(), info);

  IFilterBuilder::Ptr fb1 = c.Fb();
  ASSERT_NE(fb1, nullptr);
  // Repeated calls hand back the same builder, so filters added through one call are seen through
  // the next.
  EXPECT_EQ(c.Fb(), fb1);
  auto mine = std::make_shared<TestBuilder>();
  c.SetFb(mine);
  EXPECT_EQ(c.Fb(), mine);

  EXPECT_TRUE(c.ObjectNames(ObjTypeTable).empty());
  EXPECT_TRUE(c.ObjectNames("").empty());

  IQuery::Ptr q = c.NewQuery();
  ASSERT_NE(q, nullptr);
  // The base NewQuery does not attach the connection; a caller who needs it there has to use
  // SetConnection.
  EXPECT_EQ(q->Connection(), nullptr);
  EXPECT_TRUE(q->Parts().empty());

  auto other = std::make_shared<ConnectionInfo>();
  c.SetInfo(other);
  EXPECT_EQ(c.Info(), other);
  c.Close();
}

// A driver that, like the real ones, puts an empty Settings map into the
// caller's record when it has none.
toolkit::Outcome<std::shared_ptr<IConnection>> NewTestConnection(std::shared_ptr<ConnectionInfo> ci) {
  // The record is shared with the caller, so the new map is visible there too. Only a nil map is
  // replaced; an empty one that was already made stays.
  if (ci->Settings.IsNil()) ci->Settings = M::Make();
  return {std::make_shared<Connection>(ci), {}};
}

TEST(Registry, NewConnection) {
  RegisterConnector("holdra-test", NewTestConnection);

  auto ci = std::make_shared<ConnectionInfo>();
  ci->Host = "localhost:27017";
  ASSERT_TRUE(ci->Settings.IsNil());
  auto r = NewConnection("holdra-test", ci);
  ASSERT_FALSE(r.err);
  ASSERT_NE(r.value, nullptr);
  EXPECT_EQ(r.value->Info(), ci);
  // The two checks differ: the map now exists, yet has no entries.
  EXPECT_FALSE(ci->Settings.IsNil());
  EXPECT_TRUE(ci->Settings.empty());

  // Settings already present are left alone.
  auto withSettings = std::make_shared<ConnectionInfo>();
  withSettings->Settings = M{{"timeout", 10}};
  ASSERT_FALSE(NewConnection("holdra-test", withSettings).err);
  EXPECT_EQ(withSettings->Settings.GetInt("timeout"), 10);

  // The last name differs from the registered one only in case, so lookup is case-sensitive.
  for (const char* name : {"no-such-driver", "", "HOLDRA-TEST"}) {
    SCOPED_TRACE(name);
    auto bad = NewConnection(name, std::make_shared<ConnectionInfo>());
    EXPECT_EQ(bad.value, nullptr);
    ASSERT_TRUE(bad.err);
    EXPECT_EQ(bad.err.Text(), "[norvex.holdra..NewConnection] Invalid connector");
  }
}

TEST(Registry, ConstructorErrorsPassUnchangedAndNamesCanBeReplaced) {
  RegisterConnector("holdra-failing", [](std::shared_ptr<ConnectionInfo>) {
    return toolkit::Outcome<std::shared_ptr<IConnection>>{nullptr, toolkit::Error::New("driver says no")};
  });
  auto r = NewConnection("holdra-failing", std::make_shared<ConnectionInfo>());
  ASSERT_TRUE(r.err);
  // The constructor's text arrives without the prefix that NewConnection puts on its own errors.
  EXPECT_EQ(r.err.Text(), "driver says no");

  // Registering a name a second time replaces the constructor instead of failing.
  RegisterConnector("holdra-failing", NewTestConnection);
  EXPECT_FALSE(NewConnection("holdra-failing", std::make_shared<ConnectionInfo>()).err);
}

}  // namespace
}  // namespace holdra
