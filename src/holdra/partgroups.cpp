/*
 * Sorts the parts of a query by PartType so that they can be asked for by type. Load sends them as
 * record values through a Herdle grouping and turns each item back into a QueryPart; the other
 * methods only read the resulting map.
 */
#include "holdra/partgroups.h"

#include <utility>

#include "herdle/herdle.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"

namespace holdra {

using toolkit::List;
using toolkit::Value;

toolkit::Error PartGroups::Load(const std::vector<QueryPart>& parts) {
  List list = PartsList(parts);
  herdle::Herdle h = herdle::From(Value(list));
  h.Group(
       [](const Value& v) {
         QueryPart p;
         (void)toolkit::FromValue(v, p);
         return Value(p.PartType);
       },
       herdle::Self)
      .Exec();
  // Checked before Result is read; on this path the groups are unchanged.
  if (h.Error) return h.Error;
  for (const herdle::KV& kv : h.Result->Groups()) {
    // An existing group is extended, so a second Load adds to the first.
    std::vector<QueryPart>& into = groups_[toolkit::ToString(kv.Key)];
    for (const Value& item : kv.Values().items()) {
      QueryPart p;
      if (!toolkit::FromValue(item, p)) into.push_back(std::move(p));
    }
  }
  return {};
}

const QueryPart* PartGroups::First(std::string_view type) const {
  auto it = groups_.find(type);
  return it == groups_.end() || it->second.empty() ? nullptr : &it->second.front();
}

const std::vector<QueryPart>& PartGroups::All(std::string_view type) const {
  // One shared empty vector lets All return a reference for an unknown type too.
  static const std::vector<QueryPart> none;
  auto it = groups_.find(type);
  return it == groups_.end() ? none : it->second;
}

std::vector<std::string> PartGroups::Names(std::string_view type) const {
  std::vector<std::string> out;
  for (const QueryPart& p : All(type)) {
    if (const List* l = p.Value.AsList()) {
      for (const Value& v : l->items()) out.push_back(toolkit::ToString(v));
    } else if (!p.Value.IsNil()) {
      out.push_back(toolkit::ToString(p.Value));
    }
  }
  return out;
}

}  // namespace holdra
