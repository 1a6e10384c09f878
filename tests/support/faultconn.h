// A data-layer seam for the whole-system tests: a connection that passes
// every query to the connection it wraps, except for the collections told
// to misbehave. Per collection (the query's FROM) it can
//   - make no cursor (Cursor answers an error, as a refused query does),
//   - make a cursor whose fetches fail once `rows` documents were handed
//     over (those rows are still delivered, with the error),
//   - refuse writes (Exec / ExecOut / Prepare answer an error).
// Every other query is the wrapped connection's own.
//
//   auto faulty = std::make_shared<testsupport::FaultConnection>(conn);
//   faulty->FailFetchAfter("MasterFilter", 3);
//   base->Ctx.Connection = faulty;   // the routes now read through the seam
//
// The rules may be changed while queries run (they are locked).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "holdra/connection.h"

namespace testsupport {

inline constexpr const char* kInjectedNoCursor = "injected: no cursor";
inline constexpr const char* kInjectedFetch = "injected: fetch failed";
inline constexpr const char* kInjectedWrite = "injected: write failed";

class FaultConnection : public holdra::IConnection,
                        public std::enable_shared_from_this<FaultConnection> {
 public:
  explicit FaultConnection(std::shared_ptr<holdra::IConnection> inner);

  // Queries on the collection make no cursor.
  void NoCursor(const std::string& collection, std::string message = kInjectedNoCursor);
  // Cursors on the collection fail once `rows` documents were handed over.
  void FailFetchAfter(const std::string& collection, std::int64_t rows,
                      std::string message = kInjectedFetch);
  // Writes to the collection fail without reaching the database.
  void FailWrites(const std::string& collection, std::string message = kInjectedWrite);
  // fn runs on the querying thread before each query on the collection makes
  // its cursor (for something to happen between two reads of one request).
  void BeforeCursor(const std::string& collection, std::function<void()> fn);
  // Forgets every rule.
  void Clear();

  // How many queries on the collection asked for a cursor or an execution
  // since the connection was made.
  int Queries(const std::string& collection) const;

  std::shared_ptr<holdra::IConnection> Inner() const { return inner_; }
  // The seam for a caller that closes what it is handed: reads go through
  // the rules, Close does nothing.
  std::shared_ptr<holdra::IConnection> Borrowed();

  // holdra::IConnection
  void Close() override;
  toolkit::Error Connect() override;
  std::shared_ptr<holdra::IFilterBuilder> Fb() override;
  std::shared_ptr<holdra::ConnectionInfo> Info() override;
  std::shared_ptr<holdra::IQuery> NewQuery() override;
  std::vector<std::string> ObjectNames(holdra::ObjTypeEnum obj) override;
  void SetFb(std::shared_ptr<holdra::IFilterBuilder> fb) override;
  void SetInfo(std::shared_ptr<holdra::ConnectionInfo> i) override;
  // Collection and index work (drop, rename, indexes) passes the rules by.
  holdra::IConnection* Wrapped() override { return inner_.get(); }

  // The rule of a collection (used by the seam's queries).
  struct Rule {
    std::optional<std::string> noCursor;
    std::optional<std::int64_t> fetchLimit;
    std::string fetchMessage;
    std::optional<std::string> writeFailure;
    std::function<void()> before;
  };
  Rule RuleFor(const std::string& collection);

 private:
  std::shared_ptr<holdra::IConnection> inner_;
  mutable std::mutex mu_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, int> queries_;
};

}  // namespace testsupport
