/*
 * Forwards the DataContext calls to the shared operations in orm::detail, passing the connection
 * and the pooling flag through Ref(). Find is fixed to the one-filter form of the where option.
 * ModelBase keeps a pointer to the record it belongs to: SetM sets it and RecordID reads the
 * identifier through it, so NewModel must come before Save for records that rely on the inherited
 * RecordID and PrepareID.
 */
#include "orm/orm.h"

#include "toolkit/bytes.h"

namespace orm {

ModelBase::ModelBase(const ModelBase& o) : IModel(o) {
  // If o points to itself, the copy points to itself; another pointer, or null, is taken over as
  // it is. Keeping the old address would make the copy report the original's identifier.
  model_ = o.model_ == static_cast<const IModel*>(&o) ? static_cast<IModel*>(this) : o.model_;
}

ModelBase& ModelBase::operator=(const ModelBase& o) {
  if (this != &o) {
    model_ = o.model_ == static_cast<const IModel*>(&o) ? static_cast<IModel*>(this) : o.model_;
  }
  return *this;
}

toolkit::Value ModelBase::RecordID() {
  if (!model_) return {};
  return toolkit::Id(model_->Data());
}

IModel* ModelBase::SetM(IModel* model) {
  model_ = model;
  return model;
}

toolkit::Outcome<holdra::ICursor::Ptr> DataContext::Find(IModel& model, const toolkit::M& options) {
  return detail::Find(Ref(), model, options, detail::WhereForm::OneFilter);
}

toolkit::Error DataContext::Get(IModel& model, const toolkit::M& options) {
  return detail::Get(Ref(), model, options);
}

toolkit::Error DataContext::GetById(IModel& model, const toolkit::Value& id) {
  return detail::GetById(Ref(), model, id);
}

toolkit::Error DataContext::Insert(IModel& model) { return detail::Insert(Ref(), model); }

toolkit::Outcome<std::int64_t> DataContext::InsertOut(IModel& model) {
  return detail::InsertOut(Ref(), model);
}

toolkit::Error DataContext::InsertBulk(const std::vector<IModel*>& models) {
  // A vector of IModel pointers is not a vector of ModelCore pointers, so the elements are
  // converted one by one.
  return detail::InsertBulk(Ref(), std::vector<detail::ModelCore*>(models.begin(), models.end()));
}

toolkit::Error DataContext::Save(IModel& model) { return detail::Save(Ref(), model); }

toolkit::Error DataContext::Delete(IModel& model) { return detail::Delete(Ref(), model); }

toolkit::Error DataContext::DeleteMany(IModel& model, const holdra::Filter* condition) {
  return detail::DeleteMany(Ref(), model, condition);
}

void DataContext::Close() {
  if (Connection) Connection->Close();
}

IModel* DataContext::NewModel(IModel& model) { return model.SetM(&model); }

DataContext& DataContext::SetPooling(bool pooling) {
  pooling_ = pooling;
  return *this;
}

}  // namespace orm
