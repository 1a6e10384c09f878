// The store of a user's named records (saved scenarios, widget templates):
// the record's name is its `_id`, its owner the session's "username"; save,
// list and details see only the caller's own records, and a save never
// replaces another user's record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  // Details with an empty `Id` find no record (the not-found answer)
  // instead of the caller's first one.
  bool emptyIdFindsNothing = false;
  // The key is the text under this key directly followed by the name; empty:
  // the name alone.
  std::string prefixKey = "";
  // Non-empty: this label and the object as received are printed on
  // standard output before anything is set in it.
  std::string payloadLabel = "";
  // Names are per owner: the stored `_id` is OwnedKey(owner, name), so two
  // users may each keep a record of one name, and the answers still give
  // the name as `_id`. Records stored under the bare name before stay the
  // caller's and are found and replaced in place.
  bool keyByOwner = false;
  // A record larger than this (as JSON text) is refused: what the pages
  // save (picked values, settings) takes kilobytes, so a larger one only
  // fills the disk.
  std::size_t maxBytes = std::size_t(2) << 20;
};

// The refusal of a record past OwnedStore::maxBytes (or a schedule past its
// bound): "save unsuccess: the record is larger than <n> KB".
std::string TooLargeText(std::size_t maxBytes);

// The stored key of an owner's record of that name (keyByOwner stores).
std::string OwnedKey(const std::string& owner, const std::string& name);
// The name a stored `_id` of owner's stands for: the key's name part, or the
// bare name of an older record (other values as they are).
toolkit::Value OwnedName(const toolkit::Value& storedId, const std::string& owner);

// The session gate, the JSON output, the envelope and, when logged, the
// action record written with the envelope as the route leaves it.
class JsonRoute {
 public:
  JsonRoute(const BaseController& base, wendle::WebContext& k, bool logged,
            std::string_view action, std::string_view message);
  JsonRoute(const JsonRoute&) = delete;
  JsonRoute& operator=(const JsonRoute&) = delete;
  // False: the visitor was redirected; the route returns nothing.
  explicit operator bool() const { return passed_; }
  // IsError true, the message, no Data: the envelope.
  toolkit::Value Fail(std::string message);
  // IsError false, "Get Data Success", the data: the envelope.
  toolkit::Value Ok(toolkit::Value data);
  ResultInfo ri;

 private:
  bool passed_ = false;
  std::optional<ActionLogGuard> log_;  // after ri: written before ri goes
};

// Text of the refused saves.
inline constexpr const char* kSaveUnsuccess = "save unsuccess";
// A save the store could not make (not a refusal): this text and the cause.
inline constexpr const char* kSaveStoreFailed = "save failed, the store answered: ";

// True when a key at any depth begins with "$" or holds "." or NUL.
bool HasUnstorableKey(const toolkit::M& doc);

toolkit::Value OwnedSave(const BaseController& base, wendle::WebContext& k, const OwnedStore& s);
toolkit::Value OwnedList(const BaseController& base, wendle::WebContext& k, const OwnedStore& s);
toolkit::Value OwnedDetails(const BaseController& base, wendle::WebContext& k,
                            const OwnedStore& s);

}  // namespace edition::routes
