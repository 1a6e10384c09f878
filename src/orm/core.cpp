/*
 * Carries out the record mapper's operations on a holdra connection for both mapper versions. An
 * operation checks the connection, makes a fresh query on the model's table, adds its parts and
 * runs it through Exec, ExecOut or a cursor. Written data comes from model.Data(), and Get hands
 * the fetched document to model.Load(). Nothing is kept between calls: the connection pointer and
 * the pooling flag arrive in a ContextRef, and the model holds the record. Failures travel back as
 * Error values, some wrapped by OrmError and others just as the query returned them.
 */
#include "orm/core.h"

#include <string>
#include <utility>

#include "errorlib/errorlib.h"
#include "holdra/query.h"
#include "toolkit/convert.h"

namespace orm::detail {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

constexpr std::string_view kSource = "norvex.orm";
constexpr std::string_view kObject = "DataContext";

// The operation may hold a dotted path: Save passes "people.PreSave" for the table people, which
// reads "[norvex.orm.DataContext.people.PreSave]" before the message.
Error OrmError(std::string_view operation, std::string_view msg) {
  return errorlib::Error(kSource, kObject, operation, msg);
}

Error NoConnection(std::string_view operation) { return OrmError(operation, "Connection is not set"); }

// A new query with the context's "pooling" on the model's table.
holdra::IQuery::Ptr NewQuery(ContextRef c, ModelCore& model) {
  // Dereferences c.conn, so callers test it first.
  holdra::IQuery::Ptr q = c.conn->NewQuery();
  q->SetConfig(holdra::ConfigPooling, Value(c.pooling));
  q->From(model.TableName());
  return q;
}

// Accepts a lone value as well as a list, so an order of "-name" and a list holding just "-name"
// give the same result.
std::vector<std::string> Texts(const Value& v) {
  std::vector<std::string> out;
  if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) out.push_back(toolkit::ToString(item));
  } else {
    out.push_back(toolkit::ToString(v));
  }
  return out;
}

// Keeps empty pieces and spaces: "" gives one empty text, and "a,,b" gives "a", "" and "b".
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    // For "name,age" the comma is at 4, so the first piece is 4 long and the next search starts at
    // 5.
    start = comma + 1;
  }
  return out;
}

// Closes a query when the operation returns.
struct QueryCloser {
  holdra::IQuery::Ptr q;
  ~QueryCloser() {
    if (q) q->Close();
  }
};

}  // namespace

Error LoadStored(const Value& doc, const toolkit::RecordType& type, void* rec) {
  return holdra::detail::DecodeStored(doc, type, rec);
}

// Leaves c.pooling unread, unlike Save and the operations that go through NewQuery.
Outcome<holdra::ICursor::Ptr> Find(ContextRef c, ModelCore& model, const M& options,
                                   WhereForm where) {
  if (!c.conn) return {nullptr, NoConnection("Find")};
  holdra::IQuery::Ptr q = c.conn->NewQuery();
  q->From(model.TableName());

  const Value select = options.Get("select");
  if (!select.IsNil()) q->Select(SplitComma(toolkit::ToString(select)));

  const Value w = options.Get("where", Value());
  // A nil where counts as absent here, while Get goes by Has and converts whatever is present.
  if (!w.IsNil()) {
    if (where == WhereForm::OneFilter) {
      holdra::Filter f;
      if (!holdra::FilterFromValue(w, f)) {
        return {nullptr, OrmError("Find", "Option where holds no filter")};
      }
      q->Where(std::vector<holdra::Filter>{f});
    } else {
      const List* l = w.AsList();
      if (!l) return {nullptr, OrmError("Find", "Option where holds no list of filters")};
      std::vector<holdra::Filter> fs;
      for (const Value& item : l->items()) {
        holdra::Filter f;
        // One bad item fails the whole call, since dropping it would widen the result.
        if (!holdra::FilterFromValue(item, f)) {
          return {nullptr, OrmError("Find", "Option where holds no list of filters")};
        }
        fs.push_back(std::move(f));
      }
      // An empty list adds no condition, so the cursor covers the whole table.
      if (!fs.empty()) q->Where(std::vector<holdra::Filter>{holdra::And(std::move(fs))});
    }
  }

  const Value order = options.Get("order", Value());
  if (!order.IsNil()) q->Order(Texts(order));
  const Value skip = options.Get("skip", Value());
  if (!skip.IsNil()) q->Skip(toolkit::ToInt(skip));
  const Value limit = options.Get("limit", Value());
  if (!limit.IsNil()) q->Take(toolkit::ToInt(limit));

  return q->Cursor(M());
}

Error Get(ContextRef c, ModelCore& model, const M& options) {
  if (!c.conn) return NoConnection("Get");
  holdra::IQuery::Ptr q = NewQuery(c, model);
  // A cursor that could not be made leaves the session with the query.
  QueryCloser closeQuery{q};

  if (options.Has("where")) {
    holdra::Filter f;
    if (!holdra::FilterFromValue(options.Get("where"), f)) {
      return OrmError("Get", "Option where holds no filter");
    }
    q->Where(std::vector<holdra::Filter>{f});
  }
  if (options.Has("order")) q->Order(Texts(options.Get("order")));
  q->Take(1);

  Outcome<holdra::ICursor::Ptr> cur = q->Cursor(M());
  if (cur.err) return OrmError("Get", "Cursor fail. " + cur.err.Text());
  holdra::ICursor::Ptr cursor = cur.value;

  Value doc{M::Make()};
  Error e = cursor->Fetch(doc, 1, false);
  if (!e) e = model.Load(doc);
  // Comes before the error test so that the cursor is closed after a failed fetch or load too;
  // closeQuery then closes the query on return.
  cursor->Close();
  if (e) return OrmError("Get", e.Text());
  return {};
}

// Errors name Get as the operation, because the work is done there.
Error GetById(ContextRef c, ModelCore& model, const Value& id) {
  return Get(c, model, M{{"where", Value(holdra::Filter{"_id", "$eq", id})}});
}

Error Insert(ContextRef c, ModelCore& model) {
  if (!c.conn) return NoConnection("Insert");
  holdra::IQuery::Ptr q = NewQuery(c, model);
  q->Insert();
  return q->Exec(M{{"data", model.Data()}});
}

Outcome<std::int64_t> InsertOut(ContextRef c, ModelCore& model) {
  if (!c.conn) return {0, NoConnection("InsertOut")};
  holdra::IQuery::Ptr q = NewQuery(c, model);
  q->Insert();
  return q->ExecOut(M{{"data", model.Data()}});
}

Error InsertBulk(ContextRef c, const std::vector<ModelCore*>& models) {
  if (models.empty()) return OrmError("InsertBulk", "No Data");
  if (!c.conn) return NoConnection("InsertBulk");
  List data = List::Make();
  for (ModelCore* m : models) {
    if (m) data.push_back(m->Data());
  }
  holdra::IQuery::Ptr q = NewQuery(c, *models.front());
  q->Insert();
  return q->Exec(M{{"data", Value(data)}});
}

Error Save(ContextRef c, ModelCore& model) {
  Value id = model.RecordID();
  // Only nil asks PrepareID for an identifier. An empty text passes, which lets PreSave fill it
  // in; after PrepareID, empty is refused as well as nil.
  if (id.IsNil()) {
    model.PrepareID();
    if (toolkit::IsNilOrEmpty(model.RecordID())) return OrmError("Save", "No ID");
  }
  const std::string table = model.TableName();
  if (Error e = model.PreSave()) return OrmError(table + ".PreSave", e.Text());
  // Tested after PreSave, so the hook runs even without a connection.
  if (!c.conn) return NoConnection("Save");

  holdra::IQuery::Ptr q = c.conn->NewQuery();
  q->SetConfig(holdra::ConfigPooling, Value(c.pooling));
  q->SetConfig(holdra::ConfigMultiExec, Value(true));
  q->From(table);
  q->Save();
  QueryCloser closeQuery{q};

  // Data is read after PreSave, so the hook's changes are written.
  if (Error e = q->Exec(M{{"data", model.Data()}})) return OrmError("Save", e.Text());
  if (Error e = model.PostSave()) return OrmError(table + ",PostSave", e.Text());
  return {};
}

Error Delete(ContextRef c, ModelCore& model) {
  if (!c.conn) return NoConnection("Delete");
  holdra::IQuery::Ptr q = NewQuery(c, model);
  q->Delete();
  return q->Exec(M{{"data", model.Data()}});
}

Error DeleteMany(ContextRef c, ModelCore& model, const holdra::Filter* condition) {
  if (!c.conn) return NoConnection("DeleteMany");
  holdra::IQuery::Ptr q = NewQuery(c, model);
  q->Delete();
  if (condition) q->Where(std::vector<holdra::Filter>{*condition});
  return q->Exec(M());
}

}  // namespace orm::detail
