// The supplier-type matrices and the drill-down modals of the 2016 analysis
// page. The conditions come from the breakdown builder (the mixed rule with
// the test countries left out for the matrices; plain equality conditions
// without them for the modals), the shaping from the folds live shares.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "2016/analysis/route.h"
#include "2016/analysis/routes.h"
#include "edition/analysis/breakdown.h"

namespace ed2016::analysis {

namespace a = edition::analysis;
using a::BreakdownField;
using a::BreakdownForm;
using a::BreakdownTerms;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";

// The column the matrices call "TPS" counts this stored supplier type.
constexpr std::string_view kTpsType = "TPS";

using Texts = std::string;
using Lists = std::vector<Value>;

// The supplier-name matrix's filter: the mixed record.
struct SupplierMatrixRequest {
  Lists ReceiverCountry, ReceiverLegalEntity;
  Texts SupplierCountry;
  Lists SupplierLegalEntity, LegalSignatory;
  Texts Suppliertype, Categoryname, Parentprocessname, Critical, Pfpcritical, Cefcritical;
  Lists Productfunction;
  NORVEX_RECORD(SupplierMatrixRequest, "ed2016.SupplierMatrixRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Parentprocessname), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction))
};

// The process matrix's: one receiver country, and the level of the rows.
struct ProcessMatrixRequest {
  Texts ReceiverCountry;
  Lists ReceiverLegalEntity;
  Texts SupplierCountry;
  Lists SupplierLegalEntity, LegalSignatory;
  Texts Suppliertype, Categoryname, Parentprocessname, Critical, LevelProcess, Pfpcritical,
      Cefcritical;
  Lists Productfunction;
  NORVEX_RECORD(ProcessMatrixRequest, "ed2016.ProcessMatrixRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Parentprocessname), NV_FIELD(Critical),
                NV_FIELD(LevelProcess), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction))
};

struct ModalProcessRequest {
  Lists ReceiverCountry;
  Texts ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity, LegalSignatory, Categoryname,
      Parentprocessname, Critical, Pfpcritical, Cefcritical;
  Lists Productfunction;
  NORVEX_RECORD(ModalProcessRequest, "ed2016.ModalProcessRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Categoryname),
                NV_FIELD(Parentprocessname), NV_FIELD(Critical), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Productfunction))
};

// The third-level, SLA and contract modals' (Levelthree only in the last
// two's requests).
struct ModalLevelRequest {
  Texts ReceivingCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity, Business,
      Levelone, Leveltwo, Levelthree, Critical, Pfpcritical, Cefcritical;
  Lists Productfunction;
  NORVEX_RECORD(ModalLevelRequest, "ed2016.ModalLevelRequest", NV_FIELD(ReceivingCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(Business), NV_FIELD(Levelone),
                NV_FIELD(Leveltwo), NV_FIELD(Levelthree), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction))
};

// A request field as the builder reads it, list or text by its kind.
BreakdownField F(std::string_view name, const Lists& v) { return {name, &v, nullptr}; }
BreakdownField F(std::string_view name, const Texts& v) { return {name, nullptr, &v}; }

// The fields of the two matrix records (the process matrix's receiver
// country is one text, the supplier matrix's a list).
template <class R>
std::vector<BreakdownField> MatrixFields(const R& r) {
  return {F("ReceiverCountry", r.ReceiverCountry),
          F("ReceiverLegalEntity", r.ReceiverLegalEntity),
          F("SupplierCountry", r.SupplierCountry),
          F("SupplierLegalEntity", r.SupplierLegalEntity),
          F("LegalSignatory", r.LegalSignatory),
          F("Suppliertype", r.Suppliertype),
          F("Categoryname", r.Categoryname),
          F("Parentprocessname", r.Parentprocessname),
          F("Critical", r.Critical),
          F("Pfpcritical", r.Pfpcritical),
          F("Cefcritical", r.Cefcritical),
          F("Productfunction", r.Productfunction)};
}
std::vector<BreakdownField> Fields(const SupplierMatrixRequest& r) { return MatrixFields(r); }
std::vector<BreakdownField> Fields(const ProcessMatrixRequest& r) { return MatrixFields(r); }

std::vector<BreakdownField> Fields(const ModalProcessRequest& r) {
  return {F("ReceiverCountry", r.ReceiverCountry),     F("ReceiverLegalEntity", r.ReceiverLegalEntity),
          F("SupplierCountry", r.SupplierCountry),     F("SupplierLegalEntity", r.SupplierLegalEntity),
          F("LegalSignatory", r.LegalSignatory),       F("Categoryname", r.Categoryname),
          F("Parentprocessname", r.Parentprocessname), F("Critical", r.Critical),
          F("Pfpcritical", r.Pfpcritical),             F("Cefcritical", r.Cefcritical),
          F("Productfunction", r.Productfunction)};
}

std::vector<BreakdownField> Fields(const ModalLevelRequest& r) {
  return {F("ReceivingCountry", r.ReceivingCountry), F("ReceiverLegalEntity", r.ReceiverLegalEntity),
          F("SupplierCountry", r.SupplierCountry),   F("SupplierLegalEntity", r.SupplierLegalEntity),
          F("Business", r.Business),                 F("Levelone", r.Levelone),
          F("Leveltwo", r.Leveltwo),                 F("Levelthree", r.Levelthree),
          F("Critical", r.Critical),                 F("Pfpcritical", r.Pfpcritical),
          F("Cefcritical", r.Cefcritical),           F("Productfunction", r.Productfunction)};
}

// The matrices' mixed rule: the test countries left out unless countries
// are named, later terms replacing earlier ones on the same key, the parent
// process last.
const BreakdownTerms kMatrixTerms{
    BreakdownForm::Match, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "ReceiverLegalEntity",
     "Critical", "SupplierCountry", "SupplierLegalEntity", "LegalSignatory", "Suppliertype",
     "Categoryname", "Parentprocessname"},
    true};

// The modals' equality conditions, all kept side by side; no test-country
// term. The SLA and contract lists leave out the stored id "NULL".
const BreakdownTerms kModalProcessTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Categoryname",
     "Parentprocessname", "LegalSignatory"}};
const BreakdownTerms kModalThirdLevelTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceivingCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Business", "Levelone",
     "Leveltwo"}};
const BreakdownTerms kModalSLATerms{
    BreakdownForm::Filters, "", true, "slaid", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceivingCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Business", "Levelone",
     "Leveltwo", "Levelthree"}};
const BreakdownTerms kModalContractTerms{BreakdownForm::Filters, "",   true,
                                        "contractid",           false, kModalSLATerms.order};

// A matrix route: the mixed rule's match, the route's stages, its fold;
// the whole envelope answers.
template <class R>
struct MatrixSpec {
  const char* name;  // names its kept answers
  const char* label;
  toolkit::List (*stages)(const R&, const M& match);
  Value (*fold)(const R&, const toolkit::List& rows);
};

template <class R>
Value MatrixRoute(const BaseController& base, wendle::WebContext& k, const MatrixSpec<R>& s) {
  Route route(base, k, Policy(s.label));
  R req;
  if (!route.Open(req)) return route.Stop();
  const a::BreakdownConditions c = a::BuildBreakdown(kMatrixTerms, Fields(req));
  // Made before for the same request over the same records (see kept.h); a
  // failed read answers the failure without data.
  return route.KeptOrRead(base, kRaw, s.stages(req, c.match), s.name,
                          [&](const toolkit::List& rows) { return s.fold(req, rows); }, /*envelope=*/true);
}

template <class R>
bool KeepMatrix(holdra::IConnection* conn, const MatrixSpec<R>& s) {
  const R req;  // the page's first ask
  const a::BreakdownConditions c = a::BuildBreakdown(kMatrixTerms, Fields(req));
  return KeepOpeningAnswer(conn, kRaw, s.stages(req, c.match), s.name, Value(req),
                           [&](const toolkit::List& rows) { return s.fold(req, rows); });
}

const MatrixSpec<ProcessMatrixRequest> kProcessMatrix{
    "processnamesuppliertype", "get process name supplier type",
    [](const ProcessMatrixRequest& r, const M& match) { return a::ProcessTypeStages(match, r.LevelProcess); },
    [](const ProcessMatrixRequest& r, const toolkit::List& rows) {
      // The request names at most one receiver country, so the groups of
      // a row key and type are the distinct receiver countries among them.
      return a::ProcessTypeMatrix(rows, r.LevelProcess, kTpsType);
    }};

const MatrixSpec<SupplierMatrixRequest> kSupplierMatrix{
    "suppliernamesuppliertype", "get supplier name supplier type",
    [](const SupplierMatrixRequest&, const M& match) { return a::SupplierNameStages(match); },
    [](const SupplierMatrixRequest&, const toolkit::List& rows) { return a::SupplierNameMatrix(rows, kTpsType); }};

// A modal route: the equality conditions, one grouped query (the matching
// records themselves for the third level), the rows as they come (SLA,
// contract) or folded into records whose keys keep their texts apart. A
// failed fetch answers its failure.
template <class R>
Value ModalRoute(const BaseController& base, wendle::WebContext& k, std::string_view label,
                 bool stopOnDecode, const BreakdownTerms& terms,
                 const std::vector<std::string>& group, int fold) {
  a::FramePolicy p = Policy(label);
  if (stopOnDecode) p.decode = a::DecodePolicy::StopZeroEnvelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  R req;
  // Only the process-name modal answers a body it cannot decode; the
  // others go on with the fields read, unreported.
  const toolkit::Error decoded = k.GetPayload(req);
  if (stopOnDecode && f.Decode(decoded)) return f.DecodeStop();
  if (!a::AnalysisTermsPlain(Value(req), AllLists(Value(req)))) {
    f.Fail(std::string(a::kNonScalarTerm));
    return Value(f.ri);
  }
  const a::BreakdownConditions c = a::BuildBreakdown(terms, Fields(req));
  if (fold == 1) {
    // The third level reads the matching records rather than their groups,
    // which would be nearly as many: each group's texts reach the fold as
    // its grouped row's would, and the groups are counted without being
    // held.
    a::ModalRecordFold records(/*thirdLevel=*/true, /*joinedKeys=*/false);
    const a::Rows r =
        f.MatchingEach(base, kRaw, c.filters, [&](const M& record) { records.Add(record); });
    if (f.Read(r)) return f.NoCursor(Value());
    const toolkit::Outcome<std::int64_t> groups = records.Groups();
    if (groups.err) {
      f.Fail(groups.err.Text());
      return Value(f.ri);
    }
    return f.DoneStreamedRecords(k, groups.value, a::RecordsAsWritten(records.TakeFold()));
  }
  // The rows are folded (grouped under short names) or kept as they come,
  // and the records streamed.
  a::ModalFold folded(false, /*joinedKeys=*/false, /*shortKeys=*/true);
  std::vector<M> kept;
  const a::Rows r =
      fold < 0 ? (group == a::ModalSLAFields()
                      ? f.GroupedEachNamed(base, kRaw, c.filters, group, a::ModalSLAGroup(),
                                           [&](const M& row) { kept.push_back(row); })
                      : f.GroupedEach(base, kRaw, c.filters, {}, group,
                                      [&](const M& row) { kept.push_back(row); }))
               : f.GroupedEachNamed(base, kRaw, c.filters, group, a::ModalProcessKeys(),
                                    [&](const M& row) { folded.Add(Value(row)); });
  if (f.Read(r)) return f.NoCursor(Value());
  if (fold < 0) {
    const auto count = std::int64_t(kept.size());
    return f.DoneStreamedRecords(k, count, std::move(kept));
  }
  // The records are made one at a time as the answer is written.
  const std::int64_t count = folded.Count();
  return f.DoneStreamedRecords(k, count, a::RecordsAsWritten(std::move(folded)));
}

}  // namespace

Value ProcessNameSupplierType(const BaseController& base, wendle::WebContext& k) {
  return MatrixRoute(base, k, kProcessMatrix);
}

Value SuppliernameSupplierType(const BaseController& base, wendle::WebContext& k) {
  return MatrixRoute(base, k, kSupplierMatrix);
}

int KeepOpeningMatrices(holdra::IConnection* conn) {
  return int(KeepMatrix(conn, kProcessMatrix)) + int(KeepMatrix(conn, kSupplierMatrix));
}

Value ModalProcessName(const BaseController& base, wendle::WebContext& k) {
  return ModalRoute<ModalProcessRequest>(base, k, "get modal process name", true,
                                         kModalProcessTerms, a::ModalProcessGroup(), 0);
}

Value ModalThirdLevel(const BaseController& base, wendle::WebContext& k) {
  return ModalRoute<ModalLevelRequest>(base, k, "get modal third level", false,
                                       kModalThirdLevelTerms, a::ModalProcessGroup(), 1);
}

Value ModalSLA(const BaseController& base, wendle::WebContext& k) {
  return ModalRoute<ModalLevelRequest>(base, k, "get modal sla", false, kModalSLATerms,
                                       a::ModalSLAFields(), -1);
}

Value ModalContract(const BaseController& base, wendle::WebContext& k) {
  return ModalRoute<ModalLevelRequest>(base, k, "get modal contract", false, kModalContractTerms,
                                       a::ModalContractGroup(), -1);
}

}  // namespace ed2016::analysis
