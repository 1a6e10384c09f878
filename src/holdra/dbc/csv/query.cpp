#include <string>
#include <utility>

#include "cast/cast.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/csv/codec.h"
#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/internal.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace holdra::csv {

namespace {

using toolkit::Error;
using toolkit::M;
using toolkit::Value;

Error QueryError(std::string_view op, std::string_view msg) {
  return errorlib::Error(kSource, "Query", op, msg);
}

// The record to write: parm["data"] as an M; empty when absent or not a record.
M RecordOf(const M& parm) {
  const Value data = parm.Get("data");
  if (data.IsNil()) return M::Make();
  toolkit::Outcome<M> m = toolkit::ToM(data);
  if (m.err || m.value.IsNil()) return M::Make();
  return m.value;
}

// The column that holds ids: the last one named exactly like the id field,
// else the first.
std::size_t IdColumn(const std::vector<headerstruct>& columns, const std::string& idField) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == idField) at = i;
  }
  return at;
}

}  // namespace

Query::~Query() {
  if (save_) Close();
}

void Query::Close() {
  if (!save_) return;
  save_ = false;
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return;
  std::lock_guard<std::recursive_mutex> lock(c->mu_);
  (void)c->EndSessionLocked();
}

Error Query::Exec(M parm) {
  std::shared_ptr<csv::Connection> c = Conn();
  if (!c) return QueryError("Query", "Connection is not set");
  std::lock_guard<std::recursive_mutex> lock(c->mu_);

  save_ = false;
  const M record = RecordOf(parm);
  PartGroups g;
  if (Error e = g.Load(Parts())) return QueryError("Query", e.Text());
  std::string_view command;
  for (std::string_view part : {QueryPartDelete, QueryPartInsert, QueryPartUpdate, QueryPartSave}) {
    if (g.Has(part)) {
      command = part;
      break;
    }
  }
  save_ = command == QueryPartSave;
  QueryCondition cond;
  cond.where = PreparedWhere(g, parm);

  if (c->setNewHeader_ && command != QueryPartInsert && command != QueryPartSave) {
    c->CloseLocked();  // deletes the file whose header is pending
    return QueryError("Query", "Only Insert Permited");
  }
  const bool rewrite = command == QueryPartDelete || command == QueryPartUpdate;
  c->TypeOpenFile = rewrite ? TypeOpenFile_Create : TypeOpenFile_Append;
  c->ExecOpr = false;

  if (!c->setNewHeader_ && !(save_ && c->writer_)) {
    if (Error e = c->StartSessionLocked()) {
      // Back to reading the file as it is.
      (void)c->EndSessionLocked();
      c->TypeOpenFile = TypeOpenFile_Append;
      save_ = false;
      return QueryError("Query", e.Text());
    }
  }

  Error failed;
  if (command == QueryPartSave) {
    updatessave_ = false;
    failed = execQueryPartSave(record);
  } else if (command == QueryPartDelete) {
    failed = execQueryPartDelete(cond);
  } else if (command == QueryPartInsert) {
    failed = execQueryPartInsert(record);
  } else if (command == QueryPartUpdate) {
    failed = execQueryPartUpdate(record, cond);
  }
  c->ExecOpr = !failed;

  Error ended;
  if (!(save_ && !updatessave_)) {
    ended = c->EndSessionLocked();
    c->TypeOpenFile = TypeOpenFile_Append;
  }
  if (failed) return QueryError("Query", failed.Text());
  if (ended) return QueryError("Query", ended.Text());
  return {};
}

Error Query::execQueryPartSave(const M& record) {
  std::shared_ptr<csv::Connection> c = Conn();
  if (record.empty()) return QueryError("save", "data to insert is not found");
  const std::string idField = toolkit::IdField(Value(record));
  auto saveError = [](const Error& e) { return QueryError("Save", e.Text()); };
  if (idField.empty()) {
    if (Error e = execQueryPartInsert(record)) return saveError(e);
    return {};
  }

  updatessave_ = true;
  const Value id = record.Get(idField);
  const std::string* idText = id.AsString();
  const std::size_t idCol = IdColumn(c->headerColumn_, idField);
  bool found = false;
  std::vector<std::string> fields;
  Error err;
  while (!found && c->reader_ && c->reader_->Read(fields, err)) {
    found = idText && idCol < fields.size() && fields[idCol] == *idText;
  }
  if (err) return saveError(err);

  if (!found) {
    if (Error e = execQueryPartInsert(record)) return saveError(e);
    return {};
  }
  if (Error e = c->EndSessionLocked()) return saveError(e);
  c->TypeOpenFile = TypeOpenFile_Create;
  if (Error e = c->StartSessionLocked()) return saveError(e);
  if (Error e = execQueryPartUpdate(record, QueryCondition{})) return saveError(e);
  return {};
}

Error Query::execQueryPartInsert(const M& record) {
  std::shared_ptr<csv::Connection> c = Conn();
  if (record.empty()) return QueryError("Query", "data to insert is not found");
  auto insertError = [](const Error& e) { return QueryError("Insert", e.Text()); };
  if (!c->writer_) return insertError(Error::New("Writer is nil"));

  const bool newHeader = c->setNewHeader_;
  if (newHeader) {
    c->SetHeaderToolkitM(record);
    c->setNewHeader_ = false;
    std::vector<std::string> names;
    for (const headerstruct& h : c->headerColumn_) names.push_back(h.name);
    if (Error e = c->writer_->Write(names)) return insertError(e);
    if (Error e = c->writer_->Flush()) return insertError(e);
  }

  const std::string idField = toolkit::IdField(Value(record));
  // A file that has just got its header holds no rows to compare with.
  if (!idField.empty() && !newHeader) {
    const Value id = record.Get(idField);
    const std::string* idText = id.AsString();
    const std::size_t idCol = IdColumn(c->headerColumn_, idField);
    std::vector<std::string> fields;
    Error err;
    while (c->reader_ && c->reader_->Read(fields, err)) {
      if (idText && idCol < fields.size() && fields[idCol] == *idText) {
        return QueryError("Insert", "Unique id is found");
      }
    }
    if (err) return insertError(err);
  }

  std::vector<std::string> row;
  for (const headerstruct& h : c->headerColumn_) {
    const Value* v = record.Find(h.name);
    row.push_back(v ? cast::ToString(*v) : std::string());
  }
  if (Error e = c->writer_->Write(row)) return insertError(e);
  if (Error e = c->writer_->Flush()) return insertError(e);
  return {};
}

Error Query::execQueryPartDelete(const QueryCondition& cond) {
  std::shared_ptr<csv::Connection> c = Conn();
  auto deleteError = [](const Error& e) { return QueryError("Delete", e.Text()); };
  if (!c->writer_) return deleteError(Error::New("Writer is nil"));
  std::vector<std::string> fields;
  Error err;
  while (c->reader_ && c->reader_->Read(fields, err)) {
    if (getCondition(cond, ScanRecord(c->headerColumn_, fields, false))) continue;
    if (Error e = c->writer_->Write(fields)) return deleteError(e);
    if (Error e = c->writer_->Flush()) return deleteError(e);
  }
  if (err) return deleteError(err);
  return {};
}

Error Query::execQueryPartUpdate(const M& record, const QueryCondition& cond) {
  std::shared_ptr<csv::Connection> c = Conn();
  if (record.empty()) return QueryError("Query", "data to update is not found");
  auto updateError = [](const Error& e) { return QueryError("Update", e.Text()); };
  if (!c->writer_) return updateError(Error::New("Writer is nil"));
  const std::string idField = toolkit::IdField(Value(record));
  const Value id = idField.empty() ? Value() : record.Get(idField);
  const std::vector<headerstruct>& columns = c->headerColumn_;

  std::vector<std::string> fields;
  Error err;
  while (c->reader_ && c->reader_->Read(fields, err)) {
    const M rec = ScanRecord(columns, fields, false);
    bool change = !cond.where.empty() && MatchM(rec, cond.where);
    if (!change && !idField.empty()) {
      const Value* have = rec.Find(idField);
      change = have && toolkit::SameValue(*have, id);
    }
    if (change) {
      for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
        if (const Value* v = record.Find(columns[i].name)) fields[i] = cast::ToString(*v);
      }
    }
    if (Error e = c->writer_->Write(fields)) return updateError(e);
    if (Error e = c->writer_->Flush()) return updateError(e);
  }
  if (err) return updateError(err);
  return {};
}

}  // namespace holdra::csv
