// Bodies of the hand-run rebuilds of the receiver and supplier view tables,
// the daily statistics, and the box experiments.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "edition/helper/alphabetic.h"
#include "edition/engines/handrun.h"
#include "edition/helper/calc.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "live/controllers/generate_routes.h"
#include "live/controllers/generatedashboard.h"
#include "live/helper/places.h"
#include "live/generate/detail.h"
#include "live/generate/steps.h"
#include "live/widgets/handtables.h"
#include "live/widgets/steps.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace live::gen {

namespace hr = edition::engines::handrun;

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Runs one hand-started job per handler: each takes a Call and answers with a Value, or in many
// cases with c.Fail when the job goes wrong. The table rebuilds in this file hand BuildAndPublish
// a final collection name and a callback that fills a scratch collection, and the error the
// callback returns decides the outcome. Handlers serving several routes pick their variant from
// c.route. DetailAnalysis differs: it reads its rows first, then leaves the build to DetailJob's
// thread and answers while that thread works. One order matters between routes: the inventory
// table is computed from FilterFMI, which another handler here publishes.
const char* const kRaw = "RawOCIRTranche";

List Texts(const std::vector<std::string>& items) {
  List l = List::Make();
  for (const std::string& s : items) l.push_back(Value(s));
  return l;
}

}  // namespace

// The eight view rebuilds and the diagnostic are shared with the 2016
// edition (edition/engines/handrun).
Value ViewRebuild(Call& c) {
  // An empty target means the route has no view table, so the rebuild is refused before the engine
  // touches the connection.
  if (hr::ViewRebuildTarget(c.route).empty()) return c.Fail("no view table for " + c.route);
  hr::PipeOutcome r = hr::RebuildView(c.conn, c.route);
  if (r.Failed()) return c.Fail(r.FailureText());
  return Value(std::string());
}

Value HugeGroup(Call& c) {
  hr::PipeOutcome r = hr::HugeGroup(c.conn);
  if (r.Failed()) return c.Fail(r.FailureText());
  // The rows go to standard output only; the answer is the same fixed text however many there are,
  // even none.
  for (const M& row : r.rows) toolkit::Println(Value(row));
  return Value("wes");
}

// ---- box experiments ----

const std::vector<std::string>& Boxes() {
  static const std::vector<std::string> b = {"RCV", "SPL", "BP", "PF", "L1", "L2", "L3"};
  return b;
}

// Compares each entry with those after it, so an empty or one-entry list is never a duplicate. The
// quadratic cost is fine for the short selections built below.
bool Isduplicate(const std::vector<std::string>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      if (list[i] == list[j]) return true;
    }
  }
  return false;
}

// Prints selections depth first, extending each prefix by one box. Because max drops before the
// loop tests it, the longest selection has max - 1 boxes: a call with 3 prints [RCV], then [RCV,
// SPL], and the next level down returns at once. Order counts, so [SPL, RCV] is printed too.
void Recursive(const std::vector<std::string>& boxes, int max, const std::vector<std::string>& prefix) {
  --max;
  for (const std::string& code : boxes) {
    if (max <= 0) return;
    std::vector<std::string> sel = prefix;
    sel.push_back(code);
    // Skips only this code, so the remaining boxes are still tried with the same prefix.
    if (Isduplicate(sel)) continue;
    toolkit::Println(Value(Texts(sel)));
    Recursive(boxes, max, sel);
  }
}

std::vector<std::string> BoxPairs() {
  std::vector<std::string> pairs;
  for (const std::string& a : Boxes()) {
    for (const std::string& b : Boxes()) {
      if (a == b) continue;
      std::vector<std::string> sel{a, b};
      // Sorting gives both orders of a pair the same name. The loops yield 7 * 6 = 42 entries for
      // 21 different pairs, and the distinct step below can only merge the two halves if their
      // names match.
      edition::Alphabetic(sel).Sort();
      pairs.push_back(sel[0] + "_" + sel[1]);
    }
  }
  edition::DistinctArrayString(pairs);
  return pairs;
}

Value Combinations(Call&) {
  Recursive(Boxes(), 3, {});
  return Value(std::string());
}

Value CombinationPairs(Call&) {
  std::vector<std::string> pairs = BoxPairs();
  toolkit::Println(Value(Texts(pairs)), "=========", static_cast<std::int64_t>(pairs.size()));
  return Value(std::string());
}

// Writes straight to RCV, with no scratch collection in between, so each successful run leaves its
// document there under a fresh id. A save error comes back as an ordinary Value holding the text,
// not through c.Fail; success gives an empty Value.
Value TestSave(Call& c) {
  M doc{{"_id", Value(toolkit::ObjectId::New())}, {"asu", Value("gatel")}};
  auto q = c.conn.NewQuery();
  q->From("RCV")->SetConfig(holdra::ConfigMultiExec, Value(true))->Save();
  toolkit::Error e = q->Exec(M{{"data", Value(doc)}});
  q->Close();
  if (e) {
    toolkit::Println(e.Text());
    return Value(e.Text());
  }
  return Value();
}

// ---- daily statistics ----

Value DailyStat(Call& c) {
  // Each route maps to the variant number handed to DailyStatOn and the collection that gets
  // published: ManualDailyStatTwo runs variant 2 into ReportDailyStatsTwo. Keep the two in step
  // when adding an entry.
  static const std::map<std::string, std::pair<int, const char*>, std::less<>> tables = {
      {"ManualDailyStatOne", {1, "ReportDailyStatsOne"}},
      {"ManualDailyStatTwo", {2, "ReportDailyStatsTwo"}},
      {"ManualDailyStatThree", {3, "ReportDailyStatsThree"}},
      {"ManualDailyStatFour", {4, "ReportDailyStatsFour"}},
  };
  auto it = tables.find(c.route);
  if (it == tables.end()) return c.Fail("no daily statistics for " + c.route);
  std::string answer;
  toolkit::Error failure = BuildAndPublish(c.conn, it->second.second, [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    answer = widgets::DailyStatOn(it->second.first, out, kRaw, "MappingProcessReport");
    if (answer != "oke") return toolkit::Error::New(answer);
    // The answer text alone does not settle it: a save error recorded in out is still returned as
    // the callback's result.
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value(M{{"oke", Value("oke")}});
}

}  // namespace live::gen

namespace live::gen {

// ---- routes that run a run step's computation and publish its output ----

namespace {

// One step-shared route: the final collection it publishes, how it builds
// the scratch (giving the step's text), the text that means success, and
// the route's success answer.
struct StepRoute {
  const char* final;
  std::function<std::string(generate::StepOutput& out)> build;
  const char* okText;
  Value answer;
};

// Built once on first use and constant afterwards, so references to its entries stay valid while a
// handler runs.
const std::map<std::string, StepRoute, std::less<>>& StepRoutes() {
  static const std::map<std::string, StepRoute, std::less<>> t = {
      {"ManualMasterFilter",
       {"MasterFilter", [](generate::StepOutput& o) { return generate::MasterFilterOn(o, kRaw); }, "success",
        Value("success")}},
      {"ManualMasterCountry",
       {"MasterCountryTest",
        [](generate::StepOutput& o) { return generate::MasterCountryOn(o, kRaw, "FTEResource"); }, "success",
        Value("success")}},
      {"ManualTooltipRowDetails",
       {"TooltipRowDetails",
        [](generate::StepOutput& o) { return widgets::TooltipRowDetailsOn(o.conn, kRaw, o.target); },
        "success", Value("success")}},
      {"ManualSummaryInentity",
       {"SummaryInentity",
        [](generate::StepOutput& o) { return generate::SummaryInentityOn(o.conn, kRaw, o.target); },
        "success", Value("success")}},
  };
  return t;
}

}  // namespace

Value StepShared(Call& c) {
  auto it = StepRoutes().find(c.route);
  if (it == StepRoutes().end()) return c.Fail("no step for " + c.route);
  const StepRoute& r = it->second;
  toolkit::Error failure = BuildAndPublish(c.conn, r.final, [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    const std::string text = r.build(out);
    if (text != r.okText) return toolkit::Error::New(text);
    // Has an effect only for builders that receive the whole StepOutput. The tooltip and summary
    // builders pass on just the connection and target, so for them the text compared above
    // decides.
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return r.answer;
}

}  // namespace live::gen

namespace live::gen {

Value FmiTooltip(Call& c) {
  widgets::FmiTooltipForm form;
  // Only ManualTooltipMap asks for the FMI country; any other route sent here publishes the same
  // TooltipMapFMI collection without that option, so the last run decides which form is stored.
  form.withFmiCountry = c.route == "ManualTooltipMap";
  form.floatFte = true;
  toolkit::Error failure = BuildAndPublish(c.conn, "TooltipMapFMI", [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    const std::string text = widgets::TooltipMapFMIOn(out, kRaw, form);
    return text == "success" ? toolkit::Error() : toolkit::Error::New(text);
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen

namespace live::gen {

// ---- building coordinates ----

Value ManualBuildingLocation(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "BuildingLocation", [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    // Reads FTECore, not the kRaw collection used by most of the rebuilds around it.
    const std::string text = widgets::BuildingLocationOn(out, "FTECore", true);
    if (text != "success") return toolkit::Error::New(text);
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

// The offsets between the loaded source table and the coordinates the maps use.
constexpr double kLatitudeShift = 0.018818;
// Both shifts are stored as positive numbers; the signs are in ManualMasterNull, which subtracts
// the latitude shift and adds this one. A source point of 1.3, 103.8 becomes 1.281182, 103.849854.
constexpr double kLongitudeShift = 0.049854;

Value ManualMasterNull(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "MasterNull", [&](const std::string& scratch) {
    auto q = c.conn.NewQuery();
    // Reads the _old collection and publishes to MasterNull, so running the route again starts
    // from unshifted values and the offsets do not add up.
    auto cur = q->From("MasterNull_old")->Cursor(M());
    if (cur.err || !cur.value) {
      q->Close();
      return toolkit::Error::New(std::string(kNoCursor));
    }
    std::vector<M> rows;
    toolkit::Error read = holdra::FetchInto(*cur.value, rows, 0, false);
    cur.value->Close();
    q->Close();
    // Checked only after the cursor and query are closed, so a failed read leaves neither open.
    if (read) return read;
    auto save = c.conn.NewQuery();
    save->From(scratch)->SetConfig(holdra::ConfigMultiExec, Value(true))->Save();
    toolkit::Error first;
    for (const M& r : rows) {
      const double lat = r.GetFloat64("latitude") - kLatitudeShift;
      const double lon = r.GetFloat64("longitude") + kLongitudeShift;
      M doc{{"_id", Value(toolkit::ObjectId::New())},
            {"buildingname", Value(r.GetString("buildingname"))},
            {"country", Value(r.GetString("country"))},
            {"latitude", Value(toolkit::ToFloat64(Value(lat), 6, toolkit::RoundAuto))},
            {"longitude", Value(toolkit::ToFloat64(Value(lon), 6, toolkit::RoundAuto))}};
      if (toolkit::Error e = save->Exec(M{{"data", Value(doc)}})) {
        toolkit::Println(e.Text());
        // A failed save does not stop the loop: later rows are still tried and each error is
        // printed, but only the first is returned.
        if (!first) first = e;
      }
    }
    save->Close();
    return first;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen

// ---- detail analysis ----

namespace live::gen {

// Joins the earlier thread before setting running_, so that thread's closing running_ = false
// cannot overwrite the new true. The new thread captures this, so the DetailJob must outlive it.
void DetailJob::Start(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();  // an earlier build has ended (the guard says so)
  running_ = true;
  thread_ = std::jthread([this, fn = std::move(fn)](std::stop_token st) {
    fn(st);
    running_ = false;
  });
}

// Waits with mu_ held, so the build function must not call back into this DetailJob: it would wait
// for the lock while this call waits for it.
void DetailJob::StopAndJoin() {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// Only asks; the build ends when it next looks at its stop token. With no thread started this does
// nothing.
void DetailJob::RequestStop() {
  std::lock_guard lock(mu_);
  thread_.request_stop();
}

// Holds mu_ for the whole wait, so a RequestStop meant to shorten it has to come first.
void DetailJob::Join() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
}

Value DetailAnalysis(Call& c) {
  std::int64_t count = 0;
  {
    auto q = c.conn.NewQuery();
    auto cur = q->From(kRaw)->Cursor(M());
    // A cursor that fails to open leaves count at 0, which takes the same early exit as an empty
    // collection.
    if (!cur.err && cur.value) {
      count = cur.value->Count();
      cur.value->Close();
    }
    q->Close();
  }
  toolkit::Println(count);
  // Nothing to read: nothing is built.
  if (count <= 0) return Value("proess background");
  // Pages are read before the answer is given, so a read error can still reach the caller. The
  // ticket has not been moved yet at this point.
  auto rows = generate::ReadDetailPages(c.ctrl.connect, kRaw, count);
  if (rows.err) return Value(std::string(kFetchPrefix) + rows.err.Text());
  toolkit::Println(static_cast<std::int64_t>(rows.value.size()));

  // The build holds the guard until it ends.
  auto ticket = std::make_shared<edition::engines::RunTicket>(std::move(*c.ticket));
  auto connect = c.ctrl.connect;
  auto data = std::make_shared<std::vector<M>>(std::move(rows.value));
  // Captures copies and shared pointers, never c, because the handler returns while the thread is
  // still working. The thread opens its own connection for the same reason.
  c.ctrl.detail->Start([ticket, connect, data](std::stop_token stop) {
    auto conn = connect ? connect()
                        : toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{
                              nullptr, toolkit::Error::New("no connection")};
    if (conn.err || !conn.value) {
      toolkit::Println(conn.err ? conn.err.Text() : std::string("no connection"));
      return;
    }
    std::vector<M> records = generate::BuildDetailRecords(*data, stop);
    toolkit::Println(static_cast<std::int64_t>(records.size()));
    // The view codes hold "PF" alone: every record belongs to that one
    // combination, whose name the records are published under.
    {
      const std::string comb = generate::DetailCombinations().front();
      toolkit::Error e = BuildAndPublish(*conn.value, comb, [&](const std::string& scratch) -> toolkit::Error {
        std::int64_t saved = 0;
        // Also needed ahead of the loop: if the stop left records empty, the loop body would never
        // run and an empty scratch would count as a finished build.
        if (stop.stop_requested()) return toolkit::Error::New("detail analysis stopped");
        for (M& rec : records) {
          if (stop.stop_requested()) return toolkit::Error::New("detail analysis stopped");
          rec.Set("_id", Value(toolkit::ObjectId::New()));
          auto save = conn.value->NewQuery();
          save->From(scratch)->SetConfig(holdra::ConfigMultiExec, Value(false))->Save();
          toolkit::Error err = save->Exec(M{{"data", Value(rec)}});
          save->Close();
          // Unlike ManualMasterNull, the first failed save ends the build; the query is already
          // closed by then.
          if (err) return err;
          ++saved;
        }
        toolkit::Println(saved, "detail analysis records saved");
        return {};
      });
      // The caller has had its answer long before this, so printing is the only way to report the
      // failure.
      if (e) toolkit::Println(e.Text());
    }
    conn.value->Close();
    toolkit::Println("detail analysis done");
    // Released while the thread is still finishing, so a following Start may find it joinable; the
    // join there covers that gap.
    ticket->Release();
  });
  return Value("proess background");
}

}  // namespace live::gen

// ---- FMI filter, initiative and inventory tables ----

namespace live::gen {

// Publishes FilterFMI, the source ManualFMIInventory reads, so run this first when the inventory
// must reflect new raw data.
Value ManualInitiativeFMI2(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "FilterFMI", [&](const std::string& scratch) {
    return widgets::FilterFMIOn(c.conn, kRaw, scratch);
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

Value ManualInitiativeFMI(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "InitiativeFMI", [&](const std::string& scratch) {
    return widgets::InitiativeFMIOn(c.conn, kRaw, scratch);
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

// Takes FilterFMI as it currently stands and does not rebuild it.
Value ManualFMIInventory(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "InventoryFMI", [&](const std::string& scratch) {
    return widgets::InventoryFMIOn(c.conn, "FilterFMI", scratch);
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen

namespace live::gen {

// Rebuilds CEFAssessmentMenu despite its name. The step signals success with "oke", not the
// "success" used by the neighbouring handlers.
Value ManualTest(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "CEFAssessmentMenu", [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    const std::string text = generate::CEFAssessmentMenuOn(out, true, "RawOCIRTranche");
    if (text != "oke") return toolkit::Error::New(text);
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("oke");
}

}  // namespace live::gen
