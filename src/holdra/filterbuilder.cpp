/*
 * Turns collected filters into one driver condition. AddFilter gathers them, and Build translates
 * each with BuildFilter, then hands the results to CombineFilters. Both steps go through the self
 * reference set by SetThis or NewFilterBuilder. CombineWithAnd and BuildSubFilters stand outside
 * the class, for builders to call from their own versions of those steps.
 */
#include "holdra/filterbuilder.h"

#include <string>
#include <utility>

#include "errorlib/errorlib.h"
#include "toolkit/fmt.h"

namespace holdra {

namespace {

toolkit::Error FilterBuilderNotImplemented(std::string_view operation) {
  return errorlib::Error("norvex.holdra", "FilterBuilder", operation, "Method is not yet implemented");
}

// A filter as its reference prints: &{Field Op Value}.
std::string FilterText(const Filter& f) {
  return "&{" + f.Field + " " + f.Op + " " + toolkit::FormatV(f.Value) + "}";
}

}  // namespace

void FilterBuilder::AddFilter(std::vector<Filter> fs) {
  Filters.insert(Filters.end(), std::make_move_iterator(fs.begin()), std::make_move_iterator(fs.end()));
}

toolkit::Outcome<toolkit::Value> FilterBuilder::Build() {
  // The list belongs to this build only: take it, leaving the builder empty
  // whatever the outcome.
  std::vector<Filter> filters = std::move(Filters);
  Filters.clear();

  // owner stays in scope until CombineFilters returns, which keeps the referenced builder alive
  // while its methods run. Without a live self reference the calls go to this, where virtual
  // dispatch still reaches a derived class's overrides.
  std::shared_ptr<IFilterBuilder> owner = thisFb_.lock();
  IFilterBuilder* self = owner ? owner.get() : this;

  toolkit::List built = toolkit::List::Make();
  for (const Filter& f : filters) {
    toolkit::Outcome<toolkit::Value> r = self->BuildFilter(f);
    if (r.err) {
      return {toolkit::Value(), errorlib::Error("norvex.holdra", "FilterBuilder", "Build",
                                                FilterText(f) + " - " + r.err.Text())};
    }
    built.push_back(std::move(r.value));
  }
  return self->CombineFilters(built);
}

toolkit::Outcome<toolkit::Value> FilterBuilder::BuildFilter(const Filter&) {
  return {toolkit::Value(), FilterBuilderNotImplemented("BuildFilter")};
}

toolkit::Outcome<toolkit::Value> FilterBuilder::CombineFilters(const toolkit::List&) {
  return {toolkit::Value(), FilterBuilderNotImplemented("CombineFilters")};
}

IFilterBuilder::Ptr FilterBuilder::SetThis(Ptr i) {
  // Held weakly, because a shared pointer from the builder to itself would keep it alive for good.
  thisFb_ = i;
  return i;
}

IFilterBuilder::Ptr NewFilterBuilder(IFilterBuilder::Ptr i) {
  // A null pointer is passed back without a call on it.
  if (i) i->SetThis(i);
  return i;
}

toolkit::Value CombineWithAnd(const toolkit::List& mfs) {
  if (mfs.empty()) return toolkit::Value(toolkit::M::Make());
  if (mfs.size() == 1) return mfs.at(0);
  toolkit::List all = toolkit::List::Make();
  for (const toolkit::Value& c : mfs.items()) all.push_back(c);
  return toolkit::Value(toolkit::M{{"$and", toolkit::Value(all)}});
}

toolkit::List BuildSubFilters(IFilterBuilder& fb, const toolkit::List& subs) {
  toolkit::List built = toolkit::List::Make();
  for (const toolkit::Value& item : subs.items()) {
    Filter sub;
    if (!FilterFromValue(item, sub)) continue;
    toolkit::Outcome<toolkit::Value> r = fb.BuildFilter(sub);
    if (!r.err) built.push_back(std::move(r.value));
  }
  return built;
}

}  // namespace holdra
