// The HTTP pieces the framework hands to handlers: headers, the request, the
// response writer and cookies, plus the URL, form and multipart helpers.
// No third-party header appears here; the wire protocol lives in the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/memceiling.h"
#include "toolkit/value.h"

namespace wendle {

// Header fields; names compare without regard to letter case, and a name may
// appear more than once.
class Header {
 public:
  // The first value under name, or the empty text.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value under name.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

bool EqualFold(std::string_view a, std::string_view b);

// Form and query values: key to values in the order given.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

struct MultipartBody;

// One request as received.
struct HttpRequest {
  std::string Method;
  // The request target exactly as sent (path and query, still escaped).
  std::string RequestURI;
  // The decoded path and the raw query (without "?").
  std::string Path;
  std::string RawQuery;
  std::string Host;
  Header Headers;
  // The connection's peer, "ip:port" ("[ip]:port" for IPv6).
  std::string RemoteAddr;
  bool TLS = false;

  // The body; the first reader takes it, later readers find it consumed.
  std::string TakeBody();
  bool BodyConsumed() const { return consumed_; }
  void SetBody(std::string b) {
    body_ = std::move(b);
    consumed_ = false;
  }

  // A multipart body read while it arrived (file parts on disk); the first
  // reader takes it.
  std::shared_ptr<MultipartBody> TakeMultipart() {
    consumed_ = true;
    return std::move(multipart_);
  }
  bool HasMultipart() const { return multipart_ != nullptr; }
  void SetMultipart(std::shared_ptr<MultipartBody> m) {
    multipart_ = std::move(m);
    consumed_ = false;
  }

  // The request URL as a handler sees it: escaped path, and "?" and the query
  // when there is one.
  std::string URL() const;

  // What decoding the body may build: estimated bytes of the decoded value
  // (0: no bound), also charged, as decoding goes, to the memory all bodies
  // share (none left when ChargeMemory answers false).
  std::uint64_t DecodeLimit = 0;
  std::function<bool(std::uint64_t)> ChargeMemory;

 private:
  std::string body_;
  std::shared_ptr<MultipartBody> multipart_;
  bool consumed_ = false;
};

// A cookie as set by a handler.
struct HttpCookie {
  std::string Name;
  std::string Value;
  std::string Path;
  std::string Domain;
  toolkit::Time Expires;  // zero: a session cookie
  bool HttpOnly = false;
  bool Secure = false;
  std::string SameSite;  // "Lax", "Strict", "None" or empty

  // The Set-Cookie header value.
  std::string String() const;
};

// Cookies a request carries ("Cookie" headers), first of each name kept.
std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header);

// The answer being built for a request. Headers changed after WriteHeader (or
// the first Write) do not reach the client, as on the wire.
class ResponseWriter {
 public:
  ResponseWriter() = default;
  // One writer per answer (its charge is its body's).
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;
  Header& Headers() { return header_; }
  // Sets the status; only the first call counts.
  void WriteHeader(int status);
  // Appends to the body, writing the header with status 200 first if needed.
  void Write(std::string_view data);
  // The same, taking data as the whole body without a copy when the body is
  // still empty.
  void WriteMoved(std::string data);
  // The body counts against the process's memory ceiling as it grows. A
  // write that would pass the ceiling drops the body and refuses the answer
  // (later writes are dropped too): the server answers the refusal instead.
  bool OverCeiling() const { return overCeiling_; }
  // Refuses the answer for memory (its maker found no room for it).
  void RefuseForMemory();
  // The body's charge, for whoever holds the answer until it is sent.
  std::shared_ptr<toolkit::MemoryLease> Charge() const { return charge_; }
  bool Written() const { return written_; }
  int Status() const { return status_; }
  // The header as sent (the snapshot taken by WriteHeader).
  const Header& SentHeaders() const { return sent_; }
  const std::string& Body() const { return body_; }
  std::string& MutableBody() { return body_; }
  // Serves a file from disk as the body (set by the static file server).
  void SetFileBody(std::string path, std::uint64_t size) {
    file_path_ = std::move(path);
    file_size_ = size;
  }
  const std::string& FilePath() const { return file_path_; }
  std::uint64_t FileSize() const { return file_size_; }
  // A body written to the connection while it is made, after the handler
  // returned: the producer hands its pieces to send (which waits while the
  // client is slow to read, and answers false once the connection is gone)
  // and answers whether it made the whole body. A producer that fails
  // part-way ends the connection abruptly, so that the client never takes
  // a cut answer for a whole one. The header goes out first, without a
  // length (chunked over HTTP/1.1; over HTTP/1.0 the connection's end ends
  // the body).
  using Send = std::function<bool(std::string_view piece)>;
  using StreamBody = std::function<bool(const Send& send)>;
  void SetStreamBody(StreamBody producer) { stream_ = std::move(producer); }
  bool Streamed() const { return static_cast<bool>(stream_); }
  const StreamBody& Stream() const { return stream_; }
  // Makes sure a header has been written (status 200 by default).
  void Finish();

 private:
  Header header_;
  Header sent_;
  int status_ = 200;
  bool written_ = false;
  std::string body_;
  std::string file_path_;
  std::uint64_t file_size_ = 0;
  StreamBody stream_;
  bool overCeiling_ = false;
  std::shared_ptr<toolkit::MemoryLease> charge_ =
      std::make_shared<toolkit::MemoryLease>(toolkit::MemoryUse::Answer);
  void ChargeBody();
};

// Redirect: sets Location and the status; a GET or HEAD answer carries a
// short HTML note with the link.
void Redirect(const HttpRequest& r, ResponseWriter& w, std::string_view url, int code);

// Writes status and text as the answer ("404 Page not found" style helpers use it).
void WriteText(ResponseWriter& w, int code, std::string_view text);

// ---- URL helpers ----
// Decodes %XX escapes (and "+" as a blank when plusAsSpace). False on a bad escape.
bool Unescape(std::string_view s, bool plusAsSpace, std::string& out);
// Escapes a path for a Location header.
std::string EscapePath(std::string_view p);
// The cleaned form of a path: one leading "/", no doubled slashes, no "." or
// ".." segments; a trailing "/" is kept.
std::string CleanPath(std::string_view p);
// Parses an application/x-www-form-urlencoded text; pairs with bad escapes
// are skipped and reported by the returned error.
toolkit::Error ParseQuery(std::string_view q, Values& out);
// Keys of a query in the order they first appear.
std::vector<std::string> QueryKeyOrder(std::string_view q);

// The Content-Type a body is served with when no handler set one: HTML,
// plain text (both UTF-8) or a few binary forms, from the first bytes.
std::string DetectContentType(std::string_view data);
// The Content-Type for a file name's extension; empty when unknown.
std::string TypeByExtension(std::string_view name);

// The media type and its parameters (lower-case names) of a Content-Type.
std::string MediaType(std::string_view contentType, std::map<std::string, std::string>* params);

// The Content-Security-Policy of every answer: scripts, styles, images,
// documents and data from this server only, no other base URL, no form posted
// elsewhere. Inline scripts run only when their hash source ('sha256-...') is
// listed: a page lists those of its own templates; every other answer none.
// Inline styles stay allowed (the grid and chart libraries set them).
std::string ContentSecurityPolicy(const std::set<std::string>& scriptHashes = {});

// ---- multipart ----
struct UploadedFile {
  std::string Filename;
  Header Headers;
  // The part's bytes, held in memory, unless SpoolPath names the file they
  // were written to while the request was read.
  std::string Content;
  std::string SpoolPath;
  std::int64_t SpoolSize = 0;
  std::int64_t SpoolLines = 0;  // the line ends ('\n') among the bytes written
  std::int64_t Size() const { return SpoolPath.empty() ? std::int64_t(Content.size()) : SpoolSize; }
};
using Files = std::map<std::string, std::vector<UploadedFile>, std::less<>>;

// Parses a multipart/form-data body with the boundary of its Content-Type.
toolkit::Error ParseMultipart(std::string_view contentType, std::string_view body, Files& files,
                              Values& values);

// Reads a multipart/form-data body piece by piece as it arrives. With a
// spool folder, file parts go to new files there (mode 0600, removed with
// the reader unless taken) and only value fields stay in memory, at most
// valueLimit bytes of them; without one, everything stays in memory.
// Names of the files a MultipartReader writes its file parts to while they
// arrive: prefix, random letters, suffix.
inline constexpr const char* kSpoolPrefix = "upload-";
inline constexpr const char* kSpoolSuffix = ".part";

class MultipartReader {
 public:
  MultipartReader(std::string_view contentType, std::string spoolFolder = {},
                  std::size_t valueLimit = std::size_t(-1));
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  toolkit::Error Feed(std::string_view piece);
  // The body has ended: an error unless the closing delimiter was read.
  toolkit::Error Finish();

  Files& files() { return files_; }
  Values& values() { return values_; }

 private:
  toolkit::Error Step(bool& progressed);
  toolkit::Error StartPart(Header ph);
  toolkit::Error Emit(std::string_view bytes);
  toolkit::Error WriteSpool(std::string_view bytes);
  toolkit::Error FlushSpool();
  toolkit::Error ClosePart();

  enum class State { Preamble, AfterDelimiter, Headers, Content, Done };
  State state_ = State::Preamble;
  toolkit::Error setupErr_;
  toolkit::Error err_;
  std::string dash_;
  std::string delim_;
  std::string buf_;
  std::string spoolFolder_;
  std::size_t valueLimit_;
  std::size_t valueBytes_ = 0;
  Header headers_;
  // The part being read: a value (name set), a file, or neither (skipped).
  std::string valueName_;
  std::string value_;
  UploadedFile* file_ = nullptr;
  int fd_ = -1;
  std::string out_;  // a spooled part's bytes not written yet
  Files files_;
  Values values_;
  std::vector<std::string> spooled_;
};

// The body of a request whose multipart form was read while it arrived.
struct MultipartBody {
  std::unique_ptr<MultipartReader> reader;
  toolkit::Error err;  // the form was malformed
};

}  // namespace wendle
