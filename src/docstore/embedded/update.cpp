/*
 * Turns an update document into a flat list of operations and applies them to a decoded document.
 * ParseUpdate makes the checks that need only the update itself: operator names, path segments,
 * numeric $inc arguments and clashing paths. ApplyUpdate then runs ApplyOne for each operation,
 * which walks the dotted path to the container of the last segment and changes the value there.
 * Refusals that depend on stored data come from this second step, which relies on the first and
 * does not recheck segments or $inc arguments.
 */
#include "docstore/embedded/update.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "toolkit/bytes.h"

namespace docstore::embedded {

namespace {

// Keeps empty segments, so "a..b" gives "a", "", "b" and ParseUpdate can refuse them. The result
// has at least one element even for an empty path, which makes segs.back() in ApplyOne valid.
std::vector<std::string> UpdateSplit(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

bool Index(const std::string& seg, std::size_t& idx) {
  // Nine digits give at most 999999999, which fits idx, so the from_chars result needs no check.
  // Longer numbers count as non-indexes.
  if (seg.empty() || seg.size() > 9) return false;
  for (char c : seg)
    if (c < '0' || c > '9') return false;
  std::from_chars(seg.data(), seg.data() + seg.size(), idx);
  return true;
}

std::string TypeText(const Value& v) {
  switch (v.kind()) {
    case toolkit::Kind::Nil: return "null";
    case toolkit::Kind::Bool: return "bool";
    case toolkit::Kind::String: return "string";
    case toolkit::Kind::Time: return "date";
    case toolkit::Kind::ObjectId: return "objectId";
    case toolkit::Kind::Bytes: return "binData";
    case toolkit::Kind::Regex: return "regex";
    case toolkit::Kind::List: return "array";
    case toolkit::Kind::Map:
    case toolkit::Kind::Record: return "object";
    default: return std::string(toolkit::KindName(v.kind()));
  }
}

// Signed view of an integer value; false when it is not one that fits.
bool AsInt(const Value& v, std::int64_t& out) {
  if (v.GetSigned(out)) return true;
  if (const std::uint64_t* u = v.AsUInt64()) {
    // From 9223372036854775808 upwards the value has no signed form, and arithmetic on it falls
    // back to double.
    if (*u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
    out = std::int64_t(*u);
    return true;
  }
  return false;
}

double AsDouble(const Value& v) {
  std::int64_t i;
  if (AsInt(v, i)) return double(i);
  if (const double* d = v.AsDouble()) return *d;
  if (const std::uint64_t* u = v.AsUInt64()) return double(*u);
  return 0;
}

// Adds as int64 when both sides fit, otherwise as double. Returns false only on int64 overflow,
// leaving out untouched.
bool Add(const Value& a, const Value& b, Value& out) {
  std::int64_t x, y, r;
  if (AsInt(a, x) && AsInt(b, y)) {
    if (__builtin_add_overflow(x, y, &r)) return false;
    // The result stays int32 only if both inputs were int32 and the sum fits: 2147483647 + 1
    // becomes the int64 2147483648.
    if (a.AsInt32() && b.AsInt32() && r >= std::numeric_limits<std::int32_t>::min() &&
        r <= std::numeric_limits<std::int32_t>::max()) {
      out = Value(std::int32_t(r));
    } else {
      out = Value(r);
    }
    return true;
  }
  out = Value(AsDouble(a) + AsDouble(b));
  return true;
}

Error ApplyOne(M& doc, const UpdateOp& op) {
  std::vector<std::string> segs = UpdateSplit(op.path);
  // $unset neither makes missing containers nor complains about a path it cannot follow; it just
  // ends without a change.
  bool creates = op.kind != UpdateOp::Kind::Unset;
  // The container being walked: a map or a list.
  M m = doc;
  List l;
  bool inList = false;
  std::string parent;  // the key of the current container, for messages
  Value parentValue;

  // Finds the value for seg in the current container. With make, a missing one is created as an
  // empty map, which serves as the next container or is overwritten by the caller. A null out
  // without an error means there is nothing there.
  auto slot = [&](const std::string& seg, Value*& out, bool make) -> Error {
    out = nullptr;
    if (!inList) {
      out = m.Find(seg);
      if (!out && make) {
        m.Set(seg, Value(M::Make()));
        out = m.Find(seg);
      }
      return {};
    }
    std::size_t idx = 0;
    if (!Index(seg, idx)) {
      if (!creates) return {};
      return Error::New("Cannot create field '" + seg + "' in element {" + parent + ": " +
                        toolkit::JsonString(parentValue) + "}");
    }
    // Growing pads the gap with default values: for a list of 2 and segment "4", positions 2 and 3
    // are padded and the new map lands at 4.
    if (idx >= l.size()) {
      if (!make) return {};
      while (l.size() < idx) l.push_back(Value());
      l.push_back(Value(M::Make()));
    }
    out = &l[idx];
    return {};
  };

  // Stops before the last segment: "a.b.c" walks a and b, leaving c to the switch below.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    Value* v = nullptr;
    if (Error e = slot(segs[i], v, creates)) return e;
    if (!v) return {};  // nothing to unset
    if (M* sub = v->AsMap()) {
      m = *sub;
      inList = false;
    } else if (List* sl = v->AsList()) {
      l = *sl;
      inList = true;
    } else {
      // With a = 5, $unset of "a.b" does nothing, while $set is refused because 5 cannot hold b.
      if (!creates) return {};
      return Error::New("Cannot create field '" + segs[i + 1] + "' in element {" + segs[i] +
                        ": " + toolkit::JsonString(*v) + "}");
    }
    // Read only by the list branch of slot, which cannot run before one step of the walk has
    // filled both.
    parent = segs[i];
    parentValue = *v;
  }

  const std::string& last = segs.back();
  switch (op.kind) {
    case UpdateOp::Kind::Set: {
      Value* v = nullptr;
      if (Error e = slot(last, v, true)) return e;
      *v = op.value;
      return {};
    }
    case UpdateOp::Kind::Unset: {
      if (!inList) {
        // A map loses the key, but a list element is overwritten instead, so later elements keep
        // their positions.
        m.Unset(last);
        return {};
      }
      Value* v = nullptr;
      if (Error e = slot(last, v, false)) return e;
      if (v) *v = Value();
      return {};
    }
    case UpdateOp::Kind::Inc: {
      Value* v = nullptr;
      // Must be settled before slot runs, because slot creates the missing value and it would then
      // look as if it had been there.
      bool existed = inList ? true : m.Find(last) != nullptr;
      if (inList) {
        std::size_t idx = 0;
        existed = Index(last, idx) && idx < l.size();
      }
      if (Error e = slot(last, v, true)) return e;
      // A missing field starts at the increment itself. Without this branch the placeholder map
      // would fail the numeric test below.
      if (!existed) {
        *v = op.value;
        return {};
      }
      if (!v->IsNumber()) {
        Value id = doc.Get("_id");
        return Error::New("Cannot apply $inc to a value of non-numeric type. {_id: " +
                          toolkit::JsonString(id) + "} has the field '" + last +
                          "' of non-numeric type " + TypeText(*v));
      }
      Value sum;
      if (!Add(*v, op.value, sum))
        return Error::New("Failed to apply $inc operations to current value for the field '" +
                          op.path + "': integer overflow");
      *v = sum;
      return {};
    }
  }
  return {};
}

}  // namespace

Outcome<std::vector<UpdateOp>> ParseUpdate(const M& update) {
  std::vector<UpdateOp> ops;
  if (update.empty()) return {{}, Error::New("multi update only works with $ operators")};
  // All names are checked before any operator is parsed, so a plain field anywhere in the update
  // gives this refusal even if an earlier operator is unknown or malformed.
  for (const auto& [op, arg] : update.entries()) {
    if (op.empty() || op[0] != '$') return {{}, Error::New("multi update only works with $ operators")};
  }
  for (const auto& [op, arg] : update.entries()) {
    UpdateOp::Kind kind;
    if (op == "$set") {
      kind = UpdateOp::Kind::Set;
    } else if (op == "$unset") {
      kind = UpdateOp::Kind::Unset;
    } else if (op == "$inc") {
      kind = UpdateOp::Kind::Inc;
    } else {
      return {{}, Error::New("Unknown modifier: " + op)};
    }
    const M* fields = arg.AsMap();
    if (!fields)
      return {{}, Error::New("Modifiers operate on fields but we found type " + TypeText(arg) +
                             " instead. For example: {$mod: {<field>: ...}} not {" + op +
                             ": " + toolkit::JsonString(arg) + "}")};
    if (fields->empty())
      return {{}, Error::New("'" + op + "' is empty. You must specify a field like so: {" + op +
                             ": {<field>: ...}}")};
    for (const auto& [path, v] : fields->entries()) {
      for (const std::string& seg : UpdateSplit(path)) {
        if (seg.empty())
          return {{}, Error::New("The update path '" + path +
                                 "' contains an empty field name, which is not allowed.")};
        if (seg[0] == '$')
          return {{}, Error::New("The dollar ($) prefixed field '" + seg + "' in '" + path +
                                 "' is not valid for storage.")};
      }
      // Checked here so that ApplyOne has to test only the stored value before adding.
      if (kind == UpdateOp::Kind::Inc && !v.IsNumber())
        return {{}, Error::New("Cannot increment with non-numeric argument: {" + path + ": " +
                               toolkit::JsonString(v) + "}")};
      ops.push_back(UpdateOp{kind, path, v});
    }
  }
  // No path may equal another or lie below it, across all operators. "a.b" clashes with "a"
  // because the character after the prefix is a dot; "ab" does not. The size test comes first and
  // keeps p[q.size()] within the string. Of two equal paths, the later one is reported.
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (std::size_t j = 0; j < ops.size(); ++j) {
      if (i == j) continue;
      const std::string& p = ops[i].path;
      const std::string& q = ops[j].path;
      bool conflict = (p == q && i > j) ||
                      (p.size() > q.size() && p.compare(0, q.size(), q) == 0 && p[q.size()] == '.');
      if (conflict)
        return {{}, Error::New("Updating the path '" + p + "' would create a conflict at '" + q +
                               "'")};
    }
  }
  return {std::move(ops), {}};
}

// Runs the operations in order and stops at the first refusal; nothing here undoes the ones
// already applied.
Error ApplyUpdate(M& doc, const std::vector<UpdateOp>& ops) {
  for (const UpdateOp& op : ops)
    if (Error e = ApplyOne(doc, op)) return e;
  return {};
}

}  // namespace docstore::embedded
