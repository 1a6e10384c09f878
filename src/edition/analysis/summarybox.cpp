#include "edition/analysis/summarybox.h"

#include "toolkit/convert.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::string_view kBoxes[] = {"Level1Process", "CEF",       "Suppliers", "FTE",
                                       "Contract",      "Buildings", "FMIS",      "Resolution"};
constexpr std::string_view kNetBoxes[] = {"Level1Process", "Suppliers", "Buildings", "Contract"};

M Box(Value necessary, Value notnecessary) {
  return M{{"notnecessary", std::move(notnecessary)}, {"necessary", std::move(necessary)}};
}

Value Count(std::size_t n) { return Value(std::int64_t(n)); }

}  // namespace

std::string summaryBoxCollection(std::string_view box) {
  for (std::string_view b : kBoxes) {
    if (b == box) return "dataocirtrancesummarybox_" + std::string(box);
  }
  return "dataocirtrancesummarybox";
}

bool subtractsNecessary(std::string_view box) {
  for (std::string_view b : kNetBoxes) {
    if (b == box) return true;
  }
  return false;
}

// ---- from the raw records ----

void RawSummaryFold::Add(const M& row) {
  const bool pfp = row.GetString("pfpcritical") == "Y";
  const std::string category = row.GetString("categoryname_");
  if (category == "Transaction Banking" || category == "Retail Products") {
    const std::string item = row.GetString("receivercountry") + "|" +
                             row.GetString("receiverlegalentity") + "|" + category + "|" +
                             row.GetString("subgroupid") + "|" + row.GetString("productfunction");
    (row.GetString("cefcritical") == "Y" ? cef_.necessary : cef_.notnecessary).insert(item);
  }
  auto item = [pfp](Sides& s, const std::string& key) {
    s.notnecessary.insert(key);
    if (pfp) s.necessary.insert(key);
  };
  item(buildings_, row.GetString("buildingname"));
  const char* side = pfp ? "necessary" : "notnecessary";
  fte_.Set(side, Value(fte_.GetFloat64(side) + row.GetFloat64("servicefte")));
  item(suppliers_, row.GetString("supplierlegalentity"));
  item(level1_, row.GetString("parentprocessname"));
  for (const char* f : {"slaid", "iscrefid", "contractid"}) {
    item(contract_, std::string(f) + "|" + row.GetString(f));
  }

  auto y = [&row](const char* f) { return row.GetString(f) == "Y"; };
  const bool sla = y("slainplace") && y("slaocircompliant");
  const bool contractOk = (y("contractavailable") && y("contractresolutioncritical") &&
                           y("contractresolutionlangproofed") && y("contractmeetspra")) ||
                          row.GetString("contractresolutioncritical") == "N";
  const std::string type = row.GetString("suppliertype");
  // Rows on the "no gap" side step nogap and write notnecessary, the others
  // gap and necessary; Teams and FMI_TPS count the other way round.
  auto noGap = [this] { resNotnecessary_ = ++nogap_; };
  auto gap = [this] { resNecessary_ = ++gap_; };
  if (type == "IGS") {
    sla ? noGap() : gap();
  } else if (type == "Systems") {
    const std::string ext = row.GetString("systemexternalyn");
    if (ext == "N") {
      sla ? noGap() : gap();
    } else if (ext == "Y") {
      contractOk ? noGap() : gap();
    }
  } else if (type == "Teams") {
    const bool ok = sla && y("doi");
    ok ? ++gap_ : ++nogap_;
    if (requestType_ == "Teams") {
      resNotnecessary_ = gap_ + nogap_;
      resNecessary_ = 0;
    } else if (ok) {
      resNotnecessary_ = gap_;
    } else {
      resNecessary_ = nogap_;
    }
  } else if (type == "FMI_TPS") {
    if (contractOk) {
      resNotnecessary_ = ++gap_;
    } else {
      resNecessary_ = ++nogap_;
    }
  }
}

M RawSummaryFold::Result() const {
  auto net = [](const Sides& s) {
    return Box(Count(s.necessary.size()),
               Value(std::int64_t(s.notnecessary.size()) - std::int64_t(s.necessary.size())));
  };
  auto slot = [](const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); };
  return M{{"CEF", Value(Box(Count(cef_.necessary.size()), Count(cef_.notnecessary.size())))},
           {"Buildings", Value(net(buildings_))},
           {"FTE", Value(Box(Value(fte_.GetFloat64("necessary")),
                             Value(fte_.GetFloat64("notnecessary"))))},
           {"Suppliers", Value(net(suppliers_))},
           {"Level1Process", Value(net(level1_))},
           {"Contract", Value(net(contract_))},
           {"FMIS", Value(Box(Value(std::int64_t(0)), Value(std::int64_t(0))))},
           {"Resolution", Value(Box(slot(resNecessary_), slot(resNotnecessary_)))}};
}

// ---- from the summary-box collection ----

void CollectionBoxFold::Add(const M& row) {
  for (const char* side : {"notnecessary", "necessary"}) {
    if (box_ == "FTE") {
      figures_.Set(side, Value(figures_.GetFloat64(side) + row.GetFloat64(side)));
    } else if (box_ == "Resolution") {
      figures_.Set(side, Value(figures_.GetInt(side) + row.GetInt(side)));
    } else {
      std::set<std::string>& set = std::string_view(side) == "necessary" ? necessary_ : notnecessary_;
      const Value v = row.Get(side, Value());
      if (const toolkit::List* l = v.AsList()) {
        for (const Value& e : l->items()) set.insert(toolkit::ToString(e));
      } else if (!v.IsNil()) {
        // Not written by the summary-box program: a lone value is one item.
        set.insert(toolkit::ToString(v));
      }
    }
  }
}

M CollectionBoxFold::Result() const {
  if (box_ == "FTE") return figures_;
  if (box_ == "Resolution") {
    if (!teamsOnly_) return figures_;
    return Box(Value(std::int64_t(0)),
               Value(figures_.GetInt("necessary") + figures_.GetInt("notnecessary")));
  }
  std::int64_t nec = std::int64_t(necessary_.size());
  std::int64_t notnec = std::int64_t(notnecessary_.size());
  if (subtractsNecessary(box_)) notnec -= nec;
  return Box(Value(nec), Value(notnec));
}

}  // namespace edition::analysis
