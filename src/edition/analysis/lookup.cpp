/*
 * Answers look-ups: decodes a request body against a LookupSpec, turns its values into match
 * conditions and reads the distinct values of one field. OneFieldLookup runs that whole path, from
 * the session gate through DecodeLookupRequest, LookupRead and KeptPipe to the relabelled rows. A
 * LookupRequest is positional: values[i] belongs to spec.fields[i], and decoding and conditions
 * both rely on that order. The read helpers run a query on the controller's connection and report
 * failure inside the Rows they return, so callers test the Rows before using them. KeptPipe and
 * KeepPipeRows share one key, so rows prepared by the one serve the other.
 */
#include "edition/analysis/lookup.h"

#include <memory>

#include "edition/analysis/filter.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/scenarios.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

// The query's cursor; none (the query closed, the failure in out) when it
// gives none.
std::shared_ptr<holdra::ICursor> OpenCursor(const std::shared_ptr<holdra::IQuery>& q, Rows& out) {
  // On failure the query is closed here and the caller just returns out. On success the caller
  // owes both closes, the cursor first and then the query.
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    out.noCursor = true;
    out.cursorError = cur.err ? cur.err.Text() : std::string(kNoCursor);
  }
  return cur.value;
}

Rows Run(const std::shared_ptr<holdra::IQuery>& q) {
  Rows out;
  auto cur = OpenCursor(q, out);
  if (!cur) return out;
  Value v{toolkit::List::Make()};
  out.err = cur->Fetch(v, 0, false);
  // Rows that came along with an error are taken over as well, so a failed result may hold part of
  // the rows next to err.
  if (const toolkit::List* l = v.AsList()) {
    for (const Value& row : l->items()) out.rows.push_back(row);
  }
  cur->Close();
  q->Close();
  return out;
}

Rows NoConnection() {
  Rows r;
  // Counts as a read without a cursor, so Failure() answers its fixed text for it; the words below
  // are found in cursorError.
  r.noCursor = true;
  r.cursorError = "Connection is not open";
  return r;
}

// The supplier types a code of the supplier-type look-up admits.
struct CodeRow {
  std::string_view code;
  bool list;  // false: an equality on the first type
  std::string_view first, second;
};
constexpr CodeRow kSupplierTypeCodes[] = {
    {"ES", false, "Systems", ""},      {"CTR", true, "FMI_TPS", "Systems"},
    {"SLA", true, "IGS", "Systems"},   {"TPV", true, "FMI_TPS", "Systems"},
    {"TEAM", true, "IGS", "Teams"},
};

std::string FieldOf(const LookupField& f) {
  // A field named in the spec wins; otherwise the request name is mapped through FilterField.
  if (!f.field.empty()) return f.field;
  return std::string(FilterField(f.name));
}

// One field of the dynamic request record.
toolkit::FieldInfo FieldInfoOf(const LookupField& f, std::size_t i, bool scalarLists) {
  toolkit::FieldInfo info;
  info.name = f.name;
  info.json = f.name;
  info.bson = toolkit::LowerAscii(f.name);
  // The accessors capture the index and the kind by value, not f, so they do not depend on the
  // spec's lifetime. The record they are given must be a LookupRequest with a slot at i.
  info.get = [i](const void* r) { return static_cast<const LookupRequest*>(r)->values[i]; };
  const FieldKind kind = f.kind;
  info.set = [i, kind, scalarLists](void* r, const Value& v) -> toolkit::Error {
    Value& slot = static_cast<LookupRequest*>(r)->values[i];
    switch (kind) {
      case FieldKind::List: {
        std::vector<Value> l;
        if (toolkit::Error e = toolkit::FromValue(v, l)) return e;
        if (scalarLists) {
          // A list holding an operator document is marked, so that the
          // route refuses the request rather than read without the list as
          // if none was given; the list itself stays empty (never sent).
          if (HasOperatorElement(l)) static_cast<LookupRequest*>(r)->refused = true;
          // Lists of scalars pass; ["A", ["B"]] fails with "json: cannot unmarshal array into
          // value of type scalar". The return comes before the slot is assigned, so no part of the
          // list is stored.
          for (const Value& e : l) {
            if (e.AsList() || e.kind() == toolkit::Kind::Map || e.kind() == toolkit::Kind::Record) {
              return toolkit::Error::New(std::string("json: cannot unmarshal ") +
                                         (e.AsList() ? "array" : "object") +
                                         " into value of type scalar");
            }
          }
        }
        slot = Value(toolkit::List(std::move(l)));
        return {};
      }
      case FieldKind::Text: {
        // Starts from the slot's present text, so a conversion that leaves s alone keeps it. Flag
        // does the same, while Int starts again from 0.
        std::string s = toolkit::ToString(slot);
        if (toolkit::Error e = toolkit::FromValue(v, s)) return e;
        slot = Value(s);
        return {};
      }
      case FieldKind::Int: {
        std::int64_t n = 0;
        if (toolkit::Error e = toolkit::FromValue(v, n)) return e;
        slot = Value(n);
        return {};
      }
      case FieldKind::Flag: {
        bool b = false;
        if (const bool* cur = slot.AsBool()) b = *cur;
        if (toolkit::Error e = toolkit::FromValue(v, b)) return e;
        slot = Value(b);
        return {};
      }
    }
    return {};
  };
  return info;
}

Value Empty(FieldKind kind) {
  // Gives a slot an empty value of its own kind, so that a field absent from the body reads as an
  // empty list or text in the conditions.
  switch (kind) {
    case FieldKind::List: return Value(toolkit::List::Make());
    case FieldKind::Text: return Value(std::string());
    case FieldKind::Flag: return Value(false);
    case FieldKind::Int: return Value(std::int64_t{0});
  }
  return {};
}

std::vector<Value> ListOf(const Value& v) {
  // A value that is not a list reads as an empty one.
  if (const toolkit::List* l = v.AsList()) return l->items();
  return {};
}

// True when a list of the request holds an operator document.
bool RefusedLists(const LookupSpec& spec, const LookupRequest& req) {
  // Needed besides LookupRequest::refused: the setter marks a request only under scalarLists, and
  // the lists of other specs are stored unmarked and looked at here.
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i) {
    if (spec.fields[i].kind == FieldKind::List && HasOperatorElement(ListOf(req.values[i]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Value PlaceholderCondition() {
  // Leaves out the placeholder countries; used by the rules that fall back to it when the request
  // names no country, and by NoPlaceholderEntry.
  toolkit::List l = toolkit::List::Make();
  for (std::string_view c : kPlaceholderCountries) l.push_back(Value(std::string(c)));
  return Value(M{{"$nin", Value(l)}});
}

std::string Rows::Failure(bool numbered) const {
  // A missing cursor takes precedence over err and gets no number, even when numbered is set.
  if (noCursor) return std::string(kNoCursor);
  return (numbered ? "115. " : "") + err.Text();
}

namespace {
Rows PipeOn(holdra::IConnection& conn, std::string_view collection, toolkit::List stages) {
  auto q = conn.NewQuery();
  q->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  return Run(q);
}

KeptRead PipeRowsKept(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages) {
  // The one place where the key for pipe rows is made. KeptPipe and KeepPipeRows must both come
  // through here, or prepared rows would not be found again.
  return KeptFor(conn, collection, KeptKey("pipe rows", Value(stages)));
}
}  // namespace

Rows Pipe(const BaseController& base, std::string_view collection, toolkit::List stages) {
  if (!base.Ctx.Connection) return NoConnection();
  return PipeOn(*base.Ctx.Connection, collection, std::move(stages));
}

Rows KeptPipe(const BaseController& base, std::string_view collection, toolkit::List stages) {
  if (!base.Ctx.Connection) return NoConnection();
  // The token is taken before the read: rows read after a write that
  // renewed it are kept under a token no longer current, so never found.
  const KeptRead kept = PipeRowsKept(base.Ctx.Connection.get(), collection, stages);
  // One read at a time: an ask meeting this read in flight waits for its rows.
  KeptReading reading;
  if (Value rows; KeptAnswers::Shared().FindOrClaim(kept, rows, reading)) {
    Rows r;
    if (const toolkit::List* l = rows.AsList()) r.rows = *l;
    return r;
  }
  // stages is moved away here, after the key was made from it.
  Rows r = PipeOn(*base.Ctx.Connection, collection, std::move(stages));
  // A failed read is not kept, so the next ask reads again rather than meeting the failure.
  if (r) KeptAnswers::Shared().Keep(kept, Value(r.rows));
  return r;
}

bool KeepPipeRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages) {
  if (!conn) return false;
  const KeptRead kept = PipeRowsKept(conn, collection, stages);
  KeptReading reading;
  // Without the claim no read is made, and the caller is told that nothing was prepared.
  if (!KeptAnswers::Shared().Claim(kept, reading)) return false;
  Rows r = PipeOn(*conn, collection, stages);
  if (!r) return false;
  KeptAnswers::Shared().Keep(kept, Value(r.rows));
  // Keep may decline the rows, so the result comes from asking the store itself rather than from
  // the read having succeeded.
  return KeptAnswers::Shared().Has(kept);
}

Rows Grouped(const BaseController& base, std::string_view collection,
             std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
             std::vector<std::string> group) {
  if (!base.Ctx.Connection) return NoConnection();
  auto q = base.Ctx.Connection->NewQuery();
  // With no conditions the Where is left off and the whole collection is grouped.
  if (!where.empty()) q->Where(std::move(where));
  for (const Aggregate& a : aggr) q->Aggr(a.op, a.field, a.alias);
  q->Group(std::move(group))->From(std::string(collection));
  return Run(q);
}

namespace {
// Every row of the query handed to each as it comes.
Rows EachRow(const std::shared_ptr<holdra::IQuery>& q, const std::function<void(const M&)>& each) {
  // Rows are passed on one at a time and out.rows stays empty, so a large result is not gathered
  // in memory. When a fetch fails part-way, the earlier rows have already reached each: the caller
  // must check the returned Rows before trusting what it built from them.
  Rows out;
  auto cur = OpenCursor(q, out);
  if (!cur) return out;
  M row;
  while (FetchOne(*cur, row, out.err) == 1) each(row);
  cur->Close();
  q->Close();
  return out;
}
}  // namespace

Rows GroupedEach(const BaseController& base, std::string_view collection,
                 std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
                 std::vector<std::string> group, const std::function<void(const M&)>& each) {
  if (!base.Ctx.Connection) return NoConnection();
  // The same query as Grouped builds, but its rows go to each instead of into the result.
  auto q = base.Ctx.Connection->NewQuery();
  if (!where.empty()) q->Where(std::move(where));
  for (const Aggregate& a : aggr) q->Aggr(a.op, a.field, a.alias);
  q->Group(std::move(group))->From(std::string(collection));
  return EachRow(q, each);
}

Rows GroupedEachNamed(const BaseController& base, std::string_view collection,
                      std::vector<holdra::Filter> where, const std::vector<std::string>& group,
                      const std::vector<std::string>& names,
                      const std::function<void(const M&)>& each) {
  if (!base.Ctx.Connection) return NoConnection();
  // Names the parts of the group key: group {"country", "city"} with names {"c", "t"} gives _id
  // {c: "$country", t: "$city"}. The pairs stop at the shorter vector, so a group field without a
  // name is left out of the key.
  M id = M::Make();
  for (std::size_t i = 0; i < group.size() && i < names.size(); ++i) {
    id.Set(names[i], Value("$" + group[i]));
  }
  toolkit::List stages = toolkit::List::Make();
  stages.push_back(Value(M{{"$group", Value(M{{"_id", Value(id)}})}}));
  auto q = base.Ctx.Connection->NewQuery();
  if (!where.empty()) q->Where(std::move(where));
  q->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  return EachRow(q, each);
}

Rows MatchingEach(const BaseController& base, std::string_view collection,
                  std::vector<holdra::Filter> where, const std::function<void(const M&)>& each) {
  if (!base.Ctx.Connection) return NoConnection();
  // The conditions go in front of the pipe as its first $match; the pipe's
  // own empty one keeps it a pipe (without one the query would group).
  toolkit::List stages = toolkit::List::Make();
  stages.push_back(Value(M{{"$match", Value(M::Make())}}));
  auto q = base.Ctx.Connection->NewQuery();
  if (!where.empty()) q->Where(std::move(where));
  q->Command("pipe", Value(std::move(stages)))->From(std::string(collection));
  return EachRow(q, each);
}

int FetchOne(holdra::ICursor& cursor, M& row, toolkit::Error& err) {
  // Answers 1 with a row, 0 at the end and -1 with err set. The cursor tells its end as an error
  // too, so the two are told apart by the text.
  Value got{M::Make()};
  toolkit::Error e = cursor.Fetch(got, 1, false);
  if (e) {
    const std::string t = e.Text();
    constexpr std::string_view kEnd = "] Not found";
    // The size test comes first, as the subtraction would wrap round for a text shorter than the
    // ending. "[x] Not found" has 13 characters and the ending 11, so the comparison starts at 2
    // and matches: the end, with err left untouched.
    if (t.size() < kEnd.size() || t.compare(t.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
      err = e;
      return -1;
    }
    return 0;
  }
  // A row that is not a map comes out as an empty one and still counts as a row.
  row = got.AsMap() ? *got.AsMap() : M();
  return 1;
}

Rows Find(const BaseController& base, std::string_view collection,
          std::vector<holdra::Filter> where) {
  if (!base.Ctx.Connection) return NoConnection();
  auto q = base.Ctx.Connection->NewQuery();
  if (!where.empty()) q->Where(std::move(where));
  q->From(std::string(collection));
  return Run(q);
}

Value ZeroFailure(std::string_view message) {
  return Value(BaseController::ErrorResultInfo(message, Value()));
}

LookupField List(std::string name, Rule rule, Source source) {
  // The empty field name sends FieldOf to FilterField; ListOn is the form for a list that names
  // its collection field itself.
  return LookupField{std::move(name), FieldKind::List, rule, "", source};
}
LookupField Text(std::string name, Rule rule, std::string field) {
  return LookupField{std::move(name), FieldKind::Text, rule, std::move(field), Source::Both};
}
LookupField ListOn(std::string name, Rule rule, std::string field) {
  return LookupField{std::move(name), FieldKind::List, rule, std::move(field), Source::Both};
}
LookupField Flag(std::string name) {
  // As a SourceSwitch it adds no condition of its own; it picks the daily collection when the spec
  // has one.
  return LookupField{std::move(name), FieldKind::Flag, Rule::SourceSwitch, "", Source::Both};
}

LookupRequest EmptyLookupRequest(const LookupSpec& spec) {
  LookupRequest req;
  // One slot for each field in the spec's order, which is what ties values[i] to fields[i].
  for (const LookupField& f : spec.fields) req.values.push_back(Empty(f.kind));
  return req;
}

toolkit::Error DecodeLookupRequest(wendle::WebContext& k, const LookupSpec& spec,
                                   LookupRequest& out) {
  // Filled before the body is read, so that a payload failure still leaves typed slots behind:
  // some forms of OneFieldLookup go on to read with them.
  out.values = EmptyLookupRequest(spec).values;
  Value body;
  if (toolkit::Error e = k.GetPayloadValue(body)) return e;
  return DecodeLookupBody(body, spec, out);
}

toolkit::Error DecodeLookupBody(const Value& body, const LookupSpec& spec, LookupRequest& out) {
  // Set again here for callers that bring a body of their own.
  out.values = EmptyLookupRequest(spec).values;
  std::vector<toolkit::FieldInfo> infos;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) infos.push_back(FieldInfoOf(spec.fields[i], i, spec.scalarLists));
  // The type is built for this spec at each call, its setters writing into out by position. After
  // a failure, fields decoded earlier may already be set.
  const toolkit::RecordType type("analysis.LookupRequest", {infos});
  if (toolkit::Error e = toolkit::FromValueToRecord(body, type, &out)) {
    return toolkit::Error::New("Payload Decode Error: " + e.Text());
  }
  return {};
}

std::pair<std::string, toolkit::List> LookupRead(const LookupSpec& spec, const LookupRequest& req) {
  auto [collection, cond] = LookupConditions(spec, req);
  // Grouping on the field gives one row per distinct value, held in _id, and the sort puts them in
  // ascending order: records with Y, N, Y give the rows N and Y.
  toolkit::List stages{
      Value(M{{"$match", Value(cond)}}),
      Value(M{{"$group", Value(M{{"_id", Value("$" + spec.grouped)}})}}),
      Value(M{{"$sort", Value(M{{"_id", Value(1)}})}}),
  };
  return {std::move(collection), std::move(stages)};
}

std::pair<std::string, M> LookupConditions(const LookupSpec& spec, const LookupRequest& req) {
  // The switches are settled in passes of their own before any condition is made, because a switch
  // may stand after the fields it governs in the spec.
  bool daily = false;
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i) {
    if (spec.fields[i].rule != Rule::SourceSwitch) continue;
    // A set flag counts only when the spec has a daily collection. With several switches the last
    // one holding a boolean decides.
    if (const bool* b = req.values[i].AsBool()) daily = *b && !spec.dailyCollection.empty();
  }
  std::string tab;
  bool tabFieldSeen = false;
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i) {
    if (spec.fields[i].rule != Rule::TabSwitch) continue;
    tab = toolkit::ToString(req.values[i]);
    // Tells a spec without a tab field from a request whose tab is empty; an empty tab can still
    // match a row or a byTab entry.
    tabFieldSeen = true;
  }
  const TabRow* row = nullptr;
  if (tabFieldSeen) {
    for (const TabRow& t : spec.tabs) {
      // The first row for the tab is taken. An unknown tab leaves row null, and the read falls
      // back to the spec's own collection and fields.
      if (t.tab == tab) {
        row = &t;
        break;
      }
    }
  }
  M cond = M::Make();
  for (const auto& [field, value] : spec.fixed) {
    // A daily read goes without the fixed "active" condition; the other fixed entries stay.
    if (!daily || field != "active") cond.Set(field, value);
  }
  if (row) {
    for (const auto& [field, value] : row->fixed) cond.Set(field, value);
  }
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i) {
    const LookupField& f = spec.fields[i];
    // Fields meant for the master source add nothing to a daily read, whatever the request holds.
    if (daily && f.source == Source::Master) continue;
    const Value& v = req.values[i];
    // A tab row marked otherSide moves a condition to the field's other name, if it has one; the
    // remaining fields keep theirs.
    const std::string field =
        row && row->otherSide && !f.otherSideField.empty() ? f.otherSideField : FieldOf(f);
    Rule rule = f.rule;
    // The tab may change how a field is treated; where several entries name the same tab, the last
    // one holds.
    for (const auto& [t, r] : f.byTab) {
      if (tabFieldSeen && t == tab) rule = r;
    }
    switch (rule) {
      case Rule::Ignored:
      case Rule::SourceSwitch:
      case Rule::TabSwitch:
        break;
      case Rule::EqualAlways: {
        // Set even for an empty text, which then asks for records whose field is empty. Equal,
        // further down, leaves the condition out in that case.
        std::string s = toolkit::ToString(v);
        cond.Set(field, Value(f.translate ? f.translate(s) : s));
        break;
      }
      case Rule::EqualElseTps: {
        // An empty text does not widen the read to all types: it narrows it to the two TPS
        // spellings.
        std::string s = toolkit::ToString(v);
        if (!s.empty()) cond.Set(field, Value(s));
        else cond.Set(field, InCondition({Value("FMI_TPS"), Value("TPS")}));
        break;
      }
      case Rule::In:
      case Rule::InElseSentinel:
      case Rule::InElsePlaceholders: {
        // The three rules treat a filled list alike, as an In condition on its values.
        std::vector<Value> l = ListOf(v);
        if (!l.empty()) cond.Set(field, InCondition(l));
        else if (f.rule == Rule::InElseSentinel) cond.Set(field, SentinelCondition());
        else if (f.rule == Rule::InElsePlaceholders) cond.Set(field, PlaceholderCondition());
        break;
      }
      case Rule::EqualElsePlaceholders: {
        std::string s = toolkit::ToString(v);
        if (!s.empty()) cond.Set(field, Value(s));
        else cond.Set(field, PlaceholderCondition());
        break;
      }
      case Rule::InElseNotEmpty: {
        // Without a list the field must still differ from the empty text, so the drop-down offers
        // no blank value.
        std::vector<Value> l = ListOf(v);
        if (!l.empty()) cond.Set(field, InCondition(l));
        else cond.Set(field, Value(M{{"$ne", Value(std::string())}}));
        break;
      }
      case Rule::Equal: {
        std::string s = toolkit::ToString(v);
        if (!s.empty()) cond.Set(field, Value(f.translate ? f.translate(s) : s));
        break;
      }
      case Rule::YesElseNotYes: {
        // "Y" asks for Y, an empty text adds no condition, and anything else, "N" included, asks
        // for records that are not Y.
        std::string s = toolkit::ToString(v);
        if (s == "Y") cond.Set(field, Value("Y"));
        else if (!s.empty()) cond.Set(field, Value(M{{"$ne", Value("Y")}}));
        break;
      }
      case Rule::SupplierTypeCode: {
        std::string s = toolkit::ToString(v);
        // With supplierTypeTps "TPS", the code CTR gives In {TPS, Systems}, and ES gives plain
        // equality with Systems. A code missing from the table, the empty one included, adds no
        // condition.
        for (const CodeRow& c : kSupplierTypeCodes) {
          if (c.code != s) continue;
          // The table names the third-party type as the spec spells it.
          const auto type = [&](std::string_view t) {
            return Value(t == "FMI_TPS" ? spec.supplierTypeTps : std::string(t));
          };
          if (!c.list) {
            cond.Set(field, type(c.first));
          } else {
            cond.Set(field, InCondition({type(c.first), type(c.second)}));
          }
        }
        break;
      }
    }
  }
  // The daily collection comes before a tab row's own, though the row's fixed entries are already
  // in the conditions by then.
  if (daily) return {spec.dailyCollection, cond};
  return {row && !row->collection.empty() ? row->collection : spec.collection, cond};
}

LookupSpec ListSpec(LookupForm form, std::string action, std::string message, std::string success,
                    std::string collection, std::string grouped, FixedEntries fixed,
                    std::vector<LookupField> fields) {
  LookupSpec s;
  s.form = form;
  s.action = std::move(action);
  s.message = std::move(message);
  s.success = std::move(success);
  s.collection = std::move(collection);
  s.grouped = std::move(grouped);
  s.fixed = std::move(fixed);
  s.fields = std::move(fields);
  // Specs built here take lists of scalars alone, so a nested list or document in the body is a
  // decode error.
  s.scalarLists = true;
  return s;
}

std::pair<std::string, Value> SupplierTypeEntry(const char* type) { return {"suppliertype", Value(type)}; }
std::pair<std::string, Value> ActiveEntry() { return {"active", Value("Y")}; }
std::pair<std::string, Value> NoPlaceholderEntry(const char* field) { return {field, PlaceholderCondition()}; }

std::string NamedRequest::Text(const std::string& name) const {
  // A name that was not asked for reads as an empty text, the same as a field sent empty.
  auto it = values.find(name);
  return it == values.end() ? std::string() : toolkit::ToString(it->second);
}

std::vector<Value> NamedRequest::List(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return {};
  const toolkit::List* l = it->second.AsList();
  // An absent name and a value that is not a list both give an empty list.
  return l ? l->items() : std::vector<Value>{};
}

NamedRequest DecodeNamed(wendle::WebContext& k, const std::vector<std::string>& texts,
                         const std::vector<std::string>& lists) {
  // A throwaway spec, used for its decoding alone: its fields are Ignored because no conditions
  // are built from them.
  LookupSpec spec;
  spec.scalarLists = true;
  for (const std::string& t : texts) spec.fields.push_back(Text(t, Rule::Ignored));
  for (const std::string& l : lists) spec.fields.push_back(List(l, Rule::Ignored));
  LookupRequest req;
  NamedRequest out;
  // The error is carried in the result and the values are still filled in below, so callers must
  // look at err and refused before using them.
  out.err = DecodeLookupRequest(k, spec, req);
  out.refused = req.refused;
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i) {
    out.values[spec.fields[i].name] = req.values[i];
  }
  return out;
}

toolkit::List RelabelFlags(const toolkit::List& rows) {
  toolkit::List out = toolkit::List::Make();
  for (const Value& row : rows.items()) {
    const std::string v = row.ToMap().GetString("_id");
    // A value other than the three known ones leaves an empty map, so the output has as many rows
    // as the input. A row with _id "N" becomes {value: "N", text: "No"}.
    M m = M::Make();
    if (v == "N") m = M{{"value", Value("N")}, {"text", Value("No")}};
    else if (v == "Y") m = M{{"value", Value("Y")}, {"text", Value("Yes")}};
    else if (v == "NULL") m = M{{"value", Value("NULL")}, {"text", Value("NULL")}};
    out.push_back(Value(m));
  }
  return out;
}

Value OneFieldLookup(const BaseController& base, wendle::WebContext& k, const LookupSpec& spec) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;

  // The form decides who sees a failure. LoggedRows and Rows go on after a bad body, LoggedStrict
  // stops with the envelope, and LoggedKept answers a failed read without touching its action
  // record.
  const bool rowsForm = spec.form == LookupForm::LoggedRows || spec.form == LookupForm::Rows;
  const bool kept = spec.form == LookupForm::LoggedKept;
  const bool logged = spec.form == LookupForm::Logged || spec.form == LookupForm::LoggedRows ||
                      spec.form == LookupForm::LoggedStrict || kept;
  ResultInfo ri = BaseController::InitialResultInfo(spec.action, spec.message);
  // Declared after ri, so it is destroyed first and ri still stands when the guard ends, on the
  // early returns as well.
  std::optional<ActionLogGuard> log;
  if (logged) log.emplace(base, k, ri);

  LookupRequest req = EmptyLookupRequest(spec);
  bool decodeFailed = false;
  // The Plain form reads no body; its conditions come from the spec and the empty slots.
  if (spec.form != LookupForm::Plain) {
    if (toolkit::Error e = DecodeLookupRequest(k, spec, req)) {
      decodeFailed = true;
      // Forms that neither log nor answer rows end here with the failure. The others note it in ri
      // and, LoggedStrict aside, still read with whatever the slots hold.
      if (!logged && !rowsForm) return ZeroFailure(e.Text());
      ri.IsError = true;
      ri.Message = e.Text();
      ri.Data = Value();
      if (spec.form == LookupForm::LoggedStrict) return Value(ri);
    }
  }
  auto [collection, stages] = LookupRead(spec, req);
  Rows r;
  // A refused request makes no read at all. Its error is put into r, so it takes the same way out
  // as a failed read.
  if (req.refused || RefusedLists(spec, req)) {
    r.err = toolkit::Error::New(std::string(kOperatorElement));
  } else {
    // The distinct values of a field change only with the collection's
    // contents: a drop-down asked again over the same records is the kept
    // read.
    r = KeptPipe(base, collection, stages);
  }
  // A read without a cursor or failing part-way answers the envelope with
  // its failure in every form, never the names read before it.
  if (!r && kept && !r.noCursor) {
    // The answer says what failed; the action record stays as it was.
    ResultInfo answer = ri;
    answer.IsError = true;
    answer.Message = r.Failure(true);
    answer.Data = Value();
    return Value(answer);
  }
  // The LoggedKept form gets here only when there was no cursor; that failure does go into its
  // action record, which is also the answer.
  if (!r) {
    if (!logged) return ZeroFailure(r.Failure(true));
    ri.IsError = true;
    ri.Message = r.Failure(true);
    ri.Data = Value();
    return Value(ri);
  }
  toolkit::List rows = spec.relabel == Relabel::Flags ? RelabelFlags(r.rows) : r.rows;
  // The rows-answering form keeps a decode failure in its action record.
  if (logged && !((rowsForm || kept) && decodeFailed)) {
    // The envelope is filled for the action record alone: on success a logged form answers with
    // the bare rows too, as the return below shows. A Logged form whose body failed to decode is
    // recorded as a success here once its read went through.
    ri.Data = Value(rows);
    ri.IsError = false;
    ri.Message = spec.success;
  }
  return Value(rows);
}

}  // namespace edition::analysis
