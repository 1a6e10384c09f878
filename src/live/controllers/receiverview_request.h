// The receiver view's shared request record (FilterLandingPage), decoded by
// the look-up table's field rules: keys match without regard to letter
// case, a list takes scalars only, a field of the wrong type stays empty and
// the decoder's text is returned.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace live::receiverview {

struct Landing {
  std::string ReceivingCountry, SupplierCountry, Suppliertype, Tab;
  std::vector<toolkit::Value> Business, LegalEntity, Parentprocessname, Suppliername, Fmitype,
      Classification, Processname, Productfunction;
  std::int64_t Index = 0;
  // A list held an operator document (it stays empty): the route refuses.
  bool refused = false;
};

toolkit::Error DecodeLanding(wendle::WebContext& k, Landing& out);

// A route's own small request record, decoded by field name under the same
// rules: texts, lists (scalars only) and whole numbers. A field the body
// does not fill reads empty (or 0).
struct Fields {
  std::map<std::string, toolkit::Value> values;
  // A list held an operator document (it stays empty): the route refuses.
  bool refused = false;
  std::string Text(const std::string& name) const;
  std::vector<toolkit::Value> List(const std::string& name) const;
  std::int64_t Int(const std::string& name) const;
};
toolkit::Error DecodeFields(wendle::WebContext& k, std::initializer_list<const char*> texts,
                            std::initializer_list<const char*> lists,
                            std::initializer_list<const char*> ints, Fields& out);

// Puts {"$in": list} under the field when the list holds a value.
void InIfAny(toolkit::M& cond, const char* field, const std::vector<toolkit::Value>& list);

// The condition that the country field is no placeholder country.
holdra::Filter NotPlaceholderOn(const std::string& field);

// A "WARNING <route>: <text>" line in the process log, for a failure the
// route's answer and action record do not show.
void Warn(const std::string& route, const std::string& text);

// Reads the documents of a find one at a time, in stored form, handing each
// to `each`; the conditions are joined with AND, ordered by the fields,
// skipped and limited when above 0. The end of the documents is no failure.
edition::analysis::Rows FindEach(const edition::BaseController& base, const std::string& collection,
                                 const std::vector<holdra::Filter>& where, std::vector<std::string> order,
                                 std::int64_t skip, std::int64_t take,
                                 const std::function<void(const toolkit::M&)>& each);

// The rows of "TooltipMap" ("TooltipMapFMI" for the tab "FMI") under the
// tab's scope and the request's filters, with the read's failure (for the
// route's frame: a map never tallies a read that failed).
edition::analysis::Rows TooltipMapRows(const edition::BaseController& base, const Landing& f,
                                       const std::string& tab);

}  // namespace live::receiverview
