/*
 * Queues commands over one list and runs them in order. The fluent methods wrap their arguments in
 * a Command and push it; Herdle::Exec then calls Command::Exec for each, which branches on the
 * type text, reads items through SliceBase and writes to the shared HerdleResult. Commands that
 * build a list for the next one also put it in data_ and set owned_, which later makes a sort
 * fail. "where" is different: it fills the result but leaves data_ alone. The first failing
 * command ends the run.
 */
#include "herdle/herdle.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/list.h"

namespace herdle {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char kNotPointerSetData[] = "herdle.SliceBase.SetData: data is not pointer of slice";
const char kNotPointerSorter[] = "herdle.NewSorter: data is not pointer of slice";

toolkit::Error Fail(std::string text) { return toolkit::Error::New(std::move(text)); }

// The caller's list: a value holding a made list.
bool IsListRef(const Value& v) {
  // List() is a list that was never made and is refused; an empty List::Make() passes.
  const List* l = v.AsList();
  return l && !l->IsNil();
}

FnHerdle OrSelf(FnHerdle fn) { return fn ? std::move(fn) : FnHerdle(&Self); }

// The kind test comes first, so the integer 2 never joins with 2.0 or with a text.
bool DefaultMatch(const Value& l, const Value& r) {
  return l.kind() == r.kind() && toolkit::SameValue(l, r);
}

Value DefaultSelect(const Value& l, const Value& r) { return Value(M{{"data1", l}, {"data2", r}}); }

// Grouping relies on this hash and ValueEq agreeing: two values that SameValue calls equal must
// hash alike, or one key would end up in two groups.
struct ValueHash {
  std::size_t operator()(const Value& v) const { return toolkit::HashValue(v); }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return toolkit::SameValue(a, b); }
};

// Empties the queue on every way out of Exec, exceptions included.
struct QueueReset {
  // A reference to the pipeline's own queue, not to the copy that Exec walks over.
  std::vector<std::shared_ptr<Command>>& q;
  ~QueueReset() { q.clear(); }
};

}  // namespace

Value Self(const Value& v) { return v; }

// ---- KV ----

std::optional<KV> KV::From(const toolkit::Value& v) {
  const toolkit::RecordRef* r = v.AsRecord();
  // The type is matched by the address of its type info, so another record with two fields is
  // refused; the size test guards the two reads below.
  if (!r || !*r || (*r)->type != &KV::RecordTypeInfo() || (*r)->values.size() != 2) {
    return std::nullopt;
  }
  KV kv;
  kv.Key = (*r)->values[0];
  kv.Value = (*r)->values[1];
  return kv;
}

List KV::Values() const {
  const List* l = Value.AsList();
  return l ? *l : List::Make();
}

std::vector<KV> HerdleResult::Groups() const {
  std::vector<KV> out;
  const List* l = data_.AsList();
  if (!l) return out;
  for (std::size_t i = 0; i < l->size(); ++i) {
    if (auto kv = KV::From(l->at(i))) out.push_back(std::move(*kv));
  }
  return out;
}

// ---- SliceBase ----

toolkit::Error SliceBase::SetData(const Value& data) {
  // Tested before any member changes, so a refused value leaves both data_ and owned_ as they
  // were.
  if (!IsListRef(data)) return Fail(kNotPointerSetData);
  data_ = data;
  // Data handed in counts as the caller's again, so a pipeline that held a made list can sort once
  // more.
  owned_ = false;
  return {};
}

Value SliceBase::Item(std::int64_t i) const { return toolkit::SliceItem(data_, i); }

std::int64_t SliceBase::Len() const { return toolkit::SliceLen(data_); }

toolkit::Error SliceBase::Set(std::int64_t i, const Value& v) {
  if (toolkit::Error e = toolkit::SliceSetItem(data_, i, v)) {
    return Fail(toolkit::Sprintf("SliceBase.Set: [%d] %s", i, e.Text()));
  }
  return {};
}

// ---- Sorter ----

toolkit::Outcome<Sorter> NewSorter(const Value& data, FnHerdle fn) {
  toolkit::Outcome<Sorter> out;
  if (!IsListRef(data)) {
    out.err = Fail(kNotPointerSorter);
    return out;
  }
  // IsListRef has already passed, and SetData makes the same test, so its result needs no look
  // here.
  out.value.SetData(data);
  out.value.FnSort = OrSelf(std::move(fn));
  return out;
}

bool Sorter::Less(std::int64_t i, std::int64_t j) const {
  // FnSort is a public field and may be empty, hence the fallback on each call.
  FnHerdle key = OrSelf(FnSort);
  Value a = key(Item(i));
  Value b = key(Item(j));
  return toolkit::Compare(a, b, Direction == "asc" ? "$lt" : "$gt");
}

void Sorter::Swap(std::int64_t i, std::int64_t j) {
  // Both items are read before either is written; otherwise the second write would put back the
  // value just stored.
  Value a = Item(i);
  Value b = Item(j);
  (void)Set(i, b);
  (void)Set(j, a);
}

const Value& Sorter::Sort(const SortDirection& direction) {
  Direction = direction;
  List* list = data_.AsList();
  if (!list || list->IsNil()) return data_;
  // Each item's key is taken once, before anything moves: a key function that
  // throws leaves the list as it was. The comparison of mixed kinds is not a
  // strict weak order, so the items are ordered through a permutation with a
  // bounds-checked merge sort and only then written back.
  FnHerdle key = OrSelf(FnSort);
  const std::size_t n = list->size();
  std::vector<Value> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(key(Item(std::int64_t(i))));
  const char* op = Direction == "asc" ? "$lt" : "$gt";
  std::vector<std::size_t> perm(n);
  std::iota(perm.begin(), perm.end(), std::size_t(0));
  // With keys 3, 1, 2 and "asc", perm ends as 1, 2, 0: the item at position 1 comes first.
  std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
    return toolkit::Compare(keys[a], keys[b], op);
  });
  std::vector<Value> sorted;
  sorted.reserve(n);
  // Read with at, not Item: Item widens integers to 64 bits, and the caller's items must keep
  // their kind.
  for (std::size_t i : perm) sorted.push_back(list->at(i));
  // Writing into the existing list, not a new one, is what lets the caller see the order.
  for (std::size_t i = 0; i < n; ++i) list->Set(i, std::move(sorted[i]));
  return data_;
}

// ---- commands ----

std::shared_ptr<Command> newCommand(const herdle::CommandType& type, std::vector<FnHerdle> fns) {
  auto c = std::make_shared<Command>();
  c->CommandType = type;
  c->Parms = M::Make();
  c->Fns = std::move(fns);
  return c;
}

toolkit::Error Command::Exec(Herdle& h) const {
  // An empty list is not nil and passes, so the commands below must cope with n == 0.
  if (h.data_.IsNil()) return Fail("Exec: Data is empty");
  HerdleResult& res = *h.Result;
  // Counted once: the loops below do not visit items that a caller's function appends meanwhile.
  const std::int64_t n = h.Len();
  // A Command built directly may carry too few functions; Self fills each gap.
  auto fn = [&](std::size_t k) { return OrSelf(k < Fns.size() ? Fns[k] : FnHerdle()); };

  if (CommandType == "sum" || CommandType == "avg") {
    FnHerdle value = fn(0);
    double total = 0;
    // One value that is no number ends the loop and makes the result 0, not a partial total: 1,
    // "x", 3 gives 0.
    bool numbers = true;
    for (std::int64_t i = 0; i < n && numbers; ++i) {
      Value v = value(h.Item(i));
      if (!toolkit::IsNumber(v)) {
        numbers = false;
      } else {
        // Each value is rounded to four decimals before it is added: 1.23456 and 1 give 1.2346 + 1
        // = 2.2346.
        total += toolkit::ToFloat64(v, 4, toolkit::RoundAuto);
      }
    }
    if (CommandType == "sum") {
      res.Sum = numbers ? total : 0;
    } else {
      // The n > 0 test keeps an empty list from dividing by zero; its average is 0.
      res.Avg = numbers && n > 0 ? total / double(n) : 0;
    }
    return {};
  }

  if (CommandType == "min" || CommandType == "max") {
    FnHerdle value = fn(0);
    // Stays nil for an empty list and is stored all the same, replacing the outcome of an earlier
    // run.
    Value cur;
    if (n > 0) {
      // Replace only on a strict difference, so the earliest of equal values wins.
      const char* op = CommandType == "min" ? "$gt" : "$lt";
      cur = value(h.Item(0));
      for (std::int64_t i = 1; i < n; ++i) {
        Value v = value(h.Item(i));
        // Minimum of 3, 1, 1.0: 3 > 1 replaces, 1 > 1.0 does not, so the integer 1 stays.
        if (toolkit::Compare(cur, v, op)) cur = std::move(v);
      }
    }
    (CommandType == "min" ? res.Min : res.Max) = cur;
    return {};
  }

  if (CommandType == "where") {
    FnHerdle cond = fn(0);
    // Filled apart from the result, so a condition that fails or throws midway leaves the old
    // result in place.
    List out = List::Make();
    const List* src = h.data_.AsList();
    for (std::int64_t i = 0; i < n; ++i) {
      Value c = cond(h.Item(i));
      const bool* b = c.AsBool();
      // Nothing is converted to bool: a condition that gives the number 1 fails the command.
      if (!b) {
        return Fail("herdle.where: condition gives " +
                    (c.IsNil() ? std::string("<nil>") : toolkit::TypeName(c)) + ", not bool");
      }
      // The item itself goes into the new list, kind unchanged.
      if (*b) out.push_back(src ? src->at(std::size_t(i)) : h.Item(i));
    }
    // h.data_ still holds the source, so a "sort" after this one orders the full list, not the
    // filtered one.
    res.data_ = Value(out);
    return {};
  }

  if (CommandType == "apply") {
    FnHerdle map = fn(0);
    List out = List::Make();
    for (std::int64_t i = 0; i < n; ++i) out.push_back(map(h.Item(i)));
    res.data_ = Value(out);
    // Set only after the loop, so a function that throws leaves the pipeline on its previous list.
    h.data_ = res.data_;
    h.owned_ = true;
    return {};
  }

  if (CommandType == "group") {
    FnHerdle key = fn(0);
    FnHerdle value = fn(1);
    // Maps a key to its position in groups; the map alone would not keep the order of first
    // appearance.
    std::unordered_map<Value, std::size_t, ValueHash, ValueEq> index;
    std::vector<std::pair<Value, List>> groups;  // in order of first appearance
    for (std::int64_t i = 0; i < n; ++i) {
      Value item = h.Item(i);
      Value k = key(item);
      Value v = value(item);
      // groups.size() is the position a new group will take and is ignored for a known key: keys
      // 1, 0, 1 use positions 0, 1, 0.
      auto [it, added] = index.try_emplace(k, groups.size());
      if (added) groups.emplace_back(k, List::Make());
      groups[it->second].second.push_back(std::move(v));
    }
    List out = List::Make();
    for (auto& [k, vals] : groups) {
      KV kv;
      kv.Key = k;
      kv.Value = Value(vals);
      out.push_back(Value(kv));
    }
    res.data_ = Value(out);
    h.data_ = res.data_;
    h.owned_ = true;
    return {};
  }

  if (CommandType == "sort") {
    // A list the pipeline made is no longer the caller's list.
    if (h.owned_) return Fail(kNotPointerSorter);
    toolkit::Outcome<Sorter> s = NewSorter(h.data_, fn(0));
    if (s.err) return s.err;
    SortDirection dir = Parms.GetString("direction");
    // Needed because Sorter::Sort would take an empty direction as descending.
    if (dir.empty()) dir = "asc";
    res.data_ = s.value.Sort(dir);
    h.data_ = res.data_;
    return {};
  }

  if (CommandType == "join") {
    const Value* right = Parms.Find("joindata");
    if (!right || right->IsNil()) return Fail("herdle.join: Right side join data is nil");
    // Inside Command the fields FnJoinKey and FnJoinSelect hide the types of the same names, so
    // the types need herdle:: in front.
    herdle::FnJoinKey match = FnJoinKey ? FnJoinKey : herdle::FnJoinKey(&DefaultMatch);
    herdle::FnJoinSelect output =
        FnJoinSelect ? FnJoinSelect : herdle::FnJoinSelect(&DefaultSelect);
    // A right side that is no list has length 0 and ends as "No match"; only nil gets its own
    // message.
    const std::int64_t rn = toolkit::SliceLen(*right);
    List out = List::Make();
    for (std::int64_t i = 0; i < n; ++i) {
      Value l = h.Item(i);
      // Tries every pair, n * rn calls of match, and orders the rows by left item, then by right
      // item.
      for (std::int64_t j = 0; j < rn; ++j) {
        Value r = toolkit::SliceItem(*right, j);
        if (match(l, r)) out.push_back(output(l, r));
      }
    }
    // Returns before the writes below, so both the result and the pipeline keep their earlier
    // lists.
    if (out.empty()) return Fail("herdle.join: No match");
    res.data_ = Value(out);
    h.data_ = res.data_;
    h.owned_ = true;
    return {};
  }

  return Fail(CommandType + ": not yet applicable");
}

// ---- Herdle ----

Herdle From(const Value& data) {
  Herdle h;
  // The failure travels in h.Error while data_ stays nil, so a later Exec with commands fails as
  // well.
  if (toolkit::Error e = h.SetData(data)) h.Error = Fail("From: " + e.Text());
  return h;
}

Herdle& Herdle::queue(std::shared_ptr<Command> c) {
  commands_.push_back(std::move(c));
  return *this;
}

Herdle& Herdle::Where(FnHerdle fn) { return queue(newCommand("where", {OrSelf(std::move(fn))})); }
Herdle& Herdle::Apply(FnHerdle fn) { return queue(newCommand("apply", {OrSelf(std::move(fn))})); }
Herdle& Herdle::Sum(FnHerdle fn) { return queue(newCommand("sum", {OrSelf(std::move(fn))})); }
Herdle& Herdle::Avg(FnHerdle fn) { return queue(newCommand("avg", {OrSelf(std::move(fn))})); }
Herdle& Herdle::Min(FnHerdle fn) { return queue(newCommand("min", {OrSelf(std::move(fn))})); }
Herdle& Herdle::Max(FnHerdle fn) { return queue(newCommand("max", {OrSelf(std::move(fn))})); }

Herdle& Herdle::Group(FnHerdle key, FnHerdle value) {
  return queue(newCommand("group", {OrSelf(std::move(key)), OrSelf(std::move(value))}));
}

Herdle& Herdle::Sort(const SortDirection& direction, FnHerdle fn) {
  auto c = newCommand("sort", {OrSelf(std::move(fn))});
  c->Parms.Set("direction", Value(direction));
  return queue(std::move(c));
}

Herdle& Herdle::Join(const Value& data, herdle::FnJoinKey match, herdle::FnJoinSelect output) {
  auto c = newCommand("join", {});
  c->Parms.Set("joindata", data);
  // Absent join functions stay empty here; Command::Exec puts the defaults in.
  c->FnJoinKey = std::move(match);
  c->FnJoinSelect = std::move(output);
  return queue(std::move(c));
}

Herdle& Herdle::JoinDos(const Value&, FnHerdle, FnHerdle, FnHerdle) { return *this; }

Herdle& Herdle::Exec() {
  QueueReset reset{commands_};
  if (commands_.empty()) {
    Error = Fail("Exec: no command");
    return *this;
  }
  // Run over a copy: a caller's function may queue onto this pipeline.
  const std::vector<std::shared_ptr<Command>> queued = commands_;
  // Commands queued by a caller's function during this loop are not run, and the reset drops them.
  for (const auto& c : queued) {
    if (toolkit::Error e = c->Exec(*this)) {
      // Written on failure only: a run that succeeds does not clear an older error.
      Error = e;
      return *this;
    }
  }
  return *this;
}

}  // namespace herdle
