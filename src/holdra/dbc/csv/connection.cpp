/*
 * Opens a delimited text file as a table, works out its columns, and runs write sessions on it.
 * Connecting opens the file for reading, takes column names and types from its first one or two
 * records, and leaves the reader at the first data row. Starting a session reopens the file for
 * reading and writing and points the writer at the table itself or, when TypeOpenFile is
 * TypeOpenFile_Create, at a temporary file; ending it puts that file in place and connects again.
 * The file, reader, writer and column list are shared state under one recursive mutex, which the
 * methods ending in Locked expect to be held already.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include <regex>
#include <string>
#include <utility>

#include "cast/cast.h"
#include "errorlib/errorlib.h"
#include "holdra/dbc/csv/codec.h"
#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/internal.h"

namespace holdra::csv {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The op becomes part of the error's bracketed prefix. It need not match the method called: a
// session started without a ConnectionInfo reports "Connect".
Error ConnError(std::string_view op, std::string_view msg) {
  return errorlib::Error(kSource, "Connection", op, msg);
}

// Settings of another kind than the driver reads count as missing.
bool SettingBool(const M& s, std::string_view key) {
  const Value* v = s.Find(key);
  const bool* b = v ? v->AsBool() : nullptr;
  return b && *b;
}

// Missing, non-text and empty settings all give an empty string, and callers then keep their
// default.
std::string SettingText(const M& s, std::string_view key) {
  const Value* v = s.Find(key);
  const std::string* t = v ? v->AsString() : nullptr;
  return t ? *t : std::string();
}

// The file a rewrite replaces: the table's own path, or, where that is a
// symbolic link, the file it leads to, so the link stays a link.
std::string ReplacedPath(const std::string& table) {
  // realpath allocates the result, so it is copied and freed here. It fails for a path that does
  // not resolve, and the path is then used as given.
  char* real = ::realpath(table.c_str(), nullptr);
  if (!real) return table;
  std::string out(real);
  ::free(real);
  return out;
}

// The one-character name of the column at position p: the character whose
// code is p, UTF-8 encoded.
std::string PositionName(std::size_t p) {
  std::string out;
  // Position 0 gives a one-byte string holding NUL. Position 200 (0xC8) needs two bytes: 0xC0 | 3
  // and 0x80 | 8, that is C3 88.
  auto cp = static_cast<std::uint32_t>(p);
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  return out;
}

// The type (and date format) one sample value gives its column.
void TypeColumn(headerstruct& col, const std::string& v, const std::string& dateformat) {
  static const std::regex dayFirst(
      R"((^(0[0-9]|[0-9]|(1|2)[0-9]|3[0-1])(\.|\/|-)(0[0-9]|[0-9]|1[0-2])(\.|\/|-)[\d]{4}$))");
  static const std::regex yearFirst(
      R"((^[\d]{4}(\.|\/|-)(0[0-9]|[0-9]|1[0-2])(\.|\/|-)(0[0-9]|[0-9]|(1|2)[0-9]|3[0-1])$))");
  static const std::regex digits(R"(^\d+$)");

  col.dataType = "string";
  const bool f1 = std::regex_match(v, dayFirst);
  const bool f2 = std::regex_match(v, yearFirst);
  // The configured format is tried only when neither built-in pattern matches, and a zero date
  // means the value did not parse.
  if (!f1 && !f2 && !dateformat.empty()) {
    if (!cast::String2Date(v, dateformat).IsZero()) {
      col.dataType = "date";
      col.format = dateformat;
    }
  }
  // The number check runs on a copy without its first dot, unless that dot leads: "12.5" becomes
  // "125" and is a float, while "1.2.3" becomes "12.3" and stays a string.
  std::string w = v;
  bool removed = false;
  std::size_t dot = w.find('.');
  if (dot != std::string::npos && dot > 0) {
    w.erase(dot, 1);
    removed = true;
  }
  // A leading zero keeps a value a string, so "007" and "0.5" (now "05") are not numbers. A match
  // holds at least one digit, so w[0] exists. This overrides a date found through dateformat but
  // leaves col.format set.
  if (std::regex_match(w, digits) && w[0] != '0') col.dataType = removed ? "float" : "int";
  if (f1 || f2) {
    col.dataType = "date";
    // A dotted date has lost only its first dot by now: "31.12.2016" is "3112.2016", so the second
    // one still identifies the separator.
    if (w.find('.') != std::string::npos) {
      col.format = f2 ? "YYYY.MM.dd" : "dd.MM.YYYY";
    } else if (w.find('-') != std::string::npos) {
      col.format = f2 ? "YYYY-MM-dd" : "dd-MM-YYYY";
    } else if (w.find('/') != std::string::npos) {
      col.format = f2 ? "YYYY/MM/dd" : "dd/MM/YYYY";
    }
  }
}

}  // namespace

void Register() { RegisterConnector("csv", NewConnection); }

toolkit::Outcome<std::shared_ptr<IConnection>> NewConnection(std::shared_ptr<ConnectionInfo> ci) {
  if (ci && ci->Settings.IsNil()) ci->Settings = M::Make();
  return {std::make_shared<Connection>(std::move(ci)), {}};
}

// MaxRecordBytes is copied into each reader when it is made, so a change reaches only readers set
// up afterwards.
Connection::Connection(std::shared_ptr<ConnectionInfo> info)
    : holdra::Connection(std::move(info), NewFilterBuilder(std::make_shared<csv::FilterBuilder>())),
      MaxRecordBytes(kMaxRecordBytes) {}

Connection::~Connection() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  CloseLocked();
}

M Connection::Settings() {
  std::shared_ptr<ConnectionInfo> ci = Info();
  return ci ? ci->Settings : M();
}

// Returns a copy taken under the lock, so a caller can walk it while a reconnect replaces the
// columns.
std::vector<headerstruct> Connection::HeaderColumns() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return headerColumn_;
}

// The connection must be owned by a shared_ptr, or shared_from_this has nothing to hand out.
std::shared_ptr<IQuery> Connection::NewQuery() {
  auto q = std::make_shared<csv::Query>();
  q->SetThis(q);
  q->SetConnection(shared_from_this());
  return q;
}

void Connection::Close() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  CloseLocked();
}

// Closes the handle but leaves file_, reader_ and writer_ set; the session methods replace them
// next. If setNewHeader_ is still true, this connection created the file and no header row was
// written, so the file is deleted as well.
void Connection::CloseLocked() {
  if (file_) file_->Close();
  if (setNewHeader_) {
    // Deleted once: a later file at the same path is not this connection's.
    setNewHeader_ = false;
    std::shared_ptr<ConnectionInfo> ci = Info();
    if (ci && !ci->Host.empty()) ::unlink(ci->Host.c_str());
  }
}

void Connection::SetReaderParam() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reader_) SetReaderParamLocked(*reader_);
}

// Only settings that are present change the reader, so a false flag never turns an option off.
// Delimiter and comment use their first byte, and a field count of 0 or less leaves the count to
// the first record.
void Connection::SetReaderParamLocked(Reader& r) {
  M s = Settings();
  std::string delimiter = SettingText(s, "delimiter");
  if (!delimiter.empty()) r.Comma = delimiter[0];
  std::string comment = SettingText(s, "comment");
  if (!comment.empty()) r.Comment = comment[0];
  const Value* fpr = s.Find("fieldsperrecord");
  if (fpr && fpr->IsNumber()) {
    std::int64_t n = s.GetInt("fieldsperrecord");
    if (n > 0) r.FieldsPerRecord = int(n);
  }
  if (SettingBool(s, "lazyquotes")) r.LazyQuotes = true;
  if (SettingBool(s, "trimleadingspace")) r.TrimLeadingSpace = true;
  // "trailingcomma" is accepted and changes nothing.
  r.MaxRecordBytes = MaxRecordBytes;
}

std::unique_ptr<Reader> Connection::MakeReader(std::shared_ptr<File> f) {
  auto r = std::make_unique<Reader>(FileSource(std::move(f)));
  SetReaderParamLocked(*r);
  return r;
}

// Delimiter and comment byte must be chosen as for the reader, or written rows would not read back
// as the same fields.
std::unique_ptr<Writer> Connection::MakeWriter(std::shared_ptr<File> f) {
  auto w = std::make_unique<Writer>(std::move(f));
  const M s = Settings();
  std::string delimiter = SettingText(s, "delimiter");
  if (!delimiter.empty()) w->Comma = delimiter[0];
  // A value starting with the comment byte is quoted, or reading would skip it.
  std::string comment = SettingText(s, "comment");
  if (!comment.empty()) w->Comment = comment[0];
  return w;
}

Error Connection::Connect() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return ConnectLocked();
}

Error Connection::ConnectLocked() {
  std::shared_ptr<ConnectionInfo> ci = Info();
  if (!ci) return ConnError("Connect", "ConnectionInfo is not initialized");
  if (ci->Settings.IsNil()) ci->Settings = M::Make();
  const M s = ci->Settings;
  isUseHeader_ = SettingBool(s, "useheader");
  const bool newfile = SettingBool(s, "newfile");
  setNewHeader_ = false;
  if (ci->Host.empty()) return ConnError("Connect", "File is not initialized");
  // Trimming would eat a white-space delimiter, and with it the fields.
  const std::string delimiter = SettingText(s, "delimiter");
  if (SettingBool(s, "trimleadingspace") && !delimiter.empty() &&
      LeadingSpaceLength(std::string_view(delimiter).substr(0, 1)) > 0) {
    return ConnError("Connect", "a white-space delimiter cannot be used with trimleadingspace");
  }

  if (file_) file_->Close();
  file_.reset();
  reader_.reset();
  writer_.reset();
  Error err;
  // Reading is tried first, so "newfile" matters only when the file cannot be opened, and an
  // existing table is left as it is.
  file_ = File::OpenRead(ci->Host, err);
  if (!file_) {
    if (!newfile) return ConnError("Connect", "Cannot Open File " + ci->Host);
    file_ = File::OpenReadWrite(ci->Host, false, err);
    if (!file_) return ConnError("Connect", "Cannot Create New File");
    writer_ = MakeWriter(file_);
    if (isUseHeader_) setNewHeader_ = true;
  }
  reader_ = MakeReader(file_);

  // With a header still pending the new file is empty and there is nothing to type. A new file
  // without "useheader" does go through here and ends with no columns.
  if (!setNewHeader_) {
    writer_.reset();
    if (Error e = SetHeaderData()) return ConnError("Connect", e.Text());
  }

  if (const Value* mh = s.Find("mapheader")) {
    if (const List* entries = mh->AsList()) {
      SetHeaderSliceToolkitM(*entries);
      if (setNewHeader_ && !entries->empty()) {
        TypeOpenFile = TypeOpenFile_Append;
        // Must be cleared before the session starts, because CloseLocked there would delete the
        // new file. Ending the session calls ConnectLocked again; the file now opens for reading,
        // so the header stays not pending and this branch is not entered a second time.
        setNewHeader_ = false;
        // Errors of writing the header row are not reported: the reconnect
        // at the end of the session reads whatever the file holds.
        if (!StartSessionLocked()) {
          std::vector<std::string> names;
          for (const headerstruct& h : headerColumn_) names.push_back(h.name);
          // An Error tests true when it holds a failure, so the negated Write means the names were
          // buffered and can be flushed.
          if (writer_ && !writer_->Write(names)) (void)writer_->Flush();
          (void)EndSessionLocked();
        }
      }
    }
  }
  return {};
}

Error Connection::SetHeaderData() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  const std::string dateformat = SettingText(Settings(), "dateformat");
  if (!reader_) return Error::New("Reader is nil");

  std::vector<headerstruct> columns;
  std::vector<std::string> first, sample;
  Error err;
  // False without an error means an empty file, which yields an empty column list.
  const bool gotFirst = reader_->Read(first, err);
  if (err) return err;
  for (std::size_t p = 0; p < first.size(); ++p) {
    columns.push_back({isUseHeader_ ? first[p] : PositionName(p), "string", ""});
  }
  bool haveSample = false;
  // With a header row the second record is the sample; without one the first record is itself data
  // and serves as the sample. An empty sample field leaves its column a string.
  if (isUseHeader_ && gotFirst) {
    haveSample = reader_->Read(sample, err);
    if (err) return err;
  } else if (gotFirst) {
    sample = first;
    haveSample = true;
  }
  if (haveSample) {
    for (std::size_t j = 0; j < sample.size() && j < columns.size(); ++j) {
      if (!sample[j].empty()) TypeColumn(columns[j], sample[j], dateformat);
    }
  }
  // Replaced only after both reads succeeded, so a malformed record leaves the earlier columns in
  // place.
  headerColumn_ = std::move(columns);

  // Back to the first data row. A failure to reopen shows at the next read.
  std::shared_ptr<ConnectionInfo> ci = Info();
  // The reader only moves forward and has already consumed the sample, so a new one starts from
  // the top and skips just the header.
  if (file_) file_->Close();
  file_ = File::OpenRead(ci ? ci->Host : std::string(), err);
  reader_ = MakeReader(file_);
  if (isUseHeader_) {
    std::vector<std::string> header;
    (void)reader_->Read(header, err);
  }
  return {};
}

void Connection::SetHeaderToolkitM(const M& record) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  headerColumn_.clear();
  for (const std::string& k : record.Keys()) headerColumn_.push_back({k, "string", ""});
}

void Connection::SetHeaderSliceToolkitM(const List& entries) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<headerstruct> columns;
  for (const Value& e : entries.items()) {
    headerstruct h;
    const M* m = e.AsMap();
    if (m && !m->empty()) {
      // An entry names one column; with several keys the first one counts.
      const auto& [name, type] = m->entries().front();
      h.name = name;
      if (const std::string* t = type.AsString()) h.dataType = *t;
    }
    // An empty or non-map entry still adds a blank column, so the entries after it keep their
    // positions.
    columns.push_back(std::move(h));
  }
  headerColumn_ = std::move(columns);
}

Error Connection::StartSessionWrite() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return StartSessionLocked();
}

Error Connection::StartSessionLocked() {
  // A file whose header is still pending is deleted here and created again, empty, by the open
  // below.
  CloseLocked();
  std::shared_ptr<ConnectionInfo> ci = Info();
  if (!ci) return ConnError("Connect", "ConnectionInfo is not initialized");
  if (ci->Host.empty()) return ConnError("SessionWrite", "File is not initialized");
  Error err;
  file_ = File::OpenReadWrite(ci->Host, true, err);
  if (!file_) return ConnError("SessionWrite", "Cannot Open File " + ci->Host);
  reader_ = MakeReader(file_);
  std::vector<std::string> header;
  bool haveHeader = false;
  // Besides fetching the names, this moves the reader past the header, so the session's next read
  // gives the first data row.
  if (isUseHeader_) haveHeader = reader_->Read(header, err);

  if (TypeOpenFile == TypeOpenFile_Create) {
    // The temporary file sits beside the real table, on the same file system, as rename needs.
    // EndSessionLocked builds this path again, so both must use the same rule.
    const std::string temp = ReplacedPath(ci->Host) + ".temp";
    tempfile_ = File::CreateFresh(temp, err);
    if (!tempfile_) return ConnError("SessionWrite", "Cannot Create File " + temp);
    // The new table keeps the permissions of the one it replaces.
    if (Error e = tempfile_->CopyModeFrom(*file_)) return ConnError("SessionWrite", e.Text());
    writer_ = MakeWriter(tempfile_);
    if (haveHeader) {
      if (Error e = writer_->Write(header)) return ConnError("SessionWrite", e.Text());
      if (Error e = writer_->Flush()) return ConnError("SessionWrite", e.Text());
    }
  } else {
    writer_ = MakeWriter(file_);
    // A table ending in "1,x" without a line end gets one first, so a new row "2,y" does not
    // become part of "1,x2,y".
    writer_->EndLineFirst = file_->LacksFinalLineEnd(err);
    if (err) return ConnError("SessionWrite", err.Text());
  }
  return {};
}

Error Connection::EndSessionWrite() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return EndSessionLocked();
}

Error Connection::EndSessionLocked() {
  CloseLocked();
  // Writer does not flush on destruction, so rows still in its buffer are lost here; callers must
  // Flush before ending the session.
  writer_.reset();
  std::shared_ptr<ConnectionInfo> ci = Info();
  Error replaced;
  if (TypeOpenFile == TypeOpenFile_Create && tempfile_) {
    // The complete temporary file replaces the table in one rename, so the
    // table is always wholly old or wholly new. A failed sync or rename
    // leaves the table as it was and fails the command.
    Error synced = tempfile_->Sync();
    tempfile_->Close();
    tempfile_.reset();
    // Without ExecOpr the table stays as it was and the temporary file is left until the next
    // CreateFresh on that path removes it. An error from BeforeReplace also prevents the rename,
    // but is not returned.
    if (ExecOpr && ci) {
      if (synced) {
        replaced = ConnError("SessionWrite", synced.Text());
      } else if (!(BeforeReplace ? BeforeReplace() : Error())) {
        const std::string table = ReplacedPath(ci->Host);
        const std::string temp = table + ".temp";
        if (::rename(temp.c_str(), table.c_str()) != 0) {
          replaced = ConnError("SessionWrite", "Cannot Replace File " + table + ": " +
                                                   std::strerror(errno));
        }
      }
    }
  }
  // Runs even after a failed replacement, so the connection can be read again; a reconnect error
  // takes precedence over the replacement's own.
  if (Error e = ConnectLocked()) return ConnError("SessionWrite", "Reopen Read File");
  return replaced;
}

}  // namespace holdra::csv

// The registration object. Programs that link the driver keep it through the
// linker option set in CMakeLists.txt (it names this symbol).
extern "C" {
// A namespace-scope const has internal linkage in C++; this extern declaration makes the symbol
// visible to the linker.
extern const int norvex_holdra_csv_registration;
// The lambda runs during static initialization, so RegisterConnector has to work before main
// starts.
const int norvex_holdra_csv_registration = [] {
  holdra::csv::Register();
  return 1;
}();
}
