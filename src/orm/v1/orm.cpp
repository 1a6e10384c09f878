/*
 * Gives orm::v1 its own IModel, ModelBase and DataContext on top of the operations in orm::detail
 * that orm::DataContext uses as well. Calls pass straight through with the state from Ref(), and
 * errors carry the same "norvex.orm.DataContext" prefix. Find asks for the list form of the where
 * option, whose filters are joined with And; Get still takes a single filter.
 */
#include "orm/v1/orm.h"

#include "toolkit/bytes.h"

namespace orm::v1 {

ModelBase::ModelBase(const ModelBase& o) : IModel(o) {
  model_ = o.model_ == static_cast<const IModel*>(&o) ? static_cast<IModel*>(this) : o.model_;
}

ModelBase& ModelBase::operator=(const ModelBase& o) {
  if (this != &o) {
    // Follows the copy constructor's rule: when o is its own record, this one becomes its own too,
    // so a later Save writes under the identifier it holds itself.
    model_ = o.model_ == static_cast<const IModel*>(&o) ? static_cast<IModel*>(this) : o.model_;
  }
  return *this;
}

toolkit::Value ModelBase::RecordID() {
  // Nil makes Save turn to PrepareID; a record that inherits both methods and was not given to
  // SetM therefore ends in "No ID".
  if (!model_) return {};
  return toolkit::Id(model_->Data());
}

IModel* ModelBase::SetM(IModel* model) {
  model_ = model;
  return model;
}

toolkit::Outcome<holdra::ICursor::Ptr> DataContext::Find(IModel& model, const toolkit::M& options) {
  return ::orm::detail::Find(Ref(), model, options, ::orm::detail::WhereForm::FilterList);
}

toolkit::Error DataContext::Get(IModel& model, const toolkit::M& options) {
  return ::orm::detail::Get(Ref(), model, options);
}

toolkit::Error DataContext::GetById(IModel& model, const toolkit::Value& id) {
  return ::orm::detail::GetById(Ref(), model, id);
}

toolkit::Error DataContext::Insert(IModel& model) { return ::orm::detail::Insert(Ref(), model); }

toolkit::Outcome<std::int64_t> DataContext::InsertOut(IModel& model) {
  return ::orm::detail::InsertOut(Ref(), model);
}

toolkit::Error DataContext::InsertBulk(const std::vector<IModel*>& models) {
  return ::orm::detail::InsertBulk(Ref(), std::vector<::orm::detail::ModelCore*>(models.begin(), models.end()));
}

toolkit::Error DataContext::Save(IModel& model) { return ::orm::detail::Save(Ref(), model); }

toolkit::Error DataContext::Delete(IModel& model) { return ::orm::detail::Delete(Ref(), model); }

toolkit::Error DataContext::DeleteMany(IModel& model, const holdra::Filter* condition) {
  return ::orm::detail::DeleteMany(Ref(), model, condition);
}

void DataContext::Close() {
  if (Connection) Connection->Close();
}

IModel* DataContext::NewModel(IModel& model) { return model.SetM(&model); }

DataContext& DataContext::SetPooling(bool pooling) {
  pooling_ = pooling;
  return *this;
}

}  // namespace orm::v1
