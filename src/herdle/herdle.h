// Herdle: a small in-memory pipeline over a list of untyped values.
//
//   toolkit::List parts = ...;                      // the caller's list
//   herdle::Herdle h = herdle::From(parts);
//   h.Group(partType, nullptr).Exec();
//   if (!h.Error) for (const herdle::KV& kv : h.Result->Groups()) ...
//
// Commands are queued first and run by Exec, in the order queued, each on the
// list that the commands before it left. The pipeline holds the caller's list
// handle, so "sort" rearranges the caller's own list; "apply", "group" and
// "join" replace the pipeline's data with a new list that the pipeline owns,
// and such a list cannot be sorted.
//
// Functions given by the caller may throw; the exception reaches the caller of
// Exec, and the queue is emptied all the same. Nothing else throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace herdle {

using FnHerdle = std::function<toolkit::Value(const toolkit::Value&)>;
using FnJoinKey = std::function<bool(const toolkit::Value&, const toolkit::Value&)>;
using FnJoinSelect = std::function<toolkit::Value(const toolkit::Value&, const toolkit::Value&)>;
// "sum", "avg", "min", "max", "where", "apply", "group", "sort" or "join".
using CommandType = std::string;
// "asc" sorts ascending; any other text descending.
using SortDirection = std::string;

// Returns its argument unchanged; stands in for every absent FnHerdle.
toolkit::Value Self(const toolkit::Value& v);

// One group of a "group" command: the shared key and the list of the value
// function's results for the group's items, in source order.
struct KV {
  toolkit::Value Key;
  toolkit::Value Value;

  NORVEX_RECORD(KV, "herdle.KV", NV_FIELD(Key), NV_FIELD(Value))

  // Reads a group back from its record value; nothing when v is no KV.
  static std::optional<KV> From(const toolkit::Value& v);
  // The group's values (an empty list when Value holds no list).
  toolkit::List Values() const;
};

// The outcomes of the commands; shared by a pipeline and its clones.
class HerdleResult {
 public:
  toolkit::Value Min;  // nil until a "min" runs
  toolkit::Value Max;
  double Avg = 0;
  double Sum = 0;

  // The list made by the last "where", "apply", "group", "sort" or "join".
  const toolkit::Value& Data() const { return data_; }
  // Data read as the groups of a "group" command (entries that are no KV are
  // skipped).
  std::vector<KV> Groups() const;

 private:
  friend struct Command;
  toolkit::Value data_;
};

// The list holder that Herdle and Sorter build on.
class SliceBase {
 public:
  // Takes data when it holds a made list (the caller's list handle), else fails
  // "herdle.SliceBase.SetData: data is not pointer of slice" and keeps the old data.
  toolkit::Error SetData(const toolkit::Value& data);
  // The list worked on; nil when there is none.
  const toolkit::Value& GetData() const { return data_; }
  // Item i (integers normalised to 64 bits); nil past the end or without a list.
  toolkit::Value Item(std::int64_t i) const;
  // Number of items; 0 without a list.
  std::int64_t Len() const;
  // Writes v at position i, or appends it when i is at or past the end.
  // Failure: "SliceBase.Set: [i] cause".
  toolkit::Error Set(std::int64_t i, const toolkit::Value& v);

 protected:
  toolkit::Value data_;
  // The list was made by a command rather than handed in by the caller.
  bool owned_ = false;
};

// A sortable view of the caller's list.
class Sorter : public SliceBase {
 public:
  FnHerdle FnSort;
  SortDirection Direction;

  // Key of item i compared with the key of item j: "$lt" when Direction is
  // exactly "asc", else "$gt".
  bool Less(std::int64_t i, std::int64_t j) const;
  // Exchanges items i and j through Set; failures are ignored.
  void Swap(std::int64_t i, std::int64_t j);
  // Sets Direction, sorts the list in place and gives it back. The order of
  // items whose keys compare neither less nor greater is not defined.
  const toolkit::Value& Sort(const SortDirection& direction);
};

// data must hold a made list, else "herdle.NewSorter: data is not pointer of
// slice"; an absent key function becomes Self.
toolkit::Outcome<Sorter> NewSorter(const toolkit::Value& data, FnHerdle fn);

class Herdle;

// One queued command.
struct Command {
  herdle::CommandType CommandType;
  // "direction" for "sort", "joindata" for "join"; empty otherwise.
  toolkit::M Parms;
  // One function for "sum", "avg", "min", "max", "where", "apply" and "sort";
  // key then value function for "group"; none for "join".
  std::vector<FnHerdle> Fns;
  herdle::FnJoinKey FnJoinKey;
  herdle::FnJoinSelect FnJoinSelect;

  // Runs this one command on the pipeline.
  toolkit::Error Exec(Herdle& h) const;
};

// A command of that type with those functions and an empty Parms map.
std::shared_ptr<Command> newCommand(const herdle::CommandType& type, std::vector<FnHerdle> fns);

// The pipeline.
class Herdle : public SliceBase {
 public:
  Herdle() : Result(std::make_shared<HerdleResult>()) {}

  // The failure of From, or the first failure of the last Exec.
  toolkit::Error Error;
  std::shared_ptr<HerdleResult> Result;

  Herdle& Where(FnHerdle fn);
  Herdle& Apply(FnHerdle fn);
  Herdle& Sum(FnHerdle fn);
  Herdle& Avg(FnHerdle fn);
  Herdle& Min(FnHerdle fn);
  Herdle& Max(FnHerdle fn);
  Herdle& Group(FnHerdle key, FnHerdle value);
  Herdle& Sort(const SortDirection& direction, FnHerdle fn);
  Herdle& Join(const toolkit::Value& data, herdle::FnJoinKey match, herdle::FnJoinSelect output);
  // Queues nothing.
  Herdle& JoinDos(const toolkit::Value& data, FnHerdle a, FnHerdle b, FnHerdle c);

  // Runs the queue; the queue is empty afterwards, whatever happened.
  Herdle& Exec();
  // Same data, same Error, the same (shared) Result and a copy of the queue.
  Herdle Clone() const { return *this; }

 private:
  friend struct Command;
  Herdle& queue(std::shared_ptr<Command> c);
  std::vector<std::shared_ptr<Command>> commands_;
};

// A new pipeline over the caller's list. Any other value leaves it without
// data and sets Error to "From: " + the cause.
Herdle From(const toolkit::Value& data);

}  // namespace herdle
