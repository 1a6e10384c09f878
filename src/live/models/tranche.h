// Request records of the raw tranche page and the dataset browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/analysis/gridfilter.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace live {

// The raw tranche grid's request (/live/ocirtranche/getdata).
struct TrancheGridRequest {
  std::string Id;
  // Each name is also its JSON key, so renaming a member changes what the page must send. Elements
  // are untyped Values, so the reader must check their kind.
  std::vector<toolkit::Value> Receivercountry, Receiverlegalentity, Categoryname, Suppliercountry,
      Supplierlegalentity, Suppliertype, Suppliername, Processname, Servicerefid;
  std::string Servicedescription;
  // The type stays qualified because the member has the same name and hides it inside the struct.
  edition::analysis::Filter Filter;
  // The initialisers give a default-made record a defined 0; a reader cannot tell an absent key
  // from a sent 0.
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  toolkit::Value Sort;
  // The list is kept by hand beside the declarations: a new field has to be added in both places.
  NORVEX_RECORD(TrancheGridRequest, "live.TrancheGridRequest", NV_FIELD(Id),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity), NV_FIELD(Categoryname),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity), NV_FIELD(Suppliertype),
                NV_FIELD(Suppliername), NV_FIELD(Processname), NV_FIELD(Servicerefid),
                NV_FIELD(Servicedescription), NV_FIELD(Filter), NV_FIELD(Take), NV_FIELD(Skip),
                NV_FIELD(Sort))
};

// The raw tranche export's request (/live/ocirtranche/getexcel): the grid's
// body; Take, Skip and Sort are decoded and only logged.
struct TrancheExportRequest {
  std::string Id;
  // Unlike the grid's record, this one declares no Servicerefid and no Filter, so code that takes
  // it can narrow only by the fields here.
  std::vector<toolkit::Value> Receivercountry, Receiverlegalentity, Categoryname, Suppliercountry,
      Supplierlegalentity, Suppliertype, Suppliername, Processname;
  std::string Servicedescription;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  toolkit::Value Sort;
  NORVEX_RECORD(TrancheExportRequest, "live.TrancheExportRequest", NV_FIELD(Id),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity), NV_FIELD(Categoryname),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity), NV_FIELD(Suppliertype),
                NV_FIELD(Suppliername), NV_FIELD(Processname), NV_FIELD(Servicedescription),
                NV_FIELD(Take), NV_FIELD(Skip), NV_FIELD(Sort))
};

// The dataset browser's grid and distinct-combination request.
struct DatasetGridRequest {
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  toolkit::Value Sort;
  std::string DBType;
  edition::analysis::Filter Filter;
  // Serves the distinct-combination request; it is empty when the key is absent, as for a plain
  // grid request.
  std::vector<toolkit::Value> Unique;
  NORVEX_RECORD(DatasetGridRequest, "live.DatasetGridRequest", NV_FIELD(Take), NV_FIELD(Skip),
                NV_FIELD(Sort), NV_FIELD(DBType), NV_FIELD(Filter), NV_FIELD(Unique))
};

// The dataset browser's background export request.
struct DatasetExportRequest {
  std::string DBType;
  // An untyped list like Unique above. With no Take, Skip or Sort in this record, the request
  // itself carries no page bounds or order.
  std::vector<toolkit::Value> Field;
  edition::analysis::Filter Filter;
  NORVEX_RECORD(DatasetExportRequest, "live.DatasetExportRequest", NV_FIELD(DBType),
                NV_FIELD(Field), NV_FIELD(Filter))
};

}  // namespace live
