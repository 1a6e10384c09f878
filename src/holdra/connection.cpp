/*
 * Maps driver names to constructor functions and gives the base behaviour that a driver's
 * connection can inherit. RegisterConnector writes the table and NewConnection reads it, both
 * reaching the same map through connectors(). A base connection shares its settings and filter
 * builder through shared_ptr, so changes made by another holder show up here as well.
 */
#include "holdra/connection.h"

#include <map>
#include <utility>

#include "errorlib/errorlib.h"
#include "holdra/filterbuilder.h"
#include "holdra/query.h"

namespace holdra {

namespace {

// The registry of drivers. Made on first use, so that drivers may register
// from their own static initialisers.
std::map<std::string, FnNewConnection, std::less<>>& connectors() {
  // The transparent comparator lets find take a string_view without building a string first.
  static std::map<std::string, FnNewConnection, std::less<>> registry;
  return registry;
}

}  // namespace

Connection::Connection(std::shared_ptr<ConnectionInfo> info, std::shared_ptr<IFilterBuilder> fb)
    : info_(std::move(info)), fb_(std::move(fb)) {}

void Connection::Close() {}

toolkit::Error Connection::Connect() {
  return errorlib::Error("norvex.holdra", "Connection", "Connect", "Method is not yet implemented");
}

std::shared_ptr<IFilterBuilder> Connection::Fb() {
  // After SetFb(nullptr) this applies again, so the next caller gets a fresh builder.
  if (!fb_) fb_ = NewFilterBuilder(std::make_shared<FilterBuilder>());
  return fb_;
}

std::shared_ptr<ConnectionInfo> Connection::Info() { return info_; }

std::shared_ptr<IQuery> Connection::NewQuery() { return std::make_shared<Query>(); }

std::vector<std::string> Connection::ObjectNames(ObjTypeEnum) { return {}; }

void Connection::SetFb(std::shared_ptr<IFilterBuilder> fb) { fb_ = std::move(fb); }

void Connection::SetInfo(std::shared_ptr<ConnectionInfo> i) { info_ = std::move(i); }

void RegisterConnector(std::string_view name, FnNewConnection fn) {
  connectors().insert_or_assign(std::string(name), std::move(fn));
}

toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::string_view connector,
                                                             std::shared_ptr<ConnectionInfo> ci) {
  const auto& registry = connectors();
  auto it = registry.find(connector);
  // An empty function can be registered too; calling it would throw std::bad_function_call, so it
  // counts as an unknown name.
  if (it == registry.end() || !it->second) {
    return {nullptr, errorlib::Error("norvex.holdra", "", "NewConnection", "Invalid connector")};
  }
  return it->second(std::move(ci));
}

}  // namespace holdra
