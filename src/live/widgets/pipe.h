// Shared plumbing of the widget steps: each step's own connection, running an
// aggregation, probing and clearing a staging collection, and the save query
// of the row-by-row steps. Internal to this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "live/helper/places.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
class IQuery;
}  // namespace holdra

namespace live::widgets::detail {

// The result of a step whose query gave no cursor.
inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";
// The completion text of most steps.
inline constexpr std::string_view kSuccess = "success";
// Connection time-out of a step, in seconds (the edition's own value).
inline constexpr std::int64_t kStepConnectTimeoutSeconds = 6000;

// A step's own connection to the live database, closed when the holder goes.
class StepConnection {
 public:
  // Opens the connection from the live configuration file; a failure is
  // written to the standard logger and kept as Error().
  StepConnection();
  ~StepConnection();
  StepConnection(const StepConnection&) = delete;
  StepConnection& operator=(const StepConnection&) = delete;

  const toolkit::Error& Error() const { return err_; }
  holdra::IConnection& Conn() { return *conn_; }

 private:
  std::shared_ptr<holdra::IConnection> conn_;
  toolkit::Error err_;
};

// The rows of one aggregation. noCursor: the query gave no cursor; err: the
// fetch failed.
struct PipeRows {
  std::vector<toolkit::M> rows;
  bool noCursor = false;
  toolkit::Error err;
};

// Runs the stages on coll ("pipe" command) and fetches every row.
PipeRows RunPipe(holdra::IConnection& c, const std::string& coll, const toolkit::List& stages);

// Runs an aggregation that writes its own target (last stage "$out") and
// gives the step's text: "success", the fetch error's text, or kNoCursor.
std::string RunOut(holdra::IConnection& c, const std::string& coll, const toolkit::List& stages);

// Opens a step's connection, runs RunOut and closes it; a failed connection
// gives the error's text.
std::string OutStep(const std::string& source, const toolkit::List& stages);

// Whether coll holds at least one document (reads at most one).
bool HoldsRows(holdra::IConnection& c, const std::string& coll);

// Removes every document of a staging collection (its indexes stay).
toolkit::Error ClearStaging(holdra::IConnection& c, const std::string& coll);

// The save query of a row-by-row step: on coll, one session kept open across
// its executions. Execute with SaveRow; close it when done.
std::shared_ptr<holdra::IQuery> OpenSave(holdra::IConnection& c, const std::string& coll);
toolkit::Error SaveRow(holdra::IQuery& save, const toolkit::M& row);

// Inserts documents into coll a batch at a time (one insert query each, so
// one write of the database per batch rather than per document), in the
// order added; a document without "_id" gets a new ObjectId. done(n) is
// called after each batch written with the number of its documents. The
// first failed batch ends it: its error is kept (what was written before it
// stays) and later documents are not written.
class BatchedInsert {
 public:
  static constexpr std::size_t kBatch = 1000;
  BatchedInsert(holdra::IConnection& c, std::string coll, std::function<void(std::size_t)> done = {});
  // Adds doc; writes the batch once it is full. False once a batch failed.
  bool Add(const toolkit::M& doc);
  // Writes what is left; the first failure.
  toolkit::Error Finish();

 private:
  bool Flush();
  holdra::IConnection& c_;
  const std::string coll_;
  std::function<void(std::size_t)> done_;
  toolkit::List batch_;
  toolkit::Error err_;
};

// {k: "$k"} for each key, in order.
toolkit::M FieldRefs(const std::vector<std::string>& keys);
// {k: "$_id.k"} for each key, after "_id": 0.
toolkit::M LiftGroupKeys(const std::vector<std::string>& keys);
// A list of texts.
toolkit::List Texts(const std::vector<std::string>& items);
// A one-key stage {name: body}.
toolkit::Value Stage(std::string_view name, toolkit::Value body);

// The country texts that mark test rows (live/helper/places.h).
using ::live::PlaceholderCountries;

// The text of a group key member: absent and null read as "".
std::string KeyText(const toolkit::M& row, std::string_view key);

}  // namespace live::widgets::detail
