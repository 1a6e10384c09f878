// The request and header records of the report PDFs (shared with the 2016
// edition's reports, so they are declared with the PDF frame).
#pragma once

#include "edition/pdfreport/pdfreport.h"

namespace live {

// The header record of a report PDF's page-header band.
using HeaderReportStruct = edition::pdfreport::HeaderReportStruct;

}  // namespace live
