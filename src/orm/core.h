// What the two versions of the record mapper (orm and orm/v1) share: the
// operations a stored record offers the mapper, and the mapper's operations
// themselves. Use the versions' own headers (orm/orm.h, orm/v1/orm.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace orm::detail {

// The operations of a stored record, but SetM (whose argument is the
// version's own IModel).
class ModelCore {
 public:
  virtual ~ModelCore() = default;

  // Runs after a successful save; a failure is reported, the record stays saved.
  virtual toolkit::Error PostSave() = 0;
  // Runs before a save; a failure stops it.
  virtual toolkit::Error PreSave() = 0;
  // Lets a record without identifier give itself one; the result is ignored.
  virtual toolkit::Value PrepareID() = 0;
  // The record's identifier; nil when it has none.
  virtual toolkit::Value RecordID() = 0;
  // The table (collection) that holds the record.
  virtual std::string TableName() = 0;

  // The record as the data of a write: a record value of its field table
  // (stored under the fields' storage keys).
  virtual toolkit::Value Data() const = 0;
  // Fills the record from a stored document, by the fields' storage keys.
  virtual toolkit::Error Load(const toolkit::Value& doc) = 0;
};

// Decodes a stored document into a record of the given field table.
toolkit::Error LoadStored(const toolkit::Value& doc, const toolkit::RecordType& type, void* rec);

// How the "where" option of Find is read.
enum class WhereForm {
  OneFilter,    // a Filter
  FilterList,   // a list of Filters, joined with And
};

// The context's state as the operations need it.
struct ContextRef {
  holdra::IConnection* conn = nullptr;
  bool pooling = false;
};

toolkit::Outcome<holdra::ICursor::Ptr> Find(ContextRef c, ModelCore& model,
                                             const toolkit::M& options, WhereForm where);
toolkit::Error Get(ContextRef c, ModelCore& model, const toolkit::M& options);
toolkit::Error GetById(ContextRef c, ModelCore& model, const toolkit::Value& id);
toolkit::Error Insert(ContextRef c, ModelCore& model);
toolkit::Outcome<std::int64_t> InsertOut(ContextRef c, ModelCore& model);
toolkit::Error InsertBulk(ContextRef c, const std::vector<ModelCore*>& models);
toolkit::Error Save(ContextRef c, ModelCore& model);
toolkit::Error Delete(ContextRef c, ModelCore& model);
toolkit::Error DeleteMany(ContextRef c, ModelCore& model, const holdra::Filter* condition);

}  // namespace orm::detail

// Declares the mapper's per-record operations of a model record from its
// field table. Put it in the class body after NORVEX_RECORD:
//
//   struct UserModel : orm::ModelBase {
//     std::string Id;
//     std::string Name;
//     NORVEX_RECORD(UserModel, "models.UserModel", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Name))
//     NORVEX_MODEL(UserModel)
//     std::string TableName() override { return "users"; }
//   };
#define NORVEX_MODEL(Type)                                                            \
  ::toolkit::Value Data() const override {                                            \
    return ::toolkit::Value(static_cast<const Type&>(*this));                         \
  }                                                                                   \
  ::toolkit::Error Load(const ::toolkit::Value& doc) override {                       \
    return ::orm::detail::LoadStored(doc, Type::RecordTypeInfo(), static_cast<Type*>(this)); \
  }
