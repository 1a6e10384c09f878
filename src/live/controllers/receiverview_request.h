// The receiver view's shared request record (FilterLandingPage), decoded by
// the look-up table's field rules: keys match without regard to letter
// case, a list takes scalars only, a field of the wrong type stays empty and
// the decoder's text is returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/base/base.h"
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
};

toolkit::Error DecodeLanding(wendle::WebContext& k, Landing& out);

// The rows of "TooltipMap" ("TooltipMapFMI" for the tab "FMI") under the
// tab's scope and the request's filters; nothing on failure.
toolkit::List TooltipMapRows(const edition::BaseController& base, const Landing& f,
                             const std::string& tab);

}  // namespace live::receiverview
