// Filter builders: turn a list of filters into one driver condition.
//
// Drivers derive from FilterBuilder and override BuildFilter (one filter to
// one condition) and CombineFilters (conditions to one); Build calls both
// through the self reference, so the driver's versions take effect. A
// builder's list belongs to one build at a time: use a builder per build
// when queries run concurrently.
#pragma once

#include <concepts>
#include <memory>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {

class IFilterBuilder {
 public:
  using Ptr = std::shared_ptr<IFilterBuilder>;
  virtual ~IFilterBuilder() = default;

  // Appends the filters, keeping their order.
  virtual void AddFilter(std::vector<Filter> fs) = 0;
  // The driver's combined condition for the listed filters.
  virtual toolkit::Outcome<toolkit::Value> Build() = 0;
  // The driver's condition for one filter.
  virtual toolkit::Outcome<toolkit::Value> BuildFilter(const Filter& f) = 0;
  // One condition from several, in the order of their filters.
  virtual toolkit::Outcome<toolkit::Value> CombineFilters(const toolkit::List& mfs) = 0;
  virtual Ptr SetThis(Ptr i) = 0;

  // Argument-list form: AddFilter(f1, f2).
  template <class... F>
    requires(sizeof...(F) > 0 && (std::same_as<F, Filter> && ...))
  void AddFilter(const F&... fs) {
    AddFilter(std::vector<Filter>{fs...});
  }
};

// The base builder. BuildFilter and CombineFilters fail with
// "[norvex.holdra.FilterBuilder.<operation>] Method is not yet implemented".
class FilterBuilder : public IFilterBuilder {
 public:
  FilterBuilder() = default;

  using IFilterBuilder::AddFilter;

  void AddFilter(std::vector<Filter> fs) override;
  // BuildFilter for each listed filter in order, then CombineFilters of the
  // results. The first failing filter fails the build with
  // "[norvex.holdra.FilterBuilder.Build] &{<Field> <Op> <Value>} - <error text>".
  // The list is emptied by every build, successful or not.
  toolkit::Outcome<toolkit::Value> Build() override;
  toolkit::Outcome<toolkit::Value> BuildFilter(const Filter& f) override;
  toolkit::Outcome<toolkit::Value> CombineFilters(const toolkit::List& mfs) override;
  // Stores i as the self reference and returns it.
  Ptr SetThis(Ptr i) override;

  // Filters waiting to be built.
  std::vector<Filter> Filters;

 private:
  std::weak_ptr<IFilterBuilder> thisFb_;
};

// Sets i as its own self reference and returns it.
IFilterBuilder::Ptr NewFilterBuilder(IFilterBuilder::Ptr i);

// The translations (fb.BuildFilter) of the sub-filters of an "$and"/"$or"
// filter, in order; items that are no filter or do not translate are left out.
toolkit::List BuildSubFilters(IFilterBuilder& fb, const toolkit::List& subs);

// The CombineFilters of the drivers that build query documents: none gives
// an empty map (every record), one itself, more {"$and": [...]} in order.
toolkit::Value CombineWithAnd(const toolkit::List& mfs);

}  // namespace holdra
