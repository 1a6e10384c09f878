/*
 * Puts the widget steps into the run's table under their names. The step functions take one or two
 * collection names, while the table holds functions taking a list of names, so WithOne and WithTwo
 * wrap each function and check the list's length first. A list that is too short gives back a text
 * instead of calling the step.
 */
#include "live/widgets/steps.h"

#include <string>
#include <utility>
#include <vector>

namespace live::widgets {

namespace {

using Names = std::vector<std::string>;
using One = std::string (*)(const std::string&);
using Two = std::string (*)(const std::string&, const std::string&);

// The run passes the names of the step table; a short list is the caller's
// mistake and reported as the step's text.
std::string Missing(std::size_t want, std::size_t got) {
  return "step needs " + std::to_string(want) + " collection names, got " + std::to_string(got);
}

// The lambda copies the function pointer, so it stays valid after the local array in
// AddWidgetSteps is gone. Names beyond the first are ignored.
generate::StepFn WithOne(One fn) {
  return [fn](const Names& n) { return n.empty() ? Missing(1, 0) : fn(n[0]); };
}

// Given one name, the wrapper returns "step needs 2 collection names, got 1".
generate::StepFn WithTwo(Two fn) {
  return [fn](const Names& n) { return n.size() < 2 ? Missing(2, n.size()) : fn(n[0], n[1]); };
}

}  // namespace

void AddWidgetSteps(generate::StepTable& table) {
  const std::pair<const char*, One> one[] = {
      {"LandingDashboard", &LandingDashboard},
      {"BuildingLocation", &BuildingLocation},
      {"BiggestConsumerLevel", &BiggestConsumerLevel},
      {"AssetsUtilized", &AssetsUtilized},
      {"BiggestSupplierLevel", &BiggestSupplierLevel},
      {"ComparisonRegion", &ComparisonRegion},
      {"DGMappingTeam", &DGMappingTeam},
      {"DonutServiceType", &DonutServiceType},
      {"TooltipMapFMI", &TooltipMapFMI},
      {"DonutServiceFTE", &DonutServiceFTE},
      {"PercentValidated", &PercentValidated},
      {"ProcessCriticalServiceProvider", &ProcessCriticalServiceProvider},
      {"ProductNameCEF", &ProductNameCEF},
      {"TPSByCountry", &TPSByCountry},
      {"WorstValidated", &WorstValidated},
      {"DgValidatedCountry", &DgValidatedCountry},
      {"DgValidatedCountryField", &DgValidatedCountryField},
      {"ScenariosExcel", &ScenariosExcel},
      {"MasterFilterDailyStats", &MasterFilterDailyStats},
      {"TooltipMap", &TooltipMap},
      {"TooltipRowDetails", &TooltipRowDetails},
      {"SummaryInentityCountry", &SummaryInentityCountry},
      {"SummaryInentityLegal", &SummaryInentityLegal},
      {"GridCombinations", &GridCombinations},
  };
  // Assigning through the name replaces a step already in the table under it.
  for (const auto& [name, fn] : one) table[name] = WithOne(fn);

  const std::pair<const char*, Two> two[] = {
      {"DailyStatOne", &DailyStatOne},
      {"DailyStatTwo", &DailyStatTwo},
      {"DailyStatThree", &DailyStatThree},
      {"DailyStatFour", &DailyStatFour},
  };
  // These steps take the raw collection first and the mapping report second. Both are strings, so
  // swapped names would still compile and run.
  for (const auto& [name, fn] : two) table[name] = WithTwo(fn);
}

}  // namespace live::widgets
