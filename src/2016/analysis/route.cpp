#include "2016/analysis/route.h"

#include <string>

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
