// Helpers of the settings route bodies (settings_*.cpp); not for other code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace docstore {
class Session;
}
namespace wendle {
class WebContext;
}

namespace edition::routes::settings_detail {

// The body decoded into an object; out is a made (possibly empty) map
// whatever happens, holding what the decoder produced.
toolkit::Error DecodeObject(wendle::WebContext& k, toolkit::M& out);

// The session's login id ("username") as text.
std::string SessionUser(wendle::WebContext& k);

// The distribution lists a session may read: its user's own ("owned" is the
// login id); every list for an administrator. Filters to add to a read.
std::vector<holdra::Filter> ReadableDistributionLists(wendle::WebContext& k);

// One read of a collection through the edition's connection:
//   Read("coll").Select({"a", "b"}).Where({f}).Order({"a"})
struct Read {
  explicit Read(std::string coll) : from(std::move(coll)) {}
  Read& Select(std::vector<std::string> v) {
    select = std::move(v);
    return *this;
  }
  Read& Order(std::vector<std::string> v) {
    order = std::move(v);
    return *this;
  }
  // {""} groups every document into one row.
  Read& Group(std::vector<std::string> v) {
    group = std::move(v);
    return *this;
  }
  Read& Aggr(std::vector<holdra::AggrInfo> v) {
    aggr = std::move(v);
    return *this;
  }
  Read& Where(std::vector<holdra::Filter> v) {
    where = std::move(v);
    return *this;
  }
  // The stages of a "pipe" command.
  Read& Pipe(toolkit::Value stages) {
    pipe = std::move(stages);
    return *this;
  }

  std::string from;
  std::vector<std::string> select;
  std::vector<std::string> order;
  std::vector<std::string> group;
  std::vector<holdra::AggrInfo> aggr;
  std::vector<holdra::Filter> where;
  toolkit::Value pipe;
};

// Where a read failed: opening the cursor, or fetching its rows.
struct ReadFailure {
  toolkit::Error err;
  bool atCursor = false;
};

// Every row of the read into rows (rows read before a fetch failure stay);
// the failure when there is one. n is the fetch count (0: all, stored kinds;
// 1: one row into rows[0]).
ReadFailure ReadRows(const BaseController& base, const Read& r, toolkit::List& rows, int n = 0);

// Upserts doc by its "_id" into coll. With where (which must hold the
// "_id" condition), the stored document is replaced only when it matches
// where; a stored one that does not makes the write an insert of an "_id"
// already taken, which fails and changes nothing.
toolkit::Error SaveDocument(const BaseController& base, const std::string& coll,
                            const toolkit::M& doc, const std::vector<holdra::Filter>& where = {});

// SaveDocument, answered in ri: "save unsuccess: <cause>" with IsError as it
// was, or "Save Data Success" with the saved document as Data.
void SaveAndAnswer(ResultInfo& ri, const BaseController& base, const std::string& coll,
                   const toolkit::M& doc, const std::vector<holdra::Filter>& where = {});

// A result envelope made from zero values with IsError true and message.
toolkit::Value ZeroError(std::string_view message);

// Replaces the whole "settingcef" collection of db by entries: they are
// written into a staging collection of their own, which one rename (dropping
// the target) puts in place. On any failure the staging collection is
// dropped and the stored list is as it was. Entries with the same Id: the
// later one stays.
toolkit::Error ReplaceConsiderList(docstore::Session& s, const std::string& db,
                                   const std::vector<SettingCEFModel>& entries);

}  // namespace edition::routes::settings_detail
