/*
 * Registers the master-generation steps, so that the run can start any of them by name with one
 * list of collection names, however many names the step itself takes. Three templates wrap a step
 * function given at compile time; each wrapper picks its names by position and ignores the rest.
 * Nothing runs while the table is filled: a step does its work, and opens its connection, when its
 * entry is called.
 */
#include "live/generate/steps.h"

#include "live/generate/summaryfte.h"

#include <string>
#include <vector>

namespace live::generate {

namespace {

// The i-th name the run passed; the empty text when it passed fewer.
std::string Name(const std::vector<std::string>& names, std::size_t i) {
  return i < names.size() ? names[i] : std::string();
}

template <std::string (*F)(const std::string&)>
StepFn One() {
  return [](const std::vector<std::string>& n) { return F(Name(n, 0)); };
}

template <std::string (*F)(const std::string&, const std::string&)>
StepFn Two() {
  return [](const std::vector<std::string>& n) { return F(Name(n, 0), Name(n, 1)); };
}

template <std::string (*F)()>
StepFn None() {
  return [](const std::vector<std::string>&) { return F(); };
}

}  // namespace

// Entries are assigned by key, so a step already in the table under the same name is replaced.
void AddMasterSteps(StepTable& table) {
  table["JoinReceiverCountry"] = One<JoinReceiverCountry>();
  table["OCIRGroup"] = One<OCIRGroup>();
  table["FTEResource"] = One<FTEResource>();
  table["MasterFilter"] = One<MasterFilter>();
  table["MasterCountry"] = Two<MasterCountry>();
  table["MasterCategory"] = One<MasterCategory>();
  table["SaveConsider"] = One<SaveConsider>();
  table["SummaryIntra"] = One<SummaryIntra>();
  table["SummaryExternal"] = One<SummaryExternal>();
  table["SummaryInentity"] = One<SummaryInentity>();
  table["CEFFTEResourceNEW"] = Two<CEFFTEResourceNEW>();
  table["CEFFTEResourceNEW2"] = Two<CEFFTEResourceNEW2>();
  table["CriticalFTEResource"] = Two<CriticalFTEResource>();
  // Takes four names, more than the templates cover; with two passed, the third and fourth arrive
  // as empty texts.
  table["GenerateSummaryFTEResource"] = [](const std::vector<std::string>& n) {
    return GenerateSummaryFTEResource(Name(n, 0), Name(n, 1), Name(n, 2), Name(n, 3));
  };
  table["SummaryFMI"] = One<SummaryFMI>();
  table["PopUpDonut"] = Two<PopUpDonut>();
  table["PopUpDonutCountry"] = Two<PopUpDonutCountry>();
  table["CEFAssessment"] = None<CEFAssessment>();
  table["CEFAssessmentMenu"] = One<CEFAssessmentMenu>();
  table["ComparisonGlobal"] = One<ComparisonGlobal>();
}

}  // namespace live::generate
