/*
 * Tests a record held in memory against a list of filters, and builds the filters whose Value is
 * itself a list. MatchM asks MatchOne for the effect of each filter. MatchOne either looks up the
 * field with CheckValue and hands what it finds to MatchV, or, for a fieldless "$and" or "$or",
 * goes through MatchCombination, which calls MatchM again for the sub-filters. Nothing is kept
 * between calls, so a result depends on the arguments alone.
 */
#include "holdra/filter.h"

#include <string>
#include <string_view>


#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace holdra {

bool FilterFromValue(const toolkit::Value& v, Filter& out) {
  if (const toolkit::RecordRef* r = v.AsRecord()) {
    // The type and the count of three are checked before anything is indexed, so vals[0] to
    // vals[2] exist and stand for Field, Op and Value in that order. On failure out is left
    // untouched.
    if (!*r || (*r)->type != &Filter::RecordTypeInfo() || (*r)->values.size() != 3) return false;
    const auto& vals = (*r)->values;
    const std::string* field = vals[0].AsString();
    const std::string* op = vals[1].AsString();
    // A Field or Op that is not text becomes an empty string and does not make the read fail.
    out.Field = field ? *field : std::string();
    out.Op = op ? *op : std::string();
    out.Value = vals[2];
    return true;
  }
  if (v.AsMap()) {
    // The conversion fills a local filter, so a map that fails halfway cannot leave out partly
    // overwritten.
    Filter f;
    if (toolkit::FromValue(v, f)) return false;
    out = std::move(f);
    return true;
  }
  return false;
}

namespace {

toolkit::Value ValueList(std::vector<toolkit::Value> items) {
  return toolkit::Value(toolkit::List(std::move(items)));
}

toolkit::Value FilterList(const std::vector<Filter>& fs) {
  toolkit::List l = toolkit::List::Make();
  for (const Filter& f : fs) l.push_back(toolkit::Value(f));
  return toolkit::Value(l);
}

}  // namespace

Filter In(std::string field, std::vector<toolkit::Value> invalues) {
  return Filter{std::move(field), "$in", ValueList(std::move(invalues))};
}

Filter Nin(std::string field, std::vector<toolkit::Value> invalues) {
  return Filter{std::move(field), "$nin", ValueList(std::move(invalues))};
}

Filter Contains(std::string field, std::vector<std::string> values) {
  std::vector<toolkit::Value> items;
  items.reserve(values.size());
  for (std::string& s : values) items.emplace_back(std::move(s));
  return Filter{std::move(field), "$contains", ValueList(std::move(items))};
}

Filter And(std::vector<Filter> fs) { return Filter{"", "$and", FilterList(fs)}; }

Filter Or(std::vector<Filter> fs) { return Filter{"", "$or", FilterList(fs)}; }

std::pair<bool, toolkit::Value> CheckValue(const toolkit::M& v, const Filter& f) {
  if (const toolkit::Value* direct = v.Find(f.Field)) return {true, *direct};
  if (f.Field.find('.') == std::string::npos) return {false, toolkit::Value()};

  toolkit::M current = v;
  std::string_view rest = f.Field;
  // For "a.b.c" the parts are "a", "b" and "c". Each part but the last must hold a map to step
  // into; the last, after which no dot remains, gives the result. An empty part, as in "a..b", is
  // looked up as a member with an empty name.
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    const toolkit::Value* found = current.Find(part);
    if (!found) return {false, toolkit::Value()};
    if (dot == std::string_view::npos) return {true, *found};
    const toolkit::M* next = found->AsMap();
    if (!next) return {false, toolkit::Value()};
    current = *next;
    rest = rest.substr(dot + 1);
  }
}

std::string QuoteRegexMeta(std::string_view text) {
  std::string out;
  // Room for the worst case, where every character gets a backslash, so out never has to grow.
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '\\': case '.': case '+': case '*': case '?': case '(': case ')':
      case '[': case ']': case '{': case '}': case '|': case '^': case '$':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

namespace {

// The filter's Value as a plain list, through its JSON byte form: numbers
// come back as floating numbers. Anything that is not a list gives nil.
toolkit::Value JsonList(const toolkit::Value& v) {
  std::vector<std::uint8_t> b = toolkit::ToBytes(v, "json");
  toolkit::Value out;
  if (toolkit::FromBytes(b, "json", out)) return toolkit::Value();
  return out;
}

// ASCII lower case, as the search below compares letters.
std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z stay as they are, so accented letters in UTF-8 still differ by case.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Case-insensitive (ASCII letters) search of the literal text anywhere in s:
// a plain substring search, linear in practice whatever the text holds.
bool ContainsText(const std::string& s, const std::string& text) {
  return LowerText(s).find(LowerText(text)) != std::string::npos;
}

// A line terminator, which "." of a pattern does not match.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What "^<text>.*$" with the text quoted matches: s begins with the text and
// the rest is one line.
bool StartsWithText(const std::string& s, const std::string& text) {
  // starts_with must come first: it proves that text.size() is within s, and substr throws on an
  // offset past the end. Only the remainder is checked, so the text itself may contain a break.
  // For "abc\ndef" and "abc" the remainder is "\ndef", which gives no match.
  return std::string_view(s).starts_with(text) &&
         !HasLineBreak(std::string_view(s).substr(text.size()));
}

// What "^.*<text>$" with the text quoted matches: s ends with the text and
// what comes before it is one line.
bool EndsWithText(const std::string& s, const std::string& text) {
  // ends_with must succeed first, because with a text longer than s the unsigned subtraction would
  // wrap around.
  return std::string_view(s).ends_with(text) &&
         !HasLineBreak(std::string_view(s).substr(0, s.size() - text.size()));
}

std::string PlainText(const toolkit::Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  return toolkit::FormatV(v);
}

bool MatchText(const toolkit::Value& v, const Filter& f) {
  const std::string* s = v.AsString();
  if (!s) return false;
  try {
    if (f.Op == "$contains") {
      toolkit::Value list = JsonList(f.Value);
      const toolkit::List* l = list.AsList();
      if (!l) return false;
      for (const toolkit::Value& item : l->items()) {
        const std::string* text = item.AsString();
        // One text found is enough, and items that are not text are skipped. An empty text is
        // found in any string, while an empty list matches nothing.
        if (text && ContainsText(*s, *text)) return true;
      }
      return false;
    }
    if (f.Op == "$startwith") return StartsWithText(*s, PlainText(f.Value));
    return EndsWithText(*s, PlainText(f.Value));
  } catch (const std::exception&) {
    // An allocation failure: no match.
    return false;
  }
}

}  // namespace

bool MatchV(const toolkit::Value& v, const Filter& f) {
  const std::string& op = f.Op;
  if (op == "$eq" || op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
    return toolkit::Compare(v, f.Value, op);
  }
  // The list's whole numbers come back as floating ones while v keeps its own type, so a match of
  // 2 with 2.0 rests on HasMember comparing across number types.
  if (op == "$in") return toolkit::HasMember(JsonList(f.Value), v);
  if (op == "$nin") return !toolkit::HasMember(JsonList(f.Value), v);
  if (op == "$contains" || op == "$startwith" || op == "$endwith") return MatchText(v, f);
  return false;
}

namespace {

// Nothing is kept apart from Holds so that a filter without effect neither fails the list nor
// counts as the one match MatchM needs.
enum class Effect { Fails, Holds, Nothing };

// Sub-filters of "$and"/"$or", each tested as a one-filter list.
Effect MatchCombination(const toolkit::M& v, const Filter& f) {
  if (f.Value.IsNil()) return Effect::Nothing;
  const toolkit::List* subs = f.Value.AsList();
  if (!subs) return Effect::Fails;  // not a list of filters
  if (subs->empty()) return Effect::Nothing;
  const bool isAnd = f.Op == "$and";
  for (const toolkit::Value& item : subs->items()) {
    Filter sub;
    // MatchM returns true only if something holds, so a sub-filter without effect counts as not
    // holding here: an empty "$and" inside another "$and" makes the outer one fail.
    bool holds = FilterFromValue(item, sub) && MatchM(v, std::vector<Filter>{sub});
    if (isAnd && !holds) return Effect::Fails;
    if (!isAnd && holds) return Effect::Holds;
  }
  return isAnd ? Effect::Holds : Effect::Fails;
}

Effect MatchOne(const toolkit::M& v, const Filter& f) {
  // The field is tested before the operator, so "$and" with a Field is not treated as a
  // combination and fails, present field or not.
  if (!f.Field.empty()) {
    auto [found, value] = CheckValue(v, f);
    if (found) return MatchV(value, f) ? Effect::Holds : Effect::Fails;
    return (f.Op == "$ne" || f.Op == "$nin") ? Effect::Holds : Effect::Fails;
  }
  if (f.Op == "$and" || f.Op == "$or") return MatchCombination(v, f);
  return Effect::Nothing;
}

}  // namespace

bool MatchM(const toolkit::M& v, const std::vector<Filter>& filters) {
  // Starts as false, so an empty list, or one whose filters all have no effect, does not match.
  bool outcome = false;
  for (const Filter& f : filters) {
    switch (MatchOne(v, f)) {
      case Effect::Fails:
        return false;
      case Effect::Holds:
        outcome = true;
        break;
      case Effect::Nothing:
        break;
    }
  }
  return outcome;
}

}  // namespace holdra
