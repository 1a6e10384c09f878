// The FTE resource tables of the 2016 run: the CEF and critical service
// rows of RawOCIRTranche matched to the FTEResource team rows of their
// supplier (edition/generate/fte.h). Each reader opens a connection of its
// own, the step one more for its saves; every connection is closed when the
// step ends. A read that fails (no connection, no cursor or a failed fetch)
// ends the step with its error before anything is saved; a failed save is
// printed and the next row goes on. The table steps save by batches through
// the bulk insert where the database's own connection allows it (see
// SaveEach).
#include "edition/generate/fte.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "2016/generate/summaries.h"
#include "2016/generate/tables.h"
#include "docstore/docstore.h"
#include "edition/generate/summaryfte.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/bytes.h"

namespace ed2016::generate {

using edition::generate::Rows;
using toolkit::M;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";
constexpr const char* kFte = "FTEResource";

using Reader = std::function<Rows(holdra::IConnection&)>;

// Documents saved by one bulk insert.
constexpr std::size_t kFteSaveBatch = 4096;

// The BSON form the bulk insert stores of doc as its save would; false when
// doc is to go by the save itself: a save refuses a top-level name with "$"
// where an insert need not, and a document with no BSON form has none.
bool FteInsertForm(const toolkit::Value& doc, std::vector<std::uint8_t>& bson) {
  auto stored = holdra::mongo::StoredDocument(doc);
  if (stored.err) return false;
  const std::vector<std::string> keys = stored.value.Keys();
  if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with('$'); })) return false;
  return !toolkit::ToBson(stored.value, bson);
}

// Saves each of docs (each with an id of its own) into target in their
// order as one Saver save each would: a failure is printed as Saver prints
// it and the next document goes on. On the database's own connection they
// go by batches through the bulk insert, so that the step waits for the
// store's writer once a batch instead of once a document (beside the run's
// other pieces the writer is busy); a batch it refuses goes again one save
// each from its start (what the refused insert stored is replaced by the
// same documents), as does a document with no BSON form or a top-level
// name starting with "$". Elsewhere one save each.
void SaveEach(holdra::IConnection& conn, const std::string& target, const std::vector<toolkit::Value>& docs) {
  edition::generate::DirectSession session(conn);
  edition::generate::Saver save(conn, target);
  std::vector<std::vector<std::uint8_t>> part;
  std::size_t from = 0;  // the index in docs of part's first document
  auto flush = [&](std::size_t end) {
    if (!part.empty() && session->InsertManyBson(session.db(), target, part)) {
      for (std::size_t i = from; i < end; ++i) (void)save.Save(docs[i]);
    }
    part.clear();
    from = end;
  };
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::vector<std::uint8_t> bson;
    if (!session || !FteInsertForm(docs[i], bson)) {
      flush(i);
      (void)save.Save(docs[i]);
      from = i + 1;
      continue;
    }
    part.push_back(std::move(bson));
    if (part.size() == kFteSaveBatch) flush(i + 1);
  }
  flush(docs.size());
}

// The rows of one reader, on a connection of its own.
toolkit::Error ReadOwn(const edition::BaseController& base, const Reader& read, std::vector<M>& rows) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  Rows got = read(*conn);
  if (!got.cursor) return NoCursorError();
  if (got.err) return got.err;
  rows = std::move(got.rows);
  return toolkit::Error();
}

// Opens the step's connection, reads the FTE rows and the service rows, and
// saves one document per service row into target.
toolkit::Error MatchAndSave(const edition::BaseController& base, const Reader& services, const std::string& target,
                            bool withFunction,
                            const std::function<toolkit::Value(const M&, const edition::generate::FteLookup&)>& doc) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  std::vector<M> teams, rows;
  if (toolkit::Error e = ReadOwn(
          base, [](holdra::IConnection& c) { return edition::generate::getLegalFTE(c, kFte); }, teams))
    return e;
  if (toolkit::Error e = ReadOwn(base, services, rows)) return e;
  const edition::generate::FteLookup lookup(teams, withFunction);
  std::vector<toolkit::Value> docs;
  docs.reserve(rows.size());
  for (const M& row : rows) docs.push_back(doc(row, lookup));
  SaveEach(*conn, target, docs);
  return toolkit::Error();
}

Reader CefRows() {
  return [](holdra::IConnection& c) {
    return edition::generate::getAllData(
        c, kRaw, CefProductCondition(),
        {"suppliercountry", "supplierlegalentity", "functionname", "categoryname_", "subgroupid", "cefcritical"});
  };
}

}  // namespace

toolkit::Error CEFFTEResourceNEW(const edition::BaseController& base, const Into& into) {
  return MatchAndSave(
      base, CefRows(), into("CEFFTEResource"), false,
      [](const M& row, const edition::generate::FteLookup& l) { return edition::generate::CefFteDoc(row, l, false); });
}

toolkit::Error CEFFTEResourceNEW2(const edition::BaseController& base, const Into& into) {
  return MatchAndSave(
      base, CefRows(), into("CEFFTEResource2"), true,
      [](const M& row, const edition::generate::FteLookup& l) { return edition::generate::CefFteDoc(row, l, true); });
}

toolkit::Error CriticalFTEResource(const edition::BaseController& base, const Into& into) {
  return MatchAndSave(
      base, [](holdra::IConnection& c) { return edition::generate::getAllDataCritical(c, kRaw); },
      into("CriticalFTEResource"), true,
      [](const M& row, const edition::generate::FteLookup& l) { return edition::generate::CriticalFteDoc(row, l); });
}

toolkit::Error GenerateSummaryFTEResource(const edition::BaseController& base, const Into& into) {
  if (!base.Ctx.Connection) return toolkit::Error::New("no connection");
  const std::string answer = edition::generate::GenerateSummaryFTEResourceOn(
      *base.Ctx.Connection, into("SummaryFTE"), kFte, into("CEFFTEResource"), into("CEFFTEResource2"),
      into("CriticalFTEResource"));
  if (answer == "oke") return {};
  return toolkit::Error::New(answer);
}

namespace {

// The donuts: FTE sums, IGS sums and Teams sums (each reader on a connection
// of its own), one document per FTE sum row.
toolkit::Error Donuts(const edition::BaseController& base, bool perLegal, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  std::vector<M> sums, igsRows, teamsRows;
  if (toolkit::Error e = ReadOwn(
          base,
          [perLegal](holdra::IConnection& c) {
            return perLegal ? edition::generate::getFTEPupUp(c, kFte) : edition::generate::getFTEPupUpC(c, kFte);
          },
          sums))
    return e;
  if (toolkit::Error e = ReadOwn(
          base,
          [perLegal](holdra::IConnection& c) {
            return perLegal ? edition::generate::getSuppTypeIGS(c, kRaw) : edition::generate::getSuppTypeIGSC(c, kRaw);
          },
          igsRows))
    return e;
  if (toolkit::Error e = ReadOwn(
          base,
          [perLegal](holdra::IConnection& c) {
            return perLegal ? edition::generate::getSuppTypeTeams(c, kRaw)
                            : edition::generate::getSuppTypeTeamsC(c, kRaw);
          },
          teamsRows))
    return e;
  const edition::generate::KindSums igs(igsRows, perLegal), teams(teamsRows, perLegal);
  edition::generate::Saver save(*conn, into(perLegal ? "PopUpDonutFTE" : "PopUpDonutFTECountry"));
  for (const M& row : sums) (void)save.Save(edition::generate::DonutDoc(row, igs, teams, perLegal));
  return toolkit::Error();
}

}  // namespace

toolkit::Error PopUpDonut(const edition::BaseController& base, const Into& into) {
  return Donuts(base, true, into);
}
toolkit::Error PopUpDonutCountry(const edition::BaseController& base, const Into& into) {
  return Donuts(base, false, into);
}

}  // namespace ed2016::generate
