// The FTE resource tables and the FTE pop-up donut tables: their readers
// (each runs one fixed query on the caller's connection over the collection
// it is given) and the documents the steps save. Both editions follow the
// same rules; they differ in the product condition of the CEF reader, the
// collections and how the documents are written.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "edition/generate/frame.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "toolkit/value.h"

namespace edition::generate {

// ---- readers: grouped ones give rows {"_id": {keys...}, "fte": sum} ----

// Every FTE row, whole.
Rows getLegalFTE(holdra::IConnection& conn, const std::string& coll);
// FTE sums per country, legal entity and team function / per country and
// team function.
Rows getFTEPupUp(holdra::IConnection& conn, const std::string& coll);
Rows getFTEPupUpC(holdra::IConnection& conn, const std::string& coll);
// Raw rows outside the placeholder countries, of the edition's CEF products
// (product), supplied by "IGS" or "Teams", CEF-critical and active. With
// fields named, only those fields (and "_id") are read.
Rows getAllData(holdra::IConnection& conn, const std::string& coll, const holdra::Filter& product,
                std::vector<std::string> fields = {});
// Service FTE per supplying team of active raw rows critical on both flags.
Rows getAllDataCritical(holdra::IConnection& conn, const std::string& coll);
// Service FTE of active "IGS" / "Teams" rows per supplying team (the "C"
// forms without the legal entity).
Rows getSuppTypeIGS(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeIGSC(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeTeams(holdra::IConnection& conn, const std::string& coll);
Rows getSuppTypeTeamsC(holdra::IConnection& conn, const std::string& coll);

// ---- the FTE resource tables ----

// The FTE rows' country and legal entity by key (country, legal entity and,
// with function, team function, kept apart: edition::PartsKey); a later row
// with the same key wins.
struct FteLookup {
  std::unordered_map<std::string, std::string> country, legal;
  FteLookup(const std::vector<toolkit::M>& teams, bool withFunction);
  std::string Country(const std::string& key) const;
  std::string Legal(const std::string& key) const;
};

// The CEF FTE document of one raw row: without function a
// CEFFTEResourceModel record (unmatched fields empty); with function a plain
// map that leaves the unmatched fields out.
toolkit::Value CefFteDoc(const toolkit::M& row, const FteLookup& lookup, bool withFunction);
// The critical FTE document of one group row (lookup with function).
toolkit::Value CriticalFteDoc(const toolkit::M& groupRow, const FteLookup& lookup);

// ---- the FTE pop-up donuts ----

// The supplier sums of one kind by key (supplier country, with legal the
// supplier legal entity, function name; kept apart): type and FTE.
struct KindSums {
  std::unordered_map<std::string, std::string> type;
  std::unordered_map<std::string, double> fte;
  KindSums(const std::vector<toolkit::M>& rows, bool withLegal);
  std::string Type(const std::string& key) const;
  double Fte(const std::string& key) const;
};

// The donut figures of one FTE group.
struct Donut {
  std::string type, igs, teams;
  double fte = 0, fteigs = 0, fteteams = 0, notmapped = 0, percent = 0;
};
Donut DonutOf(double fte, const KindSums& igs, const KindSums& teams, const std::string& key);

// The donut document of one FTE sum row: an FTEdonutpopupModel record (per
// legal entity) or an FTEdonutpopupCountryModel record.
toolkit::Value DonutDoc(const toolkit::M& sumRow, const KindSums& igs, const KindSums& teams, bool perLegal);

}  // namespace edition::generate
