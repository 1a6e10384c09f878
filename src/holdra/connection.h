// Connections and the process-wide registry of drivers.
//
// A program asks for a connection by naming a driver (NewConnection), calls
// Connect, and builds queries on it with NewQuery. Drivers register their
// constructor under their own name while the process starts
// (RegisterConnector); afterwards the registry is only read, without a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra {

class IFilterBuilder;
class IQuery;

// The settings of one connection. The caller owns the record and hands it
// over as a shared_ptr: the connection keeps a reference, and a driver's
// constructor may write into it (an empty Settings map when it has none).
struct ConnectionInfo {
  std::string Host;      // where the data lives (server address, file path)
  std::string Database;  // may be empty: the driver's default database
  std::string UserName;  // empty: no authentication
  std::string Password;
  toolkit::M Settings;   // driver-specific settings

  NORVEX_RECORD(ConnectionInfo, "holdra.ConnectionInfo", NV_FIELD(Host), NV_FIELD(Database),
                NV_FIELD(UserName), NV_FIELD(Password), NV_FIELD(Settings))
};

// A kind of database object, the argument of ObjectNames.
using ObjTypeEnum = std::string_view;
inline constexpr ObjTypeEnum ObjTypeTable = "table";
inline constexpr ObjTypeEnum ObjTypeProcedure = "procedure";
inline constexpr ObjTypeEnum ObjTypeAllObject = "allobject";

class IConnection {
 public:
  virtual ~IConnection() = default;

  // Releases what the connection holds.
  virtual void Close() = 0;
  // Opens the connection with its ConnectionInfo.
  virtual toolkit::Error Connect() = 0;
  // The connection's filter builder.
  virtual std::shared_ptr<IFilterBuilder> Fb() = 0;
  // The settings record.
  virtual std::shared_ptr<ConnectionInfo> Info() = 0;
  // A new, empty query bound to this connection.
  virtual std::shared_ptr<IQuery> NewQuery() = 0;
  // Names of the database's objects of kind obj.
  virtual std::vector<std::string> ObjectNames(ObjTypeEnum obj) = 0;
  // Replaces the filter builder.
  virtual void SetFb(std::shared_ptr<IFilterBuilder> fb) = 0;
  // Replaces the settings record.
  virtual void SetInfo(std::shared_ptr<ConnectionInfo> i) = 0;
  // The connection a wrapper hands its queries to (nullptr for a driver's
  // own connection), so that work beside the queries (collections, indexes)
  // can reach the driver underneath.
  virtual IConnection* Wrapped() { return nullptr; }
};

// The base connection every driver's connection derives from. Drivers
// override Connect, NewQuery, ObjectNames and Close.
class Connection : public IConnection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<ConnectionInfo> info,
                      std::shared_ptr<IFilterBuilder> fb = nullptr);

  // Does nothing.
  void Close() override;
  // Fails: "[norvex.holdra.Connection.Connect] Method is not yet implemented".
  toolkit::Error Connect() override;
  // The builder; when none is set, a base FilterBuilder is made and kept, so
  // later calls give the same builder. Not locked: drivers used by several
  // tasks set their builder in their constructor.
  std::shared_ptr<IFilterBuilder> Fb() override;
  std::shared_ptr<ConnectionInfo> Info() override;
  // A base Query without connection and without self reference.
  std::shared_ptr<IQuery> NewQuery() override;
  // An empty list.
  std::vector<std::string> ObjectNames(ObjTypeEnum obj) override;
  void SetFb(std::shared_ptr<IFilterBuilder> fb) override;
  void SetInfo(std::shared_ptr<ConnectionInfo> i) override;

 private:
  std::shared_ptr<ConnectionInfo> info_;
  std::shared_ptr<IFilterBuilder> fb_;
};

// A driver's constructor: makes a connection (not yet open) for the settings.
using FnNewConnection =
    std::function<toolkit::Outcome<std::shared_ptr<IConnection>>(std::shared_ptr<ConnectionInfo>)>;

// Puts a driver's constructor into the registry under its name, replacing an
// earlier one of the same name. Called while the process starts.
void RegisterConnector(std::string_view name, FnNewConnection fn);

// Calls the constructor registered under connector with ci and returns its
// outcome unchanged. Unknown name (or empty registry):
// "[norvex.holdra..NewConnection] Invalid connector".
toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::string_view connector,
                                                             std::shared_ptr<ConnectionInfo> ci);

}  // namespace holdra
