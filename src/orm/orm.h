// The record mapper: loads and stores model records in the tables of a
// Holdra connection. Used by the editions' controllers; the access-control
// store uses its twin orm/v1, which differs only in Find's "where" option.
//
//   orm::DataContext ctx;
//   ctx.Connection = conn;                      // an open connection
//   UserModel u;  ctx.NewModel(u);
//   toolkit::Error e = ctx.GetById(u, "u1");    // "[norvex.orm.DataContext.Get] ..." on failure
//
// Errors made by the mapper read "[norvex.orm.DataContext.<operation>] <message>";
// those of the query or cursor pass through unchanged unless stated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "orm/core.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace orm {

// A stored record. Build it on ModelBase, add TableName and NORVEX_MODEL
// (see orm/core.h), and as a rule its own RecordID.
class IModel : public detail::ModelCore {
 public:
  // Tells the record's ModelBase part which record it belongs to.
  virtual IModel* SetM(IModel* model) = 0;
};

// Every IModel operation but TableName, Data and Load.
class ModelBase : public IModel {
 public:
  ModelBase() = default;
  // A copy of a record that belonged to itself belongs to itself.
  ModelBase(const ModelBase& o);
  ModelBase& operator=(const ModelBase& o);

  toolkit::Error PostSave() override { return {}; }
  toolkit::Error PreSave() override { return {}; }
  toolkit::Value PrepareID() override { return {}; }
  // Nil until SetM; then the identifier that Id finds in the record.
  toolkit::Value RecordID() override;
  IModel* SetM(IModel* model) override;

 private:
  IModel* model_ = nullptr;
};

class DataContext {
 public:
  std::string ConnectionName;                      // read by nothing
  std::shared_ptr<holdra::IConnection> Connection;  // the open connection

  // A cursor over the model's table (the caller closes it). Options:
  // "select" (text, names separated by ","), "where" (one Filter),
  // "order" (list of texts), "skip" and "limit" (integers; 0 adds nothing).
  toolkit::Outcome<holdra::ICursor::Ptr> Find(IModel& model, const toolkit::M& options);
  // Reads the first record matching options "where" (one Filter) and
  // "order" into model.
  toolkit::Error Get(IModel& model, const toolkit::M& options);
  toolkit::Error GetById(IModel& model, const toolkit::Value& id);
  toolkit::Error Insert(IModel& model);
  // Always fails: the driver does not count inserted records.
  toolkit::Outcome<std::int64_t> InsertOut(IModel& model);
  // The records go into the table of the first one ("No Data" for none).
  toolkit::Error InsertBulk(const std::vector<IModel*>& models);
  // Writes the record under its identifier (replaced or added), with the
  // PreSave and PostSave hooks around it.
  toolkit::Error Save(IModel& model);
  // Removes the one record with the model's identifier.
  toolkit::Error Delete(IModel& model);
  // Removes every record matching condition (every record when none).
  toolkit::Error DeleteMany(IModel& model, const holdra::Filter* condition);
  // Closes the connection.
  void Close();
  // SetM of the model with itself; returns it.
  IModel* NewModel(IModel& model);
  DataContext& SetPooling(bool pooling);
  bool Pooling() const { return pooling_; }

 private:
  detail::ContextRef Ref() const { return {Connection.get(), pooling_}; }
  bool pooling_ = false;
};

}  // namespace orm
