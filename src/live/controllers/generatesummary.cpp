// Bodies of the hand-run summary rebuilds: in-entity summaries per country
// and legal entity, FMI dependency groups.
#include <string>

#include "live/controllers/generate_routes.h"
#include "live/generate/steps.h"
#include "live/widgets/steps.h"

namespace live::gen {

using toolkit::Value;

Value InentitySummary(Call& c) {
  const bool perEntity = c.route == "ManualSummaryInentityLegal";
  bool readFailed = false;
  std::string text;
  toolkit::Error failure =
      BuildAndPublish(c.conn, perEntity ? "SummaryInentityLegal" : "SummaryInentityCountry",
                      [&](const std::string& scratch) {
                        text = widgets::InentitySummaryOn(perEntity, c.conn, scratch, &readFailed);
                        return text == "sukses" ? toolkit::Error() : toolkit::Error::New(text);
                      });
  if (!failure) return Value("sukses");
  // Read failures answer in the envelope, a failed save as its bare text.
  if (readFailed) return FailIn(Form::Result, failure.Text());
  return Value(failure.Text());
}

Value ManualSummaryFMI(Call& c) {
  toolkit::Error failure = BuildAndPublish(c.conn, "SummaryFMI", [&](const std::string& scratch) {
    generate::StepOutput out{c.conn, scratch, {}};
    const std::string text = generate::SummaryFMIOn(out, "RawOCIRTranche");
    if (text != "success") return toolkit::Error::New(text);
    return out.firstSaveError;
  });
  if (failure) return c.Fail(failure.Text());
  return Value("success");
}

}  // namespace live::gen
