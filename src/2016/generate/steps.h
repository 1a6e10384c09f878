// The first steps of the 2016 generation run: the receiver-country join, the
// de-duplicated tranche groups, the master filter, the master country and
// category lists and the CEF consider setting.
//
// Every step of the run takes the edition's controller base, opens a
// connection of its own (edition::PrepareConnection with the base's
// profile), closes it when done, and answers its error (nil on success):
// a connection that cannot be opened (also written to the standard logger),
// a read that gives no cursor (the text "109. Cursor Not initialized..", see
// NoCursorError) or a failed fetch. Single failed saves are printed on
// standard output and passed over.
#pragma once

#include <string>
#include <string_view>

#include "edition/base/base.h"
#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace ed2016::generate {

// Added to the name of a collection the pages read for its twin, which a
// run builds while the pages go on reading the collection itself.
// The report programs name their twins the same way (tools/reports/common.h,
// kNextSuffix).
inline constexpr std::string_view kTwinSuffix = "_next";

// Where a step writes, and reads back, the collections it and the earlier
// steps build: the collections themselves (the hand-run routes), or their
// twins (a run, which puts them in place together once it has ended).
struct Into {
  bool twins = false;
  std::string operator()(std::string_view coll) const {
    std::string name(coll);
    if (twins) name += kTwinSuffix;
    return name;
  }
};

toolkit::Error JoinReceiverCountry(const edition::BaseController& base, const Into& into = {});
toolkit::Error OCIRGroup(const edition::BaseController& base, const Into& into = {});
toolkit::Error MasterFilter(const edition::BaseController& base, const Into& into = {});
toolkit::Error MasterCountry(const edition::BaseController& base, const Into& into = {});
toolkit::Error MasterCategory(const edition::BaseController& base, const Into& into = {});
toolkit::Error SaveConsider(const edition::BaseController& base, const Into& into = {});

// The error a step answers when its read gives no cursor (its text "109.
// Cursor Not initialized.."); tell it from a failed fetch with Is().
const toolkit::Error& NoCursorError();

// The master filter's rebuild over conn (the step's own connection, or the
// edition's shared one for the hand-run route): one aggregation of every
// "RawOCIRTranche" row (no condition) grouped by fifteen classification
// fields, with the summed "servicefte" as "fte" and the number of rows as an
// integer "count", written with "$out" into "MasterFilter" (or target).
// Answers nil, NoCursorError() (nothing ran) or the failed fetch (the
// collection keeps what it held).
toolkit::Error MasterFilterOn(holdra::IConnection& conn, const std::string& target = "MasterFilter");

}  // namespace ed2016::generate
