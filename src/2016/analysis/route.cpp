/*
 * Names a request's kept answer and answers a route from it, or else from one read of the route's
 * stages. The page's routes and the answers made ahead of time both get their key text from
 * KeptWhat, which is how the one finds what the other kept. KeptOrRead looks for the kept answer
 * first, and only on a miss reads, shapes and keeps.
 */
#include "2016/analysis/route.h"

#include <string>

#include "edition/analysis/kept.h"
#include "edition/routes/prepared.h"

namespace ed2016::analysis {

namespace a = edition::analysis;
using toolkit::Value;

a::FramePolicy Policy(std::string_view label) {
  a::FramePolicy p = a::AnalysisPolicy(label);
  p.noCursor = a::NoCursorAnswer::Envelope;
  return p;
}

a::AnalysisTerms AllLists(const Value& request) {
  a::AnalysisTerms t;
  if (const toolkit::RecordRef* r = request.AsRecord()) {
    for (std::size_t i = 0; i < (*r)->values.size(); ++i) {
      if ((*r)->values[i].AsList()) t.specs.push_back({(*r)->type->fields[i].name, ""});
    }
  }
  return t;
}

toolkit::M FieldsOf(const Value& request) {
  toolkit::M out = toolkit::M::Make();
  if (const toolkit::RecordRef* r = request.AsRecord()) {
    for (std::size_t i = 0; i < (*r)->values.size(); ++i) out.Set((*r)->type->fields[i].name, (*r)->values[i]);
  }
  return out;
}

std::string KeptWhat(std::string_view route, const Value& request) {
  const std::string fields = a::KeptKey(route, Value(FieldsOf(request)));
  // An empty key stays empty instead of becoming the bare prefix, because both callers take empty
  // text to mean that nothing can be kept.
  return fields.empty() ? std::string() : "chart " + fields;
}

bool KeepOpeningAnswer(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                       std::string_view route, const Value& request,
                       const std::function<Value(const toolkit::List&)>& answer) {
  const std::string what = KeptWhat(route, request);
  return !what.empty() && edition::routes::KeepAnswerOfRows(conn, collection, stages, what, answer);
}

bool Route::Kept(const edition::BaseController& base, std::string_view collection, const toolkit::List& stages,
                 std::string_view name, Value& out) {
  const std::string what = KeptWhat(name, request);
  return !what.empty() && f.KeptAnswerOf(base, collection, stages, what, out);
}

Value Route::KeptOrRead(const edition::BaseController& base, std::string_view collection,
                        const toolkit::List& stages, std::string_view name,
                        const std::function<Value(const toolkit::List&)>& shape, bool envelope) {
  // What is kept is the data without its envelope, so the wrapping is done anew here for a hit and
  // below for a fresh answer.
  if (Value kept; Kept(base, collection, stages, name, kept)) return envelope ? f.DoneEnvelope(kept) : f.Done(kept);
  const a::Rows r = f.Pipe(base, collection, stages);
  if (f.Read(r)) return f.NoCursor(Value());
  // Comes before shape and KeepAnswer, so rows from part of a read are neither shaped nor kept.
  if (f.Failed()) {
    f.ri.Data = Value();  // the failure, no data
    return Value(f.ri);
  }
  const Value answer = shape(r.rows);
  f.KeepAnswer(answer, r);
  return envelope ? f.DoneEnvelope(answer) : f.Done(answer);
}

// Without terms each list of the request is checked. The refusal is left in the frame, where Stop
// finds it.
bool Route::Plain(const a::AnalysisTerms* terms) {
  if (a::AnalysisTermsPlain(request, terms ? *terms : AllLists(request))) return true;
  f.Fail(std::string(a::kNonScalarTerm));
  return false;
}

Value Route::Stop() const {
  if (!f) return {};
  return Value(f.ri);
}

}  // namespace ed2016::analysis
