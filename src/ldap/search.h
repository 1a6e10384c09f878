// Directory search records (RFC 4511 4.5) and the directory entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/control.h"
#include "ldap/error.h"

namespace ldap {

class Connection;

enum Zediv : std::uint8_t {
  ScopeBaseObject = 0,
  ScopeSingleLevel = 1,
  ScopeWholeSubtree = 2,
};
std::string String(Zediv z);  // "ScopeBaseObject", ... or "Zediv(%d)"

enum Deref : std::uint8_t {
  NeverDerefAliases = 0,
  DerefInSearching = 1,
  DerefFindingBaseObj = 2,
  DerefAlways = 3,
};
std::string String(Deref d);  // "NeverDerefAliases", ... or "Deref(%d)"

// The application tag of a search response.
enum SearchResultType : std::uint8_t {
  SearchResultEntry = 4,
  SearchResultDone = 5,
  SearchResultReference = 19,
};
std::string String(SearchResultType t);  // or "SearchResultType(%d)"

struct SearchRequest {
  std::string BaseDN;
  ldap::Zediv Zediv = ScopeBaseObject;
  Deref DerefAliases = NeverDerefAliases;
  int SizeLimit = 0;  // 0: no limit
  int TimeLimit = 0;  // seconds; 0: no limit
  bool TypesOnly = false;
  // The filter's text form (RFC 4515). Values taken from input must be
  // escaped with EscapeFilter (filter.h).
  std::string Filter;
  std::vector<std::string> Attributes;  // empty: the server's default
  ControlList Controls;

  void AddControl(std::shared_ptr<Control> c) { Controls.push_back(std::move(c)); }
};

struct EntryAttribute {
  std::string Name;
  std::vector<std::string> Values;
};

// Attribute names compare without regard to case; the first match wins.
struct Entry {
  std::string DN;
  std::vector<EntryAttribute> Attributes;

  void AddAttributeValue(std::string_view name, std::string value);
  void AddAttributeValues(std::string_view name, const std::vector<std::string>& values);
  int GetAttributeIndex(std::string_view name) const;
  std::vector<std::string> GetAttributeValues(std::string_view name) const;
  std::string GetAttributeValue(std::string_view name) const;
  // "dn: <DN>\n" then "<name>: <value>\n" for every value.
  std::string String() const;
};

// One response of a search.
struct DiscreteSearchResult {
  ldap::SearchResultType SearchResultType = SearchResultEntry;
  std::optional<ldap::Entry> Entry;     // set for an entry
  std::vector<std::string> Referrals;   // set for a reference
  ControlList Controls;                 // set for a closing message with controls
};

// Given to handlers so that they can act on the search (abandon it, say).
struct ConnectionInfo {
  Connection* Conn = nullptr;
  std::int64_t MessageID = 0;
};

struct HandlerAnswer {
  bool stop = false;
  Error err;
};

class SearchResultHandler {
 public:
  virtual ~SearchResultHandler() = default;
  virtual HandlerAnswer ProcessDiscreteResult(DiscreteSearchResult& result,
                                              ConnectionInfo& info) = 0;
};

// The collecting handler: entries, referrals and controls in arrival order.
struct SearchResult : SearchResultHandler {
  std::vector<Entry> Entries;
  std::vector<std::string> Referrals;
  ControlList Controls;

  HandlerAnswer ProcessDiscreteResult(DiscreteSearchResult& result,
                                      ConnectionInfo& info) override;
  // The printed forms of all entries, one after another.
  std::string String() const;
};

}  // namespace ldap
