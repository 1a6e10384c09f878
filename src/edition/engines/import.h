// The extract import and the upload store, parameterised by an edition's
// upload kinds.
//
// An uploaded file is stored in a folder per minute and recorded in
// "UploadLog" (StoreUpload). Processing one record (StartImport) checks the
// file's first line against the record's delimiter and starts a background
// import: one task reads the file, turns each data line into a document and
// hands the documents to the save workers, recording its progress and its
// end in the record.
//
// The file's header must have as many fields as the kind has columns (the
// fields are read by position); a data line of another number of fields is
// skipped and counted in the record ("n rows skipped: wrong number of
// fields"). A file without rows (empty, or a header alone) is refused. Every
// way out of a started import leaves its record done, failed or stored, with
// the cause.
//
// With replaceTarget the rows go to the target's staging twin
// (ImportTarget) and take the target's place only when the import completed;
// a file that fails anywhere leaves the served rows as they were.
//
// Line rules: a line feed ends a line and one carriage return before it is
// dropped; the last line needs no line end. Blank lines (empty, or only
// blanks and tabs without the delimiter) are skipped wherever they stand.
// The first other line is the header. A line longer than MaxLineBytes
// (counting its line end) fails the import before anything is saved. A line
// that splits into fewer than two fields stops the import there: the rows
// before it stay where the policy keeps them (StopKeepsRowsBefore, adding
// imports only) and are taken out otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "edition/base/profile.h"
#include "edition/engines/progress.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::engines {

inline constexpr std::string_view kUploadLogCollection = "UploadLog";

// Values of the upload record's "status".
inline constexpr std::int64_t kUploadStored = 0;   // stored, not imported (or delimiter not match)
inline constexpr std::int64_t kUploadStarted = 1;  // import started
inline constexpr std::int64_t kUploadFailed = 2;   // import failed; "error" holds the cause
inline constexpr std::int64_t kUploadDone = 3;     // import finished

// Texts of the import.
inline constexpr std::string_view kImportOfRecordRunningMessage =
    "Data import of this file is running";
// "error" of an import found running at start-up.
inline constexpr std::string_view kImportInterruptedText =
    "interrupted: the server stopped during the import";
inline constexpr std::string_view kDelimiterNotMatch = "delimiter not match";
// The refusal of a second import into one target (UploadPolicy::OneImportPerTarget).
inline constexpr std::string_view kImportOfTargetRunningMessage =
    "Data import into this collection is running";
inline constexpr std::string_view kDelimiterNotMatchAnswer =
    "Delimiter Not Match Between File and Selector";
// Causes of imports refused after the delimiter check ("error" of the
// record, after "Data Process fail: " in the answer).
inline constexpr std::string_view kNoRowsText = "the file holds no rows";
inline constexpr std::string_view kNotTextFileText = "the file is not a text extract";
// The staging twin of a replaced target: "<target>_temp".
inline constexpr std::string_view kReplaceStagingSuffix = "_temp";

// One index the import makes sure of on a kind's target. A key written
// "$text:<field>" is a text key.
struct ImportIndex {
  std::string name;
  std::vector<std::string> keys;
};

// One upload kind: the file-name prefix that selects it, the collection its
// rows go to and its column keys in upload order.
struct UploadKind {
  std::string prefix;
  std::string target;
  std::vector<std::string> columns;
  std::vector<ImportIndex> indexes;
};

// How an edition imports.
struct ImportSettings {
  std::vector<UploadKind> kinds;
  // Columns stored as numbers: floating (six decimals, half away from zero)
  // and whole (half away from zero); every other column is text.
  std::vector<std::string> floatColumns;
  std::vector<std::string> intColumns;
  // True: the import replaces the target's content (written aside into its
  // staging twin and put in its place once complete). False: the target is created when missing (indexes made)
  // before the check and the import adds to it.
  bool replaceTarget = false;
  int workers = 10;
  std::size_t maxLineBytes = 65536;
  // The folder below the base path that holds the date folders, e.g.
  // "live/upload".
  std::string uploadFolder;
  // Rows a save worker builds and inserts with one database call (a call
  // that fails is redone row by row, so every row is counted exactly).
  std::int64_t batchRows = 256;
  // The edition's intake switches (EditionProfile::Upload); the routes put
  // their profile's here.
  UploadPolicy policy;
  // Rows waiting for the save workers at most (the import task waits beyond
  // that, so memory stays bounded for large files).
  std::size_t queueLimit = 8192;
};

// ---- kinds ----

// The text in front of the first "_" of a file name (the whole name without one).
std::string KindPrefix(std::string_view filename);
// The kind of a file name, compared exactly; nullptr when none.
const UploadKind* FindKind(const ImportSettings& s, std::string_view filename);
// The refusal of a file name whose prefix is no kind.
std::string UnknownKindMessage(const ImportSettings& s, std::string_view filename);

// ---- lines and rows ----

// Splits at every occurrence of the whole delimiter; an empty delimiter
// splits after every character (an empty line then gives no field).
std::vector<std::string_view> SplitFields(std::string_view line, std::string_view delimiter);
// Blank: empty, or only blanks and tabs and fewer than two fields.
bool IsBlankLine(std::string_view line, std::string_view delimiter);

// The lines of a file's text by the rules above (blank lines included).
// tooLong is set, with the 1-based number of the first line over the limit,
// when one is; the lines before it are given.
struct Lines {
  std::vector<std::string_view> lines;
  bool tooLong = false;
  std::int64_t tooLongLine = 0;
};
Lines SplitLines(std::string_view text, std::size_t maxLineBytes);
// The same, split in `parts` pieces side by side (large texts).
Lines SplitLines(std::string_view text, std::size_t maxLineBytes, unsigned parts);

// Where an import of these lines stops, stopAt (the first line, not blank,
// with fewer than two fields; the end when none is), and the rows before it:
// the lines, not blank, after the first (the header). Counted in `parts`
// pieces side by side (0: by the number of lines).
struct RowSpan {
  std::size_t stopAt = 0;
  std::int64_t rows = 0;
};
// With skipBlank false, a blank line is no exception: it stops the import
// like any line with fewer than two fields.
RowSpan CountRows(const std::vector<std::string_view>& lines, std::string_view delimiter,
                  unsigned parts = 0, bool skipBlank = true);

// A file's bytes, read whole into memory of their own (a change to the file
// meanwhile cannot reach the import), in `parts` pieces side by side (0: by
// its size).
class FileText {
 public:
  FileText() = default;
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Fails with "open <path>: ..." or "read <path>: ...". A file that shrank
  // meanwhile gives the bytes up to where it ends.
  toolkit::Error Open(const std::string& path, unsigned parts = 0);
  std::string_view view() const {
    return data_ ? std::string_view(static_cast<const char*>(data_), used_) : std::string_view();
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0, used_ = 0;
};

// One row document: "_id" a new object id, "file", then each column the
// fields reach, numeric columns converted.
toolkit::M BuildRow(const ImportSettings& s, const std::vector<std::string>& columns,
                    const std::string& file, const std::vector<std::string_view>& fields);
// The same row in BSON, written without the map: byte for byte what
// toolkit::ToBson gives of BuildRow's map (its new "_id" aside). This is the
// form the save workers hand to the database.
toolkit::Error BuildRowBson(const ImportSettings& s, const std::vector<std::string>& columns,
                            const std::string& file, const std::vector<std::string_view>& fields,
                            std::vector<std::uint8_t>& out);

// ---- the upload store ----

// The base name of a client's file name (after the last "/" or "\"); an
// error for an empty name, ".", ".." or one holding a NUL or control byte.
toolkit::Outcome<std::string> UploadBaseName(std::string_view clientName);

// The date folder's name for t in local time: YYYYMMDDhhmm.
std::string DateFolderName(const toolkit::Time& t);

// Line feeds and size of a file (read in 32 KiB chunks).
struct LineSize {
  std::int64_t lines = 0;
  std::int64_t bytes = 0;
};
// lines: the line ends when known already (-1: counted here).
toolkit::Outcome<LineSize> GetLineSize(const std::string& path, std::int64_t lines = -1);

// What an uploaded file holds: its bytes, or the file they were written to
// while the request arrived (moved into place when it can be, else copied).
struct UploadContent {
  UploadContent(std::string_view b) : bytes(b) {}
  UploadContent(const std::string& b) : bytes(b) {}
  UploadContent(const char* b) : bytes(b) {}
  // lines: the line ends of the file when counted as it was written (-1: not).
  static UploadContent File(std::string p, std::int64_t lines = -1) {
    UploadContent c{std::string_view()};
    c.path = std::move(p);
    c.lines = lines;
    return c;
  }
  std::string_view bytes;
  std::string path;
  std::int64_t lines = -1;
};

// The next number to try per stored path, so that many files of one name
// in one request are stored in linear time.
using FreeNames = std::map<std::string, int, std::less<>>;

// Stores content as a new file named like `name` in folder (created with
// its parents, mode 0700; the file 0600), never replacing a file there:
// when the name is taken, "_2", "_3", ... goes in front of its extension.
// Returns the stored name.
toolkit::Outcome<std::string> StoreNewFile(const std::string& folder, const std::string& name,
                                           const UploadContent& content,
                                           FreeNames* next = nullptr);

// One uploaded file: stored below basePath/uploadFolder/<date folder> and
// recorded in "UploadLog" with all twelve keys (status 0). The error texts
// are the answers of the upload route ("error save" + cause for the record).
struct StoredUpload {
  toolkit::M record;
  std::string folder;
};
toolkit::Outcome<StoredUpload> StoreUpload(const ImportSettings& s, holdra::IConnection& conn,
                                           const std::string& basePath,
                                           const std::string& storedName,
                                           const UploadContent& content,
                                           const std::string& delimiter,
                                           FreeNames* next = nullptr);

// ---- records ----

// The upload record with that "_id".
toolkit::Outcome<toolkit::M> ReadUploadLog(holdra::IConnection& conn, const std::string& id);
toolkit::Error SaveUploadLog(holdra::IConnection& conn, const toolkit::M& rec);
// The folder of a stored upload: basePath/uploadFolder/dateFolder, cleaned
// as the policy says, without a trailing separator.
std::string UploadFolderPath(const ImportSettings& s, const std::string& basePath,
                             const std::string& dateFolder);
// Every upload record in the given order (a leading "-" sorts descending);
// by default newest "uploaddate" first. A read that fails part-way gives the
// records read before it beside its failure.
toolkit::Outcome<std::vector<toolkit::M>> ListUploadLogs(holdra::IConnection& conn,
                                                         const std::string& order = "-uploaddate");

// "error" texts of records the upload page shows as this process knows them.
inline constexpr std::string_view kImportNotRunningText =
    "not running: the import ended without recording its end";
inline constexpr std::string_view kEndNotSavedText = "this end is not saved: ";

// The records as this process knows them (rows as ListUploadLogs gives
// them): a record at status 1 whose import this process does not run shows
// the end this process recorded of it where that end could not be saved
// (its status, rows and error, the error followed by kEndNotSavedText and
// the cause), the end it saved where that import ended after the rows were
// read, or else status 2 with kImportNotRunningText. The stored records are
// not changed.
void AsThisProcessKnows(std::vector<toolkit::M>& rows);

// ---- the import ----

// Where an import of the kind writes: the target itself, or with
// replaceTarget its staging twin "<target>_temp".
std::string ImportTarget(const ImportSettings& s, const UploadKind& kind);

struct ImportEnv {
  // The routes' shared connection.
  holdra::IConnection* conn = nullptr;
  // New connections for the background tasks.
  ConnectFn connect;
  // The edition's guard: imports hold a ticket; a running run refuses them.
  RunGuard* guard = nullptr;
};

// The route's answer.
struct ImportAnswer {
  bool isError = true;
  std::string message;
};

// Processes the upload record `id`: refuses an unknown kind, a record that
// is importing in this process already (kImportOfRecordRunningMessage) and
// an import while a run of this process is active, sets status 1, prepares
// the target, checks the delimiter and the header's number of fields and
// starts the import on a task of the guard. The answer texts are the route's.
ImportAnswer StartImport(const ImportSettings& s, const ImportEnv& env, const std::string& id);

// The import itself on the calling task (StartImport runs it on a task):
// reads the file, saves its rows with the workers, records progress and the
// end in rec. The ticket is held until the workers have ended.
void RunImport(const ImportSettings& s, const ConnectFn& connect, toolkit::M rec,
               const UploadKind& kind, const std::string& path, ImportTicket ticket);

// Start-up: every upload record left at status 1 (a process that died
// during its import) gets status 2, "error" kImportInterruptedText and
// "insertedrows" 0, and the rows it had added are taken out of its kind's
// staging collection (with replaceTarget the staging twin is dropped).
// Gives how many were marked.
toolkit::Outcome<std::int64_t> MarkInterruptedImports(const ImportSettings& s,
                                                      holdra::IConnection& conn);

// The same over a connection of the edition's own, printing the outcome;
// for the edition's start-up, before it serves requests.
void MarkInterruptedImportsAtStart(const EditionProfile& profile, const ImportSettings& s);

// The staging collections (kind targets) whose latest import (newest
// "processdate" among the records that were processed) did not finish.
std::vector<std::string> UnfinishedImportTargets(const ImportSettings& s, holdra::IConnection& conn);

// ---- the regeneration trigger ----

// Marks every finished import (status 3, "isgenerated" 0) with
// "isgenerated" 1, as a run takes them in; a failed mark is passed over.
// Query failures answer "get data found : <cause>".
toolkit::Error MarkUploadsGenerated(holdra::IConnection& conn);

// Starts a regeneration run: under the guard's lock, refuses while a run is
// active ("Active generate data found") or an import runs; otherwise marks
// every finished import (status 3, "isgenerated" 0) with "isgenerated" 1,
// saves a new "GenerateLog" record and runs body on a task of the guard.
// Query failures answer "get data found : <cause>". The error's text is the
// route's answer.
// With imports given, the new record lists under kUnfinishedImportsKey the
// staging collections the run must not publish (UnfinishedImportTargets).
toolkit::Error StartGenerate(RunGuard& guard, holdra::IConnection& conn, ConnectFn connect,
                             RunBody body, std::string path,
                             const ImportSettings* imports = nullptr);

}  // namespace edition::engines
