#include "edition/routes/summarytally.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "edition/helper/fieldtexts.h"
#include "edition/helper/partskey.h"
#include "edition/routes/externalsummary.h"
#include "toolkit/convert.h"

namespace edition::routes {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kSep = " ~ ";

// Counts by group number.
class Counts {
 public:
  void Add(std::uint32_t group) {
    if (n_.size() <= group) n_.resize(group + 1, 0);
    ++n_[group];
  }
  std::int64_t Of(std::uint32_t group) const { return group < n_.size() ? n_[group] : 0; }

 private:
  std::vector<std::int64_t> n_;
};

// Keys met once, each counted for the group that met it first: one key set
// for the whole level, or one per group. Groups are numbered (Groups below).
class KeySet {
 public:
  bool Add(std::uint32_t group, std::string_view groupName, const std::string& key, bool perGroup) {
    const bool fresh = perGroup ? met_.insert(PartsKey({groupName, key})).second : met_.insert(key).second;
    if (fresh) count_.Add(group);
    return fresh;
  }
  std::int64_t Of(std::uint32_t group) const { return count_.Of(group); }

 private:
  std::unordered_set<std::string> met_;
  Counts count_;
};

// A set of 64-bit numbers (all but ~0), open addressing.
class NumberSet {
 public:
  bool Insert(std::uint64_t k) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    for (std::size_t i = Mix(k) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == kFree) {
        slots_[i] = k;
        ++size_;
        return true;
      }
      if (slots_[i] == k) return false;
    }
  }

 private:
  static constexpr std::uint64_t kFree = ~std::uint64_t(0);
  static std::size_t Mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return std::size_t(k);
  }
  void Grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), kFree);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (std::uint64_t k : old)
      if (k != kFree) Insert(k);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0, size_ = 0;
};

// The distinct keys of one measure on both levels. Each such key begins with
// its country, so it is met by one country only, and the legal level's key
// (the legal entity before it) is told by its legal group and the country
// key's number. A key set per group would hold the same keys.
class BothKeys {
 public:
  struct Fresh {
    bool country, legal;
  };
  Fresh Add(std::uint32_t legalGroup, const std::string& key) {
    auto [at, fresh] = ids_.try_emplace(key, std::uint32_t(ids_.size()));
    return {fresh, pairs_.Insert(std::uint64_t(legalGroup) << 32 | at->second)};
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  NumberSet pairs_;
};

// An id of the external groups: a whole number (stored as a number or as its
// digits, "00123" as 123) is that number; any other id is its own text, so
// ids that are no numbers never merge into one.
std::string ExternalId(const M& r, const char* field) {
  const Value v = r.Get(field);
  const std::string* text = v.AsString();
  if (!text) return std::to_string(r.GetInt(field));
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const bool number = !digits.empty() && digits.size() <= 18 &&
                      std::all_of(digits.begin(), digits.end(),
                                  [](char ch) { return ch >= '0' && ch <= '9'; });
  return number ? std::to_string(r.GetInt(field)) : *text;
}

// A whole number as the stored summaries hold it: 32-bit where it fits.
Value Int32(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Value(static_cast<std::int32_t>(v));
  return Value(v);
}

double Share(std::int64_t critical, std::int64_t other) {
  if (critical == 0) return 0;
  return static_cast<double>(critical) / static_cast<double>(other + critical) * 100.0;
}

List DonutList(const std::vector<const char*>& categories, const std::vector<std::int64_t>& values,
               bool int32) {
  List l = List::Make();
  for (std::size_t i = 0; i < categories.size(); ++i)
    l.push_back(Value(M{{"value", int32 ? Int32(values[i]) : Value(values[i])}, {"category", Value(categories[i])}}));
  return l;
}

}  // namespace

int SlaSlice(const M& row) {
  FieldTexts text(row);
  if (text("slainplace") != "Y") return 1;
  return text("slaocircompliant") == "Y" ? 0 : 2;
}

// The key sets and sums of one level (country, or legal entity of a
// country), by group number.
struct SummaryTally::Level {
  Counts levelOne, cef, sla, critical, other;
  KeySet vendors, contracts, withDoi, withoutDoi;
  std::vector<std::vector<std::int64_t>> donut;
  std::vector<double> criticalFte;
  std::vector<std::int64_t>& Donut(std::uint32_t group, std::size_t slices) {
    if (donut.size() <= group) donut.resize(group + 1);
    auto& d = donut[group];
    if (d.empty()) d.assign(slices, 0);
    return d;
  }
  std::vector<std::int64_t> DonutOf(std::uint32_t group, std::size_t slices) const {
    return group < donut.size() && !donut[group].empty() ? donut[group] : std::vector<std::int64_t>(slices, 0);
  }
  void AddFte(std::uint32_t group, double fte) {
    if (criticalFte.size() <= group) criticalFte.resize(group + 1, 0.0);
    criticalFte[group] += fte;
  }
  double FteOf(std::uint32_t group) const { return group < criticalFte.size() ? criticalFte[group] : 0.0; }
};

// The keys the counts of both levels count.
struct SummaryTally::Keys {
  BothKeys levelOne, cef, sla, critical, other;
};

// The countries and legal entities met, numbered in the order first met.
struct SummaryTally::Groups {
  struct Country {
    std::string name;
    std::vector<std::string> legals;      // in the order first met
    std::vector<std::uint32_t> legalIds;  // their group numbers
  };
  std::vector<Country> countries;
  std::unordered_map<std::string, std::uint32_t> countryIds;
  std::unordered_map<std::string, std::uint32_t> legalIds;  // by "L ~ C"
};

namespace {

const std::vector<const char*>& Categories(SummaryTally::Kind kind) {
  static const std::vector<const char*> sla = {"OCIRCompliant", "NoSLA", "NonCompliantSLA"};
  static const std::vector<const char*> contract = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
  static const std::vector<const char*> doi = {"TeamWithDOI", "TeamWithoutDOI"};
  switch (kind) {
    case SummaryTally::Kind::Intra: return sla;
    case SummaryTally::Kind::External: return contract;
    default: return doi;
  }
}

// key = the parts' key (PartsKey), made in key's own room.
void KeyOf(std::string& key, std::initializer_list<std::string_view> parts) {
  key.clear();
  for (std::string_view p : parts) AppendKeyPart(key, p);
}

}  // namespace

SummaryTally::SummaryTally(Kind kind, Side side, const ExternalPolicy& cef, const SummaryTallyPolicy& policy)
    : kind_(kind),
      side_(side),
      cefField_(cef.CefField),
      cefValues_(cef.CefValues),
      policy_(policy),
      groups_(std::make_unique<Groups>()),
      keys_(std::make_unique<Keys>()),
      country_(std::make_unique<Level>()),
      legal_(std::make_unique<Level>()) {}

SummaryTally::~SummaryTally() = default;

void SummaryTally::Add(const M& r) {
  FieldTexts text(r);
  std::string& c = c_;
  std::string& g = g_;
  c.assign(text(side_.countryField));
  const std::string_view l = text(side_.legalField);
  g.assign(l);
  g += kSep;
  g += c;
  auto [countryAt, newCountry] = groups_->countryIds.try_emplace(c, std::uint32_t(groups_->countries.size()));
  const std::uint32_t ci = countryAt->second;
  if (newCountry) groups_->countries.push_back({c, {}, {}});
  auto [legalAt, newLegal] = groups_->legalIds.try_emplace(g, std::uint32_t(groups_->legalIds.size()));
  const std::uint32_t gi = legalAt->second;
  if (newLegal) {
    Groups::Country& country = groups_->countries[ci];
    country.legals.emplace_back(l);
    country.legalIds.push_back(gi);
  }

  const bool perGroup = kind_ == Kind::InEntity && policy_.InEntityKeysPerGroup;
  const std::string_view function = text(cefField_.c_str());
  const std::string_view cefFlag = text("cefcritical");
  const std::string_view parent = text("parentprocessname");
  const bool isCef =
      cefFlag == "Y" && std::find(cefValues_.begin(), cefValues_.end(), function) != cefValues_.end();
  const bool isCritical = text("pfpcritical") == "Y";
  // A measure on both levels: the legal level's key is the country key
  // behind the legal entity. Keys of several fields keep their fields apart.
  std::string& key = key_;
  auto both = [&](BothKeys Keys::*keys, Counts Level::*counts) {
    const BothKeys::Fresh fresh = (keys_.get()->*keys).Add(gi, key);
    if (fresh.country) (country_.get()->*counts).Add(ci);
    if (fresh.legal) (legal_.get()->*counts).Add(gi);
  };
  KeyOf(key, {c, parent});
  both(&Keys::levelOne, &Level::levelOne);
  if (isCef) {
    // External ids are read as numbers where they are numbers, else as their
    // texts (ExternalId).
    if (kind_ == Kind::External) {
      KeyOf(key, {c, function, ExternalId(r, "subgroupid"), cefFlag});
    } else {
      KeyOf(key, {c, function, text("subgroupid"), cefFlag});
    }
    both(&Keys::cef, &Level::cef);
  }
  KeyOf(key, {c, parent, text("servicedescription"), text("processname"), function});
  if (isCritical) {
    both(&Keys::critical, &Level::critical);
  } else {
    both(&Keys::other, &Level::other);
  }

  const std::size_t slices = Categories(kind_).size();
  const std::int64_t weight = r.GetInt("count");
  switch (kind_) {
    case Kind::Intra: {
      const Value* id = r.Find("slaid");
      const std::string sla = toolkit::ToString(id ? *id : Value());
      if (policy_.NullIdsCount || sla != "NULL") {
        KeyOf(key, {c, sla});
        both(&Keys::sla, &Level::sla);
      }
      const int slice = SlaSlice(r);
      country_->Donut(ci, slices)[slice] += weight;
      legal_->Donut(gi, slices)[slice] += weight;
      break;
    }
    case Kind::External: {
      const std::string_view vendor = text("suppliername");
      const bool contract = policy_.NullIdsCount || text("contractid") != "NULL";
      const std::string contractId = ExternalId(r, "contractid");
      if (policy_.ReceivingPartyKeys) {
        // The receiving side's country and legal entity with the vendor or
        // contract.
        const std::string_view rc = text("receivercountry");
        const std::string_view rl = text("receiverlegalentity");
        KeyOf(key, {rc, vendor});
        country_->vendors.Add(ci, c, key, false);
        KeyOf(key, {rl, rc, vendor});
        legal_->vendors.Add(gi, g, key, false);
        if (contract) {
          KeyOf(key, {rc, contractId});
          country_->contracts.Add(ci, c, key, false);
          KeyOf(key, {rl, rc, contractId});
          legal_->contracts.Add(gi, g, key, false);
        }
      } else {
        KeyOf(key, {c, vendor});
        country_->vendors.Add(ci, c, key, false);
        KeyOf(key, {l, c, vendor});
        legal_->vendors.Add(gi, g, key, false);
        if (contract) {
          KeyOf(key, {c, contractId});
          country_->contracts.Add(ci, c, key, false);
          KeyOf(key, {l, c, contractId});
          legal_->contracts.Add(gi, g, key, false);
        }
      }
      for (int slice : ContractSlices(r)) {
        country_->Donut(ci, slices)[slice] += weight;
        legal_->Donut(gi, slices)[slice] += weight;
      }
      break;
    }
    case Kind::InEntity: {
      const std::string_view doi = text("doi");
      const bool yes = doi == "Y";
      const Value* ref = r.Find("servicerefid");
      KeyOf(key, {c, toolkit::ToString(ref ? *ref : Value()), doi});
      // A DOI key adds the count of the first group that has it; the legal
      // level's key is the country key behind the legal entity.
      KeySet Level::*set = yes ? &Level::withDoi : &Level::withoutDoi;
      if ((country_.get()->*set).Add(ci, c, key, perGroup)) country_->Donut(ci, slices)[yes ? 0 : 1] += weight;
      std::string& legalKey = legalKey_;
      KeyOf(legalKey, {l});
      legalKey += key;
      if ((legal_.get()->*set).Add(gi, g, legalKey, perGroup)) legal_->Donut(gi, slices)[yes ? 0 : 1] += weight;
      if (isCritical && cefFlag == "Y") {
        const double fte = r.GetFloat64("fte");
        country_->AddFte(ci, fte);
        legal_->AddFte(gi, fte);
      }
      break;
    }
  }
}

List SummaryTally::Countries(bool withIds) const {
  const std::vector<const char*>& categories = Categories(kind_);
  // The measures of a row, in the stored summaries' order.
  auto measures = [&](M& row, const Level& lv, std::uint32_t group) {
    row.Set("Level1Process", Int32(lv.levelOne.Of(group)));
    row.Set("CEF", Int32(lv.cef.Of(group)));
    if (kind_ == Kind::Intra) {
      row.Set("NumSLA", Int32(lv.sla.Of(group)));
    } else {
      row.Set("Vendors", Int32(lv.vendors.Of(group)));
      row.Set("Contracts", Int32(lv.contracts.Of(group)));
    }
  };
  auto donut = [&](M& row, const Level& lv, std::uint32_t group, const char* totalName) {
    const std::vector<std::int64_t> d = lv.DonutOf(group, categories.size());
    std::int64_t total = 0;
    for (std::int64_t v : d) total += v;
    row.Set(totalName, Int32(total));
    row.Set("DetailsDonut", Value(DonutList(categories, d, true)));
  };
  List docs = List::Make();
  for (std::uint32_t ci = 0; ci < groups_->countries.size(); ++ci) {
    const Groups::Country& country = groups_->countries[ci];
    const std::string& c = country.name;
    M doc = M::Make();
    if (withIds) doc.Set("_id", Value(toolkit::ObjectId::New()));
    doc.Set("Country", Value(c));
    List legal = List::Make();
    for (std::size_t k = 0; k < country.legals.size(); ++k) {
      const std::string& l = country.legals[k];
      const std::uint32_t gi = country.legalIds[k];
      M e{{"Country", Value(c)}, {"CountryLegal", Value(side_.legalJoined ? l + kSep + c : l)}};
      measures(e, *legal_, gi);
      e.Set("CriticalService", Value(Share(legal_->critical.Of(gi), legal_->other.Of(gi))));
      donut(e, *legal_, gi, "TotalDonutLegal");
      legal.push_back(Value(e));
    }
    measures(doc, *country_, ci);
    doc.Set("LegalEntity", Int32(static_cast<std::int64_t>(country.legals.size())));
    doc.Set("CriticalService", Value(Share(country_->critical.Of(ci), country_->other.Of(ci))));
    donut(doc, *country_, ci, "TotalDonut");
    doc.Set("DetailsLegal", Value(legal));
    docs.push_back(Value(doc));
  }
  return docs;
}

void SummaryTally::Flat(std::vector<M>& countries, std::vector<M>& legal, bool withIds) const {
  const std::vector<const char*>& categories = Categories(kind_);
  // The figures every in-entity row carries; gives the donut's total.
  auto fill = [&](M& row, const Level& lv, std::uint32_t group) {
    row.Set("Leveloneprocess", Value(lv.levelOne.Of(group)));
    row.Set("CEF", Value(lv.cef.Of(group)));
    row.Set("CriticalService", Value(Share(lv.critical.Of(group), lv.other.Of(group))));
    row.Set("CriticalFTE", Value(lv.FteOf(group)));
    const std::vector<std::int64_t> d = lv.DonutOf(group, categories.size());
    row.Set("DetailsDonut", Value(DonutList(categories, d, false)));
    return d[0] + d[1];
  };
  for (std::uint32_t ci = 0; ci < groups_->countries.size(); ++ci) {
    const Groups::Country& country = groups_->countries[ci];
    const std::string& c = country.name;
    M row = M::Make();
    if (withIds) row.Set("_id", Value(toolkit::ObjectId::New()));
    row.Set("Country", Value(c));
    const std::int64_t total = fill(row, *country_, ci);
    row.Set("LegalEntity", Value(static_cast<std::int64_t>(country.legals.size())));
    row.Set("TotalDonut", Value(total));
    countries.push_back(std::move(row));
    for (std::size_t k = 0; k < country.legals.size(); ++k) {
      const std::string& l = country.legals[k];
      M e = M::Make();
      if (withIds) e.Set("_id", Value(toolkit::ObjectId::New()));
      e.Set("Country", Value(c));
      e.Set("CountryLegal", Value(side_.legalJoined ? l + kSep + c : l));
      const std::int64_t subTotal = fill(e, *legal_, country.legalIds[k]);
      e.Set("TotalDonutLegal", Value(subTotal));
      legal.push_back(std::move(e));
    }
  }
}

}  // namespace edition::routes
