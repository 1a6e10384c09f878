// The first steps of the 2016 generation run: the receiver-country join, the
// de-duplicated tranche groups, the master filter, the master country and
// category lists and the CEF consider setting.
//
// Every step of the run takes the edition's controller base, opens a
// connection of its own (edition::PrepareConnection with the base's
// profile), closes it when done, and answers its error (nil on success).
#pragma once

#include "edition/base/base.h"
#include "toolkit/error.h"

namespace ed2016::generate {

toolkit::Error JoinReceiverCountry(const edition::BaseController& base);
toolkit::Error OCIRGroup(const edition::BaseController& base);
toolkit::Error MasterFilter(const edition::BaseController& base);
toolkit::Error MasterCountry(const edition::BaseController& base);
toolkit::Error MasterCategory(const edition::BaseController& base);
toolkit::Error SaveConsider(const edition::BaseController& base);

}  // namespace ed2016::generate
