#include "edition/routes/summarytally.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_set>

#include "edition/helper/partskey.h"
#include "edition/routes/externalsummary.h"
#include "toolkit/convert.h"

namespace edition::routes {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kSep = " ~ ";

// Keys met once, each counted for the group that met it first: one key set
// for the whole level, or one per group.
class KeySet {
 public:
  bool Add(const std::string& group, const std::string& key, bool perGroup) {
    const bool fresh = met_.insert(perGroup ? PartsKey({group, key}) : key).second;
    if (fresh) ++count_[group];
    return fresh;
  }
  std::int64_t Of(const std::string& group) const {
    auto it = count_.find(group);
    return it == count_.end() ? 0 : it->second;
  }

 private:
  std::unordered_set<std::string> met_;
  std::map<std::string, std::int64_t> count_;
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
  if (row.GetString("slainplace") != "Y") return 1;
  return row.GetString("slaocircompliant") == "Y" ? 0 : 2;
}

// The key sets and sums of one level (country, or legal entity of a country).
struct SummaryTally::Level {
  KeySet levelOne, cef, sla, vendors, contracts, critical, other, withDoi, withoutDoi;
  std::map<std::string, std::vector<std::int64_t>> donut;
  std::map<std::string, double> criticalFte;
  std::vector<std::int64_t>& Donut(const std::string& group, std::size_t slices) {
    auto& d = donut[group];
    if (d.empty()) d.assign(slices, 0);
    return d;
  }
  std::vector<std::int64_t> DonutOf(const std::string& group, std::size_t slices) const {
    auto it = donut.find(group);
    return it == donut.end() ? std::vector<std::int64_t>(slices, 0) : it->second;
  }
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

}  // namespace

SummaryTally::SummaryTally(Kind kind, Side side, const ExternalPolicy& cef, const SummaryTallyPolicy& policy)
    : kind_(kind),
      side_(side),
      cefField_(cef.CefField),
      cefValues_(cef.CefValues),
      policy_(policy),
      country_(std::make_unique<Level>()),
      legal_(std::make_unique<Level>()) {}

SummaryTally::~SummaryTally() = default;

void SummaryTally::Add(const M& r) {
  const std::string c = r.GetString(side_.countryField);
  const std::string l = r.GetString(side_.legalField);
  const std::string g = l + kSep + c;
  if (legalsOf_.find(c) == legalsOf_.end()) countries_.push_back(c);
  auto& legals = legalsOf_[c];
  if (legalSeen_.insert(g).second) legals.push_back(l);

  const bool perGroup = kind_ == Kind::InEntity && policy_.InEntityKeysPerGroup;
  const std::string function = r.GetString(cefField_.c_str());
  const std::string cefFlag = r.GetString("cefcritical");
  const std::string parent = r.GetString("parentprocessname");
  const bool isCef =
      cefFlag == "Y" && std::find(cefValues_.begin(), cefValues_.end(), function) != cefValues_.end();
  const bool isCritical = r.GetString("pfpcritical") == "Y";
  // External ids are read as numbers where they are numbers, else as their
  // texts (ExternalId). Keys of several fields keep their fields apart; the
  // legal level's key is the country key behind the legal entity.
  const std::string sub =
      kind_ == Kind::External ? ExternalId(r, "subgroupid") : r.GetString("subgroupid");
  const std::string service = PartsKey(
      {c, parent, r.GetString("servicedescription"), r.GetString("processname"), function});
  const std::string legalPrefix = PartsKey({l});

  // A measure on both levels: the legal level's key is the country key
  // behind "L ~ ".
  auto both = [&](KeySet Level::*set, const std::string& key) {
    (country_.get()->*set).Add(c, key, perGroup);
    (legal_.get()->*set).Add(g, legalPrefix + key, perGroup);
  };
  both(&Level::levelOne, PartsKey({c, parent}));
  if (isCef) both(&Level::cef, PartsKey({c, function, sub, cefFlag}));
  both(isCritical ? &Level::critical : &Level::other, service);

  const std::size_t slices = Categories(kind_).size();
  const std::int64_t weight = r.GetInt("count");
  switch (kind_) {
    case Kind::Intra: {
      const Value id = r.Get("slaid");
      if (policy_.NullIdsCount || toolkit::ToString(id) != "NULL") {
        both(&Level::sla, PartsKey({c, toolkit::ToString(id)}));
      }
      const int slice = SlaSlice(r);
      country_->Donut(c, slices)[slice] += weight;
      legal_->Donut(g, slices)[slice] += weight;
      break;
    }
    case Kind::External: {
      const std::string vendor = r.GetString("suppliername");
      const bool contract = policy_.NullIdsCount || r.GetString("contractid") != "NULL";
      const std::string contractId = ExternalId(r, "contractid");
      if (policy_.ReceivingPartyKeys) {
        // The receiving side's country and legal entity with the vendor or
        // contract.
        const std::string rc = r.GetString("receivercountry");
        const std::string rl = r.GetString("receiverlegalentity");
        country_->vendors.Add(c, PartsKey({rc, vendor}), false);
        legal_->vendors.Add(g, PartsKey({rl, rc, vendor}), false);
        if (contract) {
          country_->contracts.Add(c, PartsKey({rc, contractId}), false);
          legal_->contracts.Add(g, PartsKey({rl, rc, contractId}), false);
        }
      } else {
        country_->vendors.Add(c, PartsKey({c, vendor}), false);
        legal_->vendors.Add(g, PartsKey({l, c, vendor}), false);
        if (contract) {
          country_->contracts.Add(c, PartsKey({c, contractId}), false);
          legal_->contracts.Add(g, PartsKey({l, c, contractId}), false);
        }
      }
      for (int slice : ContractSlices(r)) {
        country_->Donut(c, slices)[slice] += weight;
        legal_->Donut(g, slices)[slice] += weight;
      }
      break;
    }
    case Kind::InEntity: {
      const std::string doi = r.GetString("doi");
      const bool yes = doi == "Y";
      const std::string key = PartsKey({c, toolkit::ToString(r.Get("servicerefid")), doi});
      // A DOI key adds the count of the first group that has it.
      KeySet Level::*set = yes ? &Level::withDoi : &Level::withoutDoi;
      if ((country_.get()->*set).Add(c, key, perGroup)) country_->Donut(c, slices)[yes ? 0 : 1] += weight;
      if ((legal_.get()->*set).Add(g, legalPrefix + key, perGroup)) legal_->Donut(g, slices)[yes ? 0 : 1] += weight;
      if (isCritical && cefFlag == "Y") {
        const double fte = r.GetFloat64("fte");
        country_->criticalFte[c] += fte;
        legal_->criticalFte[g] += fte;
      }
      break;
    }
  }
}

List SummaryTally::Countries(bool withIds) const {
  const std::vector<const char*>& categories = Categories(kind_);
  // The measures of a row, in the stored summaries' order.
  auto measures = [&](M& row, const Level& lv, const std::string& group) {
    row.Set("Level1Process", Int32(lv.levelOne.Of(group)));
    row.Set("CEF", Int32(lv.cef.Of(group)));
    if (kind_ == Kind::Intra) {
      row.Set("NumSLA", Int32(lv.sla.Of(group)));
    } else {
      row.Set("Vendors", Int32(lv.vendors.Of(group)));
      row.Set("Contracts", Int32(lv.contracts.Of(group)));
    }
  };
  auto donut = [&](M& row, const Level& lv, const std::string& group, const char* totalName) {
    const std::vector<std::int64_t> d = lv.DonutOf(group, categories.size());
    std::int64_t total = 0;
    for (std::int64_t v : d) total += v;
    row.Set(totalName, Int32(total));
    row.Set("DetailsDonut", Value(DonutList(categories, d, true)));
  };
  List docs = List::Make();
  for (const std::string& c : countries_) {
    M doc = M::Make();
    if (withIds) doc.Set("_id", Value(toolkit::ObjectId::New()));
    doc.Set("Country", Value(c));
    List legal = List::Make();
    const std::vector<std::string>& legals = legalsOf_.at(c);
    for (const std::string& l : legals) {
      const std::string g = l + kSep + c;
      M e{{"Country", Value(c)}, {"CountryLegal", Value(side_.legalJoined ? g : l)}};
      measures(e, *legal_, g);
      e.Set("CriticalService", Value(Share(legal_->critical.Of(g), legal_->other.Of(g))));
      donut(e, *legal_, g, "TotalDonutLegal");
      legal.push_back(Value(e));
    }
    measures(doc, *country_, c);
    doc.Set("LegalEntity", Int32(static_cast<std::int64_t>(legals.size())));
    doc.Set("CriticalService", Value(Share(country_->critical.Of(c), country_->other.Of(c))));
    donut(doc, *country_, c, "TotalDonut");
    doc.Set("DetailsLegal", Value(legal));
    docs.push_back(Value(doc));
  }
  return docs;
}

void SummaryTally::Flat(std::vector<M>& countries, std::vector<M>& legal, bool withIds) const {
  const std::vector<const char*>& categories = Categories(kind_);
  // The figures every in-entity row carries; gives the donut's total.
  auto fill = [&](M& row, const Level& lv, const std::string& group) {
    row.Set("Leveloneprocess", Value(lv.levelOne.Of(group)));
    row.Set("CEF", Value(lv.cef.Of(group)));
    row.Set("CriticalService", Value(Share(lv.critical.Of(group), lv.other.Of(group))));
    auto fte = lv.criticalFte.find(group);
    row.Set("CriticalFTE", Value(fte == lv.criticalFte.end() ? 0.0 : fte->second));
    const std::vector<std::int64_t> d = lv.DonutOf(group, categories.size());
    row.Set("DetailsDonut", Value(DonutList(categories, d, false)));
    return d[0] + d[1];
  };
  for (const std::string& c : countries_) {
    const std::vector<std::string>& legals = legalsOf_.at(c);
    M row = M::Make();
    if (withIds) row.Set("_id", Value(toolkit::ObjectId::New()));
    row.Set("Country", Value(c));
    const std::int64_t total = fill(row, *country_, c);
    row.Set("LegalEntity", Value(static_cast<std::int64_t>(legals.size())));
    row.Set("TotalDonut", Value(total));
    countries.push_back(std::move(row));
    for (const std::string& l : legals) {
      const std::string g = l + kSep + c;
      M e = M::Make();
      if (withIds) e.Set("_id", Value(toolkit::ObjectId::New()));
      e.Set("Country", Value(c));
      e.Set("CountryLegal", Value(side_.legalJoined ? g : l));
      const std::int64_t subTotal = fill(e, *legal_, g);
      e.Set("TotalDonutLegal", Value(subTotal));
      legal.push_back(std::move(e));
    }
  }
}

}  // namespace edition::routes
