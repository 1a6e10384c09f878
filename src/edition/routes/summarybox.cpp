// The summary boxes: folded from the raw records, or one box from the last
// run's summary-box collection.
#include <chrono>
#include <thread>

#include "config/config.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/summarybox.h"
#include "edition/routes/charts.h"
#include "holdra/connection.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The raw-record boxes' request: eleven lists and one supplier-type text.
struct SummaryBoxRequest {
  std::vector<Value> ReceiverCountry, SupplierCountry, ReceiverLegalEntity, SupplierLegalEntity,
      LegalSignatory, Categoryname;
  std::string Suppliertype;
  std::vector<Value> Pfpcritical, Cefcritical, Productfunction, Parentprocessname, GPO;
  NORVEX_RECORD(SummaryBoxRequest, "analysis.SummaryBoxRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Categoryname),
                NV_FIELD(Suppliertype), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Parentprocessname), NV_FIELD(GPO))
  std::vector<a::ListTerm> Terms() const {
    return {{&ReceiverCountry, "receivercountry"},   {&SupplierCountry, "suppliercountry"},
            {&ReceiverLegalEntity, "receiverlegalentity"},
            {&SupplierLegalEntity, "supplierlegalentity"},
            {&LegalSignatory, "legalcontractsignatory"}, {&Categoryname, "categoryname_"},
            {&Pfpcritical, "pfpcritical"},           {&Cefcritical, "cefcritical"},
            {&Productfunction, "productfunction"},   {&Parentprocessname, "parentprocessname"},
            {&GPO, "Global_Process_Owner"}};
  }
};

// One box of the summary-box collection: the fourteen lists and the box.
struct SummaryBoxRev01Request {
  std::vector<Value> ReceiverCountry, SupplierCountry, ReceiverLegalEntity, SupplierLegalEntity,
      LegalSignatory, Categoryname, Suppliertype, Pfpcritical, Cefcritical, Productfunction,
      Region, Functiontype, Parentprocessname, GPO;
  std::string BoxType;
  NORVEX_RECORD(SummaryBoxRev01Request, "analysis.SummaryBoxRev01Request",
                NV_FIELD(ReceiverCountry), NV_FIELD(SupplierCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierLegalEntity),
                NV_FIELD(LegalSignatory), NV_FIELD(Categoryname), NV_FIELD(Suppliertype),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction),
                NV_FIELD(Region), NV_FIELD(Functiontype), NV_FIELD(Parentprocessname),
                NV_FIELD(GPO), NV_FIELD(BoxType))
};

constexpr const char* kRowFields[] = {
    "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
    "cefcritical", "pfpcritical", "servicefte", "parentprocessname", "supplierlegalentity",
    "buildingname", "slaid", "iscrefid", "contractid", "contractavailable",
    "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra", "doi",
    "slainplace", "slaocircompliant", "systemexternalyn", "suppliertype"};

// Tries to open the edition's own connection a few times with a short
// back-off. The plain configuration connection: it is never handed to the
// access-control store, and on the embedded database it opens the engine
// already open in this process.
toolkit::Outcome<std::shared_ptr<holdra::IConnection>> OwnConnection(const BaseController& base) {
  if (base.OpenOwnConnection) return base.OpenOwnConnection();
  constexpr int kTries = 3;
  toolkit::Outcome<std::shared_ptr<holdra::IConnection>> c;
  for (int i = 0; i < kTries; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
    c = config::PrepareConnection(base.Profile().Name, base.Profile().ConnectTimeoutSeconds);
    if (!c.err) return c;
  }
  return c;
}

// The raw-record boxes' read of a request.
List RawBoxStages(const SummaryBoxRequest& req) {
  M match = a::Match(req.Terms(), a::MatchVariant::Raw);
  if (!req.Suppliertype.empty()) match.Set("suppliertype", Value(req.Suppliertype));
  M projection = M::Make();
  for (const char* field : kRowFields) projection.Set(field, Value(1));
  return Stages({Stage("$match", Value(match)), Stage("$project", Value(projection))});
}

a::KeptRead RawBoxesKept(holdra::IConnection* conn, const SummaryBoxRequest& req, const List& stages) {
  return a::KeptFor(conn, "RawOCIRTranche", a::KeptKey("summary boxes " + req.Suppliertype, Value(stages)));
}

}  // namespace

bool KeepDefaultSummaryBoxes(holdra::IConnection* conn) {
  // What the page asks first: every list empty, no supplier type.
  const SummaryBoxRequest req;
  const List stages = RawBoxStages(req);
  const a::KeptRead kept = RawBoxesKept(conn, req, stages);
  a::KeptReading reading;  // an ask meeting this read waits for it
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  a::RawSummaryFold fold(req.Suppliertype);
  if (!a::StreamBson(conn, "RawOCIRTranche", stages, [&fold](toolkit::BsonRef row) { fold.Add(row); })) {
    return false;  // the route folds them when asked
  }
  a::KeptAnswers::Shared().Keep(kept, Value(fold.Result()));
  return true;
}

Value GetSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet) {
  a::FramePolicy p;
  p.logged = false;
  p.decode = a::DecodePolicy::StopZeroEnvelope;
  p.noCursor = a::NoCursorAnswer::ZeroEnvelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  SummaryBoxRequest req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(req.Terms());
  const List stages = RawBoxStages(req);
  // The boxes made before over the same records for the same request are
  // the answer until the records change (see kept.h).
  const a::KeptRead kept = RawBoxesKept(base.Ctx.Connection.get(), req, stages);
  if (Value boxes; !f.Refused() && a::KeptAnswers::Shared().Find(kept, boxes)) return f.Done(boxes);
  // The rows are folded as they come; only the boxes' item sets are kept.
  // A read that fails part-way gives no boxes: the error envelope says why.
  a::RawSummaryFold fold(req.Suppliertype);
  a::Rows r;
  // Read in BSON form where the database can give it (see StreamBson), else
  // (and after a failure) as the rows' maps.
  if (f.Refused() || !a::StreamBson(base.Ctx.Connection.get(), "RawOCIRTranche", stages,
                                    [&fold](toolkit::BsonRef row) { fold.Add(row); })) {
    fold = a::RawSummaryFold(req.Suppliertype);
    r = f.Stream(base.Ctx.Connection, "RawOCIRTranche", stages,
                 [&fold](const M& row) { fold.Add(row); });
  }
  if (f.Read(r)) return f.NoCursor({});
  // Boxes from part of the rows are answered as the failure (the zero
  // envelope of this route's policy).
  const Value boxes(fold.Result());
  // Only whole boxes are kept: those of a read failed part-way are no answer.
  if (!f.Failed() && !f.Refused()) a::KeptAnswers::Shared().Keep(kept, boxes);
  return f.Done(boxes);
}

Value GetSummaryBoxRev01(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  constexpr const char* kLabel = "GetSummaryBoxRev01";
  a::Frame f(base, k, set == RouteSet::Analysis ? a::AnalysisPolicy(kLabel)
                                                : a::AnalysisCopyPolicy(kLabel));
  if (!f) return {};
  auto conn = OwnConnection(base);
  if (conn.err || !conn.value) {
    f.Fail(conn.err ? conn.err.Text() : std::string(a::kNoCursor));
    return f.FailedRead();
  }
  struct Closer {
    std::shared_ptr<holdra::IConnection> c;
    ~Closer() { c->Close(); }
  } closer{conn.value};

  SummaryBoxRev01Request req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  M match = a::Match(a::Terms(req), a::MatchVariant::SummaryBox);
  match.Set("key.sbox", Value(req.BoxType));
  const std::string collection = a::summaryBoxCollection("");
  if (req.BoxType == "Resolution") toolkit::Println(collection);

  const bool teamsOnly = req.Suppliertype.size() == 1 && req.Suppliertype.front().AsString() &&
                         *req.Suppliertype.front().AsString() == "Teams";
  a::CollectionBoxFold fold(req.BoxType, teamsOnly);
  const a::Rows r = f.Stream(
      conn.value, collection,
      Stages({Stage("$match", Value(match)),
              Stage("$project", Value(M{{"notnecessary", Value(1)}, {"necessary", Value(1)}}))}),
      [&fold](const M& row) { fold.Add(row); });
  if (f.Read(r)) return f.NoCursor({});
  // A box summed from part of the documents is answered as the failure.
  return f.Done(Value(fold.Result()));
}

}  // namespace edition::routes
