/*
 * Turns the parts collected on a query into MongoDB requests. Cursor checks the parts, takes a
 * session and fills a cursor with a find or an aggregation; Exec picks one write command, works
 * out which records it applies to and sends it. Both load the parts into PartGroups and build the
 * WHERE condition through the same helper. Session must run before usePooling_ is read, because it
 * refreshes that flag, which decides who closes the session.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "docstore/docstore.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/partgroups.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"

namespace holdra::mongo {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

constexpr std::string_view kQuerySource = "norvex.holdra.dbc.mongo";
constexpr std::string_view kPipe = "pipe";

// A missing part gives 0, which Cursor takes as no skip or no limit. ToInt is the fallback for
// values that GetSigned does not read as a whole number.
std::int64_t WholeNumber(const QueryPart* p) {
  if (!p) return 0;
  std::int64_t n = 0;
  if (p->Value.GetSigned(n)) return n;
  return toolkit::ToInt(p->Value);
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text ends here, so the positions used below are valid.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The "$group" stage's document from the AGGR and GROUP BY parts.
M GroupDocument(const PartGroups& g) {
  M doc = M::Make();
  for (const QueryPart& p : g.All(QueryPartAggr)) {
    AggrInfo a;
    // An aggregate that does not convert is left out, and the others still count.
    if (toolkit::FromValue(p.Value, a)) continue;
    // Alias "total", Op "$sum" and Field "$qty" give {"total": {"$sum": "$qty"}}.
    doc.Set(a.Alias, Value(M{{a.Op, a.Field}}));
  }
  if (g.Has(QueryPartGroup)) {
    M id = M::Make();
    for (const std::string& name : g.Names(QueryPartGroup)) {
      if (Trim(name).empty()) continue;
      // MongoDB allows no dots in the field names of a group's _id, so only the key is changed and
      // the path stays: "address.city" gives {"address_city": "$address.city"}.
      std::string key = name;
      for (char& c : key) {
        if (c == '.') c = '_';
      }
      id.Set(key, Value("$" + name));
    }
    // If blank names leave nothing to group by, _id is a constant and the documents form a single
    // group.
    doc.Set("_id", id.empty() ? Value("") : Value(id));
  }
  return doc;
}

// The filters of every WHERE part, in order.
Error WhereFilters(const PartGroups& g, std::vector<Filter>& out) {
  for (const QueryPart& p : g.All(QueryPartWhere)) {
    // A WHERE part holds either a list of filters or one filter; both end up in the same flat
    // list. The first value that is no filter stops the work, and the caller drops what was
    // gathered until then.
    if (const List* l = p.Value.AsList()) {
      for (const Value& v : l->items()) {
        Filter f;
        if (!FilterFromValue(v, f)) return Error::New("WHERE part holds a value that is no filter");
        out.push_back(std::move(f));
      }
      continue;
    }
    Filter f;
    if (!FilterFromValue(p.Value, f)) return Error::New("WHERE part holds a value that is no filter");
    out.push_back(std::move(f));
  }
  return {};
}

// Builds the condition of the WHERE parts with a builder of this call's own.
Outcome<M> Condition(const PartGroups& g) {
  std::vector<Filter> filters;
  if (Error e = WhereFilters(g, filters)) return {M(), e};
  IFilterBuilder::Ptr fb = NewFilterBuilder(std::make_shared<mongo::FilterBuilder>());
  fb->AddFilter(std::move(filters));
  Outcome<Value> built = fb->Build();
  if (built.err) return {M(), built.err};
  return {built.value.ToMap(), {}};
}

// Only a boolean true counts: a missing setting, the number 1 or the text "true" reads as false.
bool ConfigTrue(const IQuery& q, std::string_view key) {
  const Value v = q.Config(key, Value(false));
  const bool* b = v.AsBool();
  return b && *b;
}

}  // namespace

Outcome<M> StoredDocument(const Value& data) {
  if (const M* m = data.AsMap()) return {*m, {}};
  if (data.AsRecord()) {
    // A record takes a round trip through BSON, so its keys come out as the encoder stores them.
    // It travels under the helper key "d", which is taken off again after decoding.
    std::vector<std::uint8_t> bson;
    if (Error e = toolkit::ToBson(M{{"d", data}}, bson)) return {M(), e};
    M wrap;
    if (Error e = toolkit::FromBson(bson.data(), bson.size(), wrap)) return {M(), e};
    return {wrap.Get("d").ToMap(), {}};
  }
  return {M(), Error::New("a " + std::string(toolkit::KindName(data.kind())) +
                          " value cannot be stored as a document")};
}


Query::~Query() = default;

std::shared_ptr<mongo::Connection> Query::MongoConnection() {
  // Null when the connection is missing or belongs to another driver; Session turns that into "no
  // session".
  return std::dynamic_pointer_cast<mongo::Connection>(Connection());
}

std::shared_ptr<docstore::Session> Query::Session() {
  // Read again on every call, even when the session is already there, since Cursor and Exec look
  // at the flag right afterwards.
  usePooling_ = ConfigTrue(*this, ConfigPooling);
  if (session_) return session_;
  std::shared_ptr<mongo::Connection> conn = MongoConnection();
  std::shared_ptr<docstore::Session> shared = conn ? conn->SharedSession() : nullptr;
  if (!shared) return nullptr;
  session_ = usePooling_ ? shared : shared->Clone();
  return session_;
}

void Query::Close() {
  if (session_ && !usePooling_) session_->Close();
}

Error Query::Prepare() { return {}; }

toolkit::Outcome<std::shared_ptr<ICursor>> Query::Cursor(M) {
  auto fail = [](std::string_view msg) -> toolkit::Outcome<std::shared_ptr<ICursor>> {
    return {nullptr, errorlib::Error(kQuerySource, "Query", "Cursor", msg)};
  };
  PartGroups g;
  if (Error e = g.Load(Parts())) return fail(e.Text());

  const QueryPart* from = g.First(QueryPartFrom);
  const std::string* coll = from ? from->Value.AsString() : nullptr;
  if (!coll || coll->empty()) return fail("Invalid table name");

  const std::int64_t skip = WholeNumber(g.First(QueryPartSkip));
  const std::int64_t take = WholeNumber(g.First(QueryPartTake));
  M groupDoc = GroupDocument(g);
  // One of these parts is enough to make the request an aggregation. Projection, sort, skip and
  // take go only into a find.
  const bool isAggr = g.Has(QueryPartAggr) || g.Has(QueryPartGroup) || g.Has(kPipe);

  M projection;
  if (g.Has(QueryPartSelect)) {
    projection = M::Make();
    for (const std::string& name : g.Names(QueryPartSelect)) {
      // "$score" is no stored field: it asks MongoDB for the relevance of a text search and
      // returns it as "score".
      if (name == "$score") {
        projection.Set("score", Value(M{{"$meta", Value("textScore")}}));
      } else {
        projection.Set(name, Value(1));
      }
    }
  } else if (g.Has(QueryPartUpdate) || g.Has(QueryPartInsert) || g.Has(QueryPartDelete) ||
             g.Has(QueryPartSave)) {
    return fail("Valid operation for a cursor is select only");
  }

  M sort;
  if (g.Has(QueryPartOrder)) {
    sort = M::Make();
    for (const std::string& name : g.Names(QueryPartOrder)) {
      // A leading '-' means descending: "-age" gives {"age": -1} and "age" gives {"age": 1}. A
      // lone "-" leaves no field name and fails.
      const bool desc = !name.empty() && name[0] == '-';
      const std::string field = desc ? name.substr(1) : name;
      if (field.empty()) return fail("Sort field name is empty");
      if (field == "$score") {
        sort.Set("score", Value(M{{"$meta", Value("textScore")}}));
      } else {
        sort.Set(field, Value(desc ? -1 : 1));
      }
    }
  }

  M condition;
  const bool hasCondition = g.Has(QueryPartWhere);
  if (hasCondition) {
    Outcome<M> built = Condition(g);
    if (built.err) return fail(built.err.Text());
    condition = built.value;
  }

  List pipe;
  if (const QueryPart* p = g.First(kPipe)) {
    const List* stages = p->Value.AsList();
    // A nil pipe counts as no stages; any other value that is no list is refused, as is a stage
    // that is no map.
    if (!stages && !p->Value.IsNil()) return fail("Pipe stages must be a list of maps");
    if (stages) {
      for (const Value& s : stages->items()) {
        if (!s.AsMap()) return fail("Pipe stages must be a list of maps");
      }
      pipe = *stages;
    }
  }

  // Taken only after the parts are checked, so a malformed query fails without cloning a session.
  std::shared_ptr<docstore::Session> session = Session();
  if (!session) return fail("Connection is not open");
  const std::string db = MongoConnection()->DatabaseName(session);

  auto cursor = std::make_shared<mongo::Cursor>();
  NewCursor(cursor);
  cursor->session_ = session;
  // Copied into the cursor, so a later change of the query's pooling setting does not alter
  // whether this cursor closes the session.
  cursor->isPoolingSession_ = usePooling_;
  cursor->db_ = db;
  cursor->coll_ = *coll;

  if (isAggr) {
    List stages = List::Make();
    // Stages run in order, so the match has to come first for the later ones to see only the
    // selected documents. Given pipe stages take the place of the $group made from AGGR and GROUP
    // BY.
    if (hasCondition) stages.push_back(Value(M{{"$match", Value(condition)}}));
    if (!pipe.empty()) {
      for (const Value& s : pipe.items()) stages.push_back(s);
    } else {
      stages.push_back(Value(M{{"$group", Value(groupDoc)}}));
    }
    cursor->ResultType = "MongoPipe";
    cursor->hasPipe_ = true;
    cursor->stages_ = stages;
    cursor->count_ = 0;
    return {cursor, {}};
  }

  // Counts by the condition alone, without skip and take: 100 matches with a take of 10 still
  // count as 100.
  Outcome<std::int64_t> counted = session->Count(db, *coll, condition);
  if (counted.err) return fail(counted.err.Text());
  cursor->ResultType = "MongoCursor";
  cursor->hasFind_ = true;
  cursor->filter_ = condition;
  cursor->projection_ = projection;
  cursor->sort_ = sort;
  // Negative numbers become 0, which means no skip here and no limit below.
  cursor->skip_ = skip > 0 ? skip : 0;
  cursor->limit_ = take > 0 ? take : 0;
  cursor->count_ = counted.value;
  return {cursor, {}};
}

Error Query::Exec(M parm) {
  const Value data = parm.Get("data", Value());
  const bool hasData = !toolkit::IsNilOrEmpty(data);

  PartGroups g;
  if (Error e = g.Load(Parts())) return errorlib::Error(kQuerySource, "Query", "Exec", e.Text());
  const QueryPart* from = g.First(QueryPartFrom);
  const std::string* coll = from ? from->Value.AsString() : nullptr;
  if (!coll || coll->empty()) return errorlib::Error(kQuerySource, "Query", "Exec", "Invalid table name");

  std::string command;
  // The order of this list decides when several write parts are present: a query with both DELETE
  // and SAVE deletes.
  for (std::string_view c : {QueryPartDelete, QueryPartInsert, QueryPartUpdate, QueryPartSave}) {
    if (g.Has(c)) {
      command = std::string(c);
      break;
    }
  }

  M condition;
  const bool hasWhere = g.Has(QueryPartWhere);
  if (hasWhere) {
    Outcome<M> built = Condition(g);
    if (built.err) return errorlib::Error(kQuerySource, "Query", "Exec", built.err.Text());
    condition = built.value;
  }

  // Selector and mode: the WHERE condition for several records, the data's
  // identifier for one, nothing (every document) otherwise.
  bool many = true;
  M selector;
  Value id;
  // The WHERE condition wins over the data's identifier, so data that carries an identifier still
  // goes to all the matches.
  if (hasWhere) {
    selector = condition;
  } else if (hasData) {
    many = false;
    // May be nil when the data has no identifier. The selector is then of no use, so update,
    // delete and save each test id before they rely on it.
    id = toolkit::Id(data);
    selector = M{{"_id", id}};
  }

  std::shared_ptr<docstore::Session> session = Session();
  // Closes the session on whichever return is taken below, so the branches need no cleanup of
  // their own.
  struct SessionRelease {
    std::shared_ptr<docstore::Session> s;
    ~SessionRelease() {
      if (s) s->Close();
    }
  } release;
  // Must follow the Session call, which sets usePooling_. The guard stays empty for a pooled
  // session or with "multiexec", and the session then remains open.
  if (session && !ConfigTrue(*this, ConfigMultiExec) && !usePooling_) release.s = session;

  // From here on errors name the command as well, with "Query.Exec" as the object and the command
  // as the operation.
  auto writeError = [&](std::string_view msg) {
    return errorlib::Error(kQuerySource, "Query.Exec", command, msg);
  };
  // A query without a write part succeeds and sends nothing, even when the connection is not open.
  if (command.empty()) return {};
  if (!session) return writeError("Connection is not open");
  const std::string db = MongoConnection()->DatabaseName(session);
  // With neither WHERE nor data the selector becomes an empty map, which matches every document.
  if (selector.IsNil()) selector = M::Make();
  // One-record writes that fail (nothing matched included) name their selector.
  auto oneError = [&](const Error& e) { return writeError(e.Text() + " [" + toolkit::FormatV(Value(selector)) + "]"); };

  if (command == QueryPartInsert) {
    if (!hasData) return writeError("Insert data is empty");
    if (const List* rows = data.AsList()) {
      // All rows are converted before anything is sent, so one bad row stops the insert with no
      // row written.
      std::vector<M> docs;
      for (const Value& row : rows->items()) {
        Outcome<M> doc = StoredDocument(row);
        if (doc.err) return writeError(doc.err.Text());
        docs.push_back(doc.value);
      }
      if (Error e = session->InsertMany(db, *coll, docs)) return writeError(e.Text());
      return {};
    }
    Outcome<M> doc = StoredDocument(data);
    if (doc.err) return writeError(doc.err.Text());
    if (Error e = session->Insert(db, *coll, doc.value)) return writeError(e.Text());
    return {};
  }

  if (command == QueryPartUpdate) {
    if (many) {
      Outcome<M> set = toolkit::ToM(data);
      if (set.err) return writeError(set.err.Text());
      if (set.value.empty()) return writeError("Update data points is empty");
      // "$set" changes only the given fields of each match and keeps the others.
      auto r = session->UpdateAll(db, *coll, selector, M{{"$set", Value(set.value)}});
      if (r.err) return writeError(r.err.Text());
      return {};
    }
    if (id.IsNil()) return writeError("Data has no identifier");
    Outcome<M> doc = StoredDocument(data);
    if (doc.err) return writeError(doc.err.Text());
    // Without "$set" the whole record is replaced: {"_id": 7, "a": 1, "b": 2} saved with data
    // {"_id": 7, "a": 5} loses "b".
    if (Error e = session->ReplaceOne(db, *coll, selector, doc.value)) return oneError(e);
    return {};
  }

  if (command == QueryPartDelete) {
    // A "data" member that holds nothing names no record: never read it as
    // "every document".
    if (many && !hasWhere && parm.Has("data")) return writeError("Data has no identifier");
    // Without WHERE this is reached only when parm has no "data" member at all, and it then
    // empties the collection. A "data" member that is present but empty was refused just above.
    if (many) {
      auto r = session->RemoveAll(db, *coll, selector);
      if (r.err) return writeError(r.err.Text());
      return {};
    }
    if (id.IsNil()) return writeError("Data has no identifier");
    if (Error e = session->RemoveOne(db, *coll, selector)) return oneError(e);
    return {};
  }

  // SAVE: replace the first match or insert.
  if (!hasData) return writeError("Save data is empty");
  Outcome<M> doc = StoredDocument(data);
  if (doc.err) return writeError(doc.err.Text());
  if (!many && id.IsNil()) {
    // No identifier to select by: a new document.
    if (Error e = session->Insert(db, *coll, doc.value)) return writeError(e.Text());
    return {};
  }
  // The selector is the WHERE condition if there is one, else the identifier: data with _id 7
  // replaces record 7, or is inserted when there is none.
  auto r = session->Upsert(db, *coll, selector, doc.value);
  if (r.err) return writeError(r.err.Text());
  return {};
}

}  // namespace holdra::mongo
