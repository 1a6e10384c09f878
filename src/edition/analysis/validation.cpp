#include "edition/analysis/validation.h"

#include <algorithm>
#include <utility>

#include "edition/analysis/filter.h"

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool OneOf(std::string_view status, std::string_view letters) {
  return status.size() == 1 && letters.find(status[0]) != std::string_view::npos;
}

List Texts(std::initializer_list<const char*> items) {
  List l = List::Make();
  for (const char* s : items) l.push_back(Value(s));
  return l;
}

bool IsAsciiSeparator(unsigned char c) {
  return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_');
}

// The length of a non-ASCII blank at s[i] (UTF-8), 0 when there is none.
std::size_t UnicodeBlank(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? (unsigned char)s[k] : 0u; };
  const unsigned c = at(i);
  if (c == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;
  if (c == 0xE2 && at(i + 1) == 0x80) {
    const unsigned d = at(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;
  if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;
  return 0;
}

}  // namespace

StatusClass ChartClass(std::string_view t) {
  if (Has(t, "validated") && !Has(t, "pending")) return StatusClass::Validated;
  if (Has(t, "enriched") && !Has(t, "pending")) return StatusClass::Enriched;
  if (t == kind::kPendingBestValidated || t == kind::kPendingWorstValidated)
    return StatusClass::PendingValidated;
  if (t == kind::kPendingBestEnriched || t == kind::kPendingWorstEnriched)
    return StatusClass::PendingEnriched;
  return StatusClass::None;
}

StatusClass ExactClass(std::string_view t) {
  if (t == kind::kValidated) return StatusClass::Validated;
  if (t == kind::kEnriched) return StatusClass::Enriched;
  return StatusClass::None;
}

StatusClass GridClass(std::string_view t) {
  if (t == kind::kCountryBusinnessValidated) return StatusClass::Validated;
  if (t == kind::kCountryBusinnessEnriched) return StatusClass::Enriched;
  return StatusClass::None;
}

bool InClass(StatusClass c, std::string_view s) {
  switch (c) {
    case StatusClass::Validated: return OneOf(s, "VEC");
    case StatusClass::Enriched: return s == "C";
    case StatusClass::PendingValidated: return !OneOf(s, "VEC");
    case StatusClass::PendingEnriched: return s != "C";
    case StatusClass::None: break;
  }
  return false;
}

bool Reached(StatusClass c, std::string_view s) {
  switch (c) {
    case StatusClass::Validated:
    case StatusClass::PendingValidated: return OneOf(s, "VEC");
    case StatusClass::Enriched:
    case StatusClass::PendingEnriched: return s == "C";
    case StatusClass::None: break;
  }
  return false;
}

bool Descending(std::string_view t) { return Has(t, "best") || Has(t, "reverse"); }
bool IsBusinness(std::string_view t) { return Has(t, "businness"); }

std::string RankedField(std::string_view t, bool categoryChosen) {
  if (IsBusinness(t)) return categoryChosen ? "productfunction" : "categoryname_";
  if (Has(t, "owner")) return "pfpprocessowner";
  return "receivercountry";
}

bool Shortens(std::string_view t, bool categoryChosen) {
  return categoryChosen && (t == kind::kBusinnessValidated || t == kind::kBusinnessEnriched);
}

std::string ShortName(const std::string& name) {
  return ShortenLabel(name, LabelRule::BeforeFirstDash);
}

std::string ShortenLabel(const std::string& name, LabelRule rule) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return name;
  std::string_view piece(name.data(), dash);
  if (rule == LabelRule::SecondPiece) {
    const std::size_t next = name.find('-', dash + 1);
    piece = std::string_view(name).substr(dash + 1, next == std::string::npos ? std::string::npos
                                                                              : next - dash - 1);
  }
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
  return std::string(piece);
}

M ValidationMatch(const FilterValidation& f, std::string_view prefix, ReceiverLists receivers) {
  M m = M::Make();
  for (const auto& [list, field] : Terms(f)) {
    if (list->empty()) continue;
    if (list == &f.ReceiverCountry && !receivers.country) continue;
    if (list == &f.ReceiverLegalEntity && !receivers.entity) continue;
    m.Set(std::string(prefix) + std::string(field), InCondition(*list));
  }
  return m;
}

M RawPopupMatch(const FilterValidation& f, bool ownerList) {
  M m{{"active", Value("Y")}};
  if (f.Global == "Y") return m;
  for (const auto& [list, field] : Terms(f)) {
    if (!list->empty()) m.Set(field, InCondition(*list));
  }
  if (ownerList && !f.Pfpprocessowner.empty())
    m.Set("pfpprocessowner", InCondition(f.Pfpprocessowner));
  return m;
}

std::optional<Value> FlagTabCondition(std::string_view t) {
  if (Has(t, "validated")) return Value(M{{"$in", Value(Texts({"V", "E", "C"}))}});
  if (Has(t, "enriched") && !Has(t, "pending")) return Value(M{{"$in", Value(Texts({"C"}))}});
  if (Has(t, "pending") && Has(t, "valid"))
    return Value(M{{"$nin", Value(Texts({"V", "E", "C"}))}});
  if (Has(t, "pending") && Has(t, "enriched")) return Value(M{{"$nin", Value(Texts({"C"}))}});
  return std::nullopt;
}

std::optional<Value> MappingStatusCondition(std::string_view t) {
  switch (ChartClass(t)) {
    case StatusClass::Validated: return Value(M{{"$in", Value(Texts({"V", "E", "C"}))}});
    case StatusClass::Enriched: return Value("C");
    case StatusClass::PendingValidated: return Value(M{{"$nin", Value(Texts({"V", "E", "C"}))}});
    case StatusClass::PendingEnriched: return Value(M{{"$ne", Value("C")}});
    case StatusClass::None: break;
  }
  return std::nullopt;
}

void SortRanked(std::vector<WorstValidatedStruct>& rows, bool descending) {
  if (descending) {
    std::sort(rows.begin(), rows.end(),
              [](const WorstValidatedStruct& a, const WorstValidatedStruct& b) {
                return ByNumber(b, a);
              });
  } else {
    std::sort(rows.begin(), rows.end(), ByNumber);
  }
}

Value GlobalComparisonBar(double all, double counted) {
  return Value(M{{"_id", Value("Global")},
                 {"Count", Value(all > 0 ? counted / all * 100 : 0.0)},
                 {"Value", Value(counted)},
                 {"Flag", Value("Global")}});
}

void AppendComparisonBars(List& out, std::vector<WorstValidatedStruct> rows, const char* flag) {
  SortRanked(rows, true);
  for (const WorstValidatedStruct& r : rows) {
    out.push_back(Value(M{{"_id", Value(r.Country)},
                          {"Count", Value(r.Value)},
                          {"Value", Value(r.Count)},
                          {"Flag", Value(flag)}}));
  }
}

std::vector<std::int64_t> DenseRanks(const std::vector<WorstValidatedStruct>& rows,
                                     bool descending) {
  // Distinct percentages (the rows are sorted, so equal values are adjacent).
  std::int64_t distinct = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].Value != rows[i - 1].Value) ++distinct;
  }
  std::vector<std::int64_t> out;
  std::int64_t rank = descending ? 0 : distinct + 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].Value != rows[i - 1].Value) rank += descending ? 1 : -1;
    out.push_back(rank);
  }
  return out;
}

std::int64_t Position(const std::vector<double>& percentages, std::optional<double> current,
                      bool descending) {
  if (!current) return 0;
  std::int64_t p = 0;
  for (double v : percentages) {
    if (descending ? v >= *current : v <= *current) ++p;
  }
  return p;
}

Window ClipWindow(std::int64_t from, std::int64_t to, std::size_t size) {
  Window w;
  w.from = std::max<std::int64_t>(from, 0);
  w.to = std::min<std::int64_t>(to, std::int64_t(size) - 1);
  return w;
}

std::string CategoryKey(std::string_view category, bool keepAmpersand) {
  std::string out;
  for (char c : category) {
    if (c == ' ' || c == ',' || c == '\'' || (c == '&' && !keepAmpersand)) continue;
    out += c;
  }
  return out;
}

std::string TitleCase(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char c = (unsigned char)out[i];
    if (IsAsciiSeparator(c)) {
      start = true;
      ++i;
      continue;
    }
    if (std::size_t n = UnicodeBlank(out, i)) {
      start = true;
      i += n;
      continue;
    }
    if (start && c >= 'a' && c <= 'z') out[i] = char(c - 'a' + 'A');
    start = false;
    // Skip the rest of a multi-byte character.
    std::size_t n = 1;
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    i += n;
  }
  return out;
}

}  // namespace edition::analysis
