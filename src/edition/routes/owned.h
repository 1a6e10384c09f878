// The store of a user's named records (saved scenarios, widget templates):
// the record's name is its `_id`, its owner the session's "username"; save,
// list and details see only the caller's own records, and a save never
// replaces another user's record.
#pragma once

#include <string>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

struct OwnedStore {
  std::string collection;              // "scenariosbuilder"
  std::string nameKey;                 // the save request's name key
  std::vector<std::string> listFields;  // the list's projection
  // Action and first message of the three routes.
  std::string saveAction, saveMessage;
  std::string listAction, listMessage;
  std::string detailsAction, detailsMessage;
  // A save body that does not decode is answered at once (IsError, the
  // decode text), nothing stored; else the save goes on with what decoded.
  bool stopOnBadBody = false;
  // The record saved is printed on standard output (cut at 1,000 characters).
  bool printSaved = false;
  // An action record per request.
  bool logged = true;
};

// Text of the refused saves.
inline constexpr const char* kSaveUnsuccess = "save unsuccess";

// True when a key at any depth begins with "$" or holds "." or NUL.
bool HasUnstorableKey(const toolkit::M& doc);

toolkit::Value OwnedSave(const BaseController& base, wendle::WebContext& k, const OwnedStore& s);
toolkit::Value OwnedList(const BaseController& base, wendle::WebContext& k, const OwnedStore& s);
toolkit::Value OwnedDetails(const BaseController& base, wendle::WebContext& k,
                            const OwnedStore& s);

}  // namespace edition::routes
