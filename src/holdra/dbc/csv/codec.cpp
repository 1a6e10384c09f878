/*
 * Reads and writes delimited text on top of POSIX file descriptors. Reader pulls chunks from a
 * ByteSource, cuts them into physical lines and splits those into fields, joining lines when a
 * quoted field spans several. Writer encodes records into a memory buffer, and they reach the File
 * only on Flush. Each file source keeps its own offset, so several readers can share one File
 * without disturbing each other.
 */
#include "holdra/dbc/csv/codec.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace holdra::csv {

namespace {

using toolkit::Error;

// The error number comes in by value, so the string building here cannot change it before strerror
// reads it.
Error SysError(std::string_view op, const std::string& path, int code) {
  return Error::New(std::string(op) + " " + path + ": " + std::strerror(code));
}

Error ClosedError(const std::string& path) { return Error::New("use of closed file " + path); }

}  // namespace

// ---- File ----

File::~File() { Close(); }

std::shared_ptr<File> File::OpenRead(const std::string& path, Error& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = SysError("open", path, errno);
    return nullptr;
  }
  err = {};
  return std::shared_ptr<File>(new File(fd, path));
}

std::shared_ptr<File> File::OpenReadWrite(const std::string& path, bool append, Error& err) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    err = SysError("open", path, errno);
    return nullptr;
  }
  err = {};
  return std::shared_ptr<File>(new File(fd, path));
}

std::shared_ptr<File> File::CreateFresh(const std::string& path, Error& err) {
  // A missing file is fine here. Unlinking removes only the name, so descriptors already open on
  // the old file still see its contents.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    err = SysError("remove", path, errno);
    return nullptr;
  }
  // O_EXCL makes the call fail if the name has reappeared since the unlink, so the descriptor
  // always belongs to a newly made file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = SysError("create", path, errno);
    return nullptr;
  }
  err = {};
  return std::shared_ptr<File>(new File(fd, path));
}

// Reads at an absolute offset without moving the descriptor's position. The result is 0 both at
// end of file and on failure, so callers must look at err, which is left untouched on success.
long File::ReadAt(char* buf, std::size_t n, std::uint64_t offset, Error& err) {
  if (fd_ < 0) {
    err = ClosedError(path_);
    return 0;
  }
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, off_t(offset));
    if (got >= 0) return long(got);
    if (errno == EINTR) continue;
    err = SysError("read", path_, errno);
    return 0;
  }
}

Error File::Write(std::string_view bytes) {
  if (fd_ < 0) return ClosedError(path_);
  // write may take only part of the bytes, so the loop goes on with the rest. After an error, the
  // part already taken stays in the file.
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    bytes.remove_prefix(std::size_t(put));
  }
  return {};
}

Error File::Sync() {
  if (fd_ < 0) return ClosedError(path_);
  if (::fsync(fd_) != 0) return SysError("sync", path_, errno);
  return {};
}

Error File::CopyModeFrom(const File& other) {
  if (fd_ < 0) return ClosedError(path_);
  if (other.fd_ < 0) return ClosedError(other.path_);
  struct stat st {};
  if (::fstat(other.fd_, &st) != 0) return SysError("stat", other.path_, errno);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. Unlike
  // the mode given to open, this one is not reduced by the umask.
  if (::fchmod(fd_, st.st_mode & 07777) != 0) return SysError("chmod", path_, errno);
  return {};
}

// True for a file ending in "a,b", false for one ending in "a,b\n" and for an empty file, where
// nothing needs ending. Failures also give false, so err tells them apart.
bool File::LacksFinalLineEnd(Error& err) {
  err = {};
  if (fd_ < 0) {
    err = ClosedError(path_);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    err = SysError("stat", path_, errno);
    return false;
  }
  if (st.st_size == 0) return false;
  char last = 0;
  if (ReadAt(&last, 1, std::uint64_t(st.st_size - 1), err) != 1) return false;
  return last != '\n' && last != '\r';
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the file closed, so that the destructor or a second Close does not close a descriptor
  // number the system may have given out again.
  fd_ = -1;
}

// ---- sources ----

namespace {

class FileByteSource : public ByteSource {
 public:
  explicit FileByteSource(std::shared_ptr<File> f) : f_(std::move(f)) {}
  long Read(char* buf, std::size_t n, Error& err) override {
    if (!f_) return 0;
    long got = f_->ReadAt(buf, n, offset_, err);
    if (got > 0) offset_ += std::uint64_t(got);
    return got;
  }

 private:
  std::shared_ptr<File> f_;
  std::uint64_t offset_ = 0;
};

class TextByteSource : public ByteSource {
 public:
  explicit TextByteSource(std::string t) : t_(std::move(t)) {}
  long Read(char* buf, std::size_t n, Error&) override {
    // Once the text is used up this is 0, which Reader takes as the end of input.
    std::size_t k = std::min(n, t_.size() - at_);
    std::memcpy(buf, t_.data() + at_, k);
    at_ += k;
    return long(k);
  }

 private:
  std::string t_;
  std::size_t at_ = 0;
};

constexpr std::size_t kChunk = 64 * 1024;

std::size_t LineEndLength(std::string_view s) {
  // The pair must be tested first, because "a\r\n" also ends in "\n" and would otherwise count as
  // 1.
  if (s.ends_with("\r\n")) return 2;
  if (s.ends_with("\n") || s.ends_with("\r")) return 1;
  return 0;
}

bool EndsLine(std::string_view s) { return LineEndLength(s) > 0; }

}  // namespace

std::unique_ptr<ByteSource> FileSource(std::shared_ptr<File> f) {
  return std::make_unique<FileByteSource>(std::move(f));
}

std::unique_ptr<ByteSource> TextSource(std::string text) {
  return std::make_unique<TextByteSource>(std::move(text));
}

// Counts the bytes, not characters, of leading white space in UTF-8 text: a space followed by
// U+00A0 gives 1 + 2 = 3.
std::size_t LeadingSpaceLength(std::string_view s) {
  std::size_t i = 0;
  // Gives 0 past the end, so a sequence cut short matches no case. The cast matters where char is
  // signed, as bytes from 0x80 up would compare as negative.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  while (i < s.size()) {
    unsigned c = at(i);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      i += 1;
    } else if (c == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) {
      i += 2;  // U+0085, U+00A0
    } else if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) {
      i += 3;  // U+1680
    } else if (c == 0xE2 && at(i + 1) == 0x80 &&
               (at(i + 2) <= 0x8A || at(i + 2) == 0xA8 || at(i + 2) == 0xA9 || at(i + 2) == 0xAF) &&
               at(i + 2) >= 0x80) {
      // The lower bound of 0x80 in the test keeps out the 0 that at gives past the end, which the
      // upper bound alone would let through.
      i += 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    } else if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) {
      i += 3;  // U+205F
    } else if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) {
      i += 3;  // U+3000
    } else {
      break;
    }
  }
  return i;
}

// ---- Reader ----

Reader::Reader(std::unique_ptr<ByteSource> src) : src_(std::move(src)) {}

Error Reader::ParseError(std::size_t line, std::size_t column, std::string_view what) const {
  return Error::New("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                    std::string(what));
}

// Drops the consumed bytes and appends one chunk, which invalidates pointers into buf_. err must
// be clear on entry, or a good read would count as failed. End of input is remembered; a read
// error is not, so a later call tries again.
bool Reader::Fill(Error& err) {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  std::size_t had = buf_.size();
  buf_.resize(had + kChunk);
  long got = src_ ? src_->Read(buf_.data() + had, kChunk, err) : 0;
  buf_.resize(had + std::size_t(got > 0 ? got : 0));
  if (err) return false;
  if (got <= 0) {
    eof_ = true;
    return false;
  }
  return true;
}

// Takes one physical line, with its LF, CRLF or lone CR still attached. False with err clear means
// the input is used up; a last line without a line end is still returned.
bool Reader::ReadLine(std::string& line, Error& err) {
  line.clear();
  for (;;) {
    // A line that ended in CR: an LF right after it belongs to the line end.
    if (!line.empty() && line.back() == '\r') {
      // The CR may be the last byte of a chunk, so more input is fetched before deciding. Fill
      // resets pos_ to 0, which keeps the index below valid.
      if (pos_ < buf_.size() || Fill(err)) {
        if (buf_[pos_] == '\n') {
          line.push_back('\n');
          ++pos_;
        }
      } else if (err) {
        return false;
      }
      break;
    }
    const char* start = buf_.data() + pos_;
    std::size_t avail = buf_.size() - pos_;
    std::size_t end = std::string_view(start, avail).find_first_of("\r\n");
    std::size_t take = end != std::string_view::npos ? end + 1 : avail;
    // Bounds memory on input without line ends. A line may run up to two bytes over the limit,
    // enough for Read to see that it is too long.
    if (line.size() + take > MaxRecordBytes + 2) take = MaxRecordBytes + 2 - line.size();
    line.append(start, take);
    pos_ += take;
    if (end != std::string_view::npos && line.back() == '\n') break;
    if (end != std::string_view::npos && line.back() == '\r') continue;
    if (line.size() > MaxRecordBytes) break;  // the caller reports it
    if (!Fill(err)) {
      if (err) return false;
      break;
    }
  }
  if (line.empty()) return false;
  ++line_;
  return true;
}

// Parses one record. False with err clear means the end of input. Settings are checked on each
// call, since they can change between calls.
bool Reader::Read(std::vector<std::string>& fields, Error& err) {
  fields.clear();
  err = {};
  if (Comma == '"' || Comma == '\r' || Comma == '\n' || Comma == 0 || Comment == Comma ||
      Comment == '"' || Comment == '\r' || Comment == '\n') {
    err = Error::New("invalid field or comment delimiter");
    return false;
  }
  std::string line;
  for (;;) {
    if (!ReadLine(line, err)) return false;
    // An overlong comment is not skipped, because ReadLine has cut it and the remainder would be
    // parsed as data; it fails below as too long.
    if (Comment && line[0] == Comment && line.size() <= MaxRecordBytes) continue;
    if (line == "\n" || line == "\r\n" || line == "\r") continue;
    break;
  }
  // line_ moves on while a quoted field spans lines, so errors about the whole record use its
  // first line.
  const std::size_t recordLine = line_;
  std::size_t recordBytes = line.size();
  auto tooLong = [&]() {
    err = Error::New("line " + std::to_string(recordLine) + ": record longer than " +
                     std::to_string(MaxRecordBytes) + " bytes");
    return false;
  };
  if (recordBytes > MaxRecordBytes) return tooLong();

  std::string_view rest = line;
  // One-based byte column of the position extra bytes into rest. In a,b"c the second field has
  // rest of 3 bytes and the quote at 1, so 5 - 3 + 1 + 1 = 4.
  auto column = [&](std::size_t extra) { return line.size() - rest.size() + extra + 1; };
  std::string field, next;
  bool more = true;
  while (more) {
    // This can consume the line end too: in "a, \n" nothing remains and the last field is empty.
    if (TrimLeadingSpace) rest.remove_prefix(LeadingSpaceLength(rest));
    if (rest.empty() || rest[0] != '"') {
      std::size_t i = rest.find(Comma);
      std::string_view f = i == std::string_view::npos ? rest : rest.substr(0, i);
      // Only the last field carries the line end. For "a,\n" this leaves a second, empty field.
      if (i == std::string_view::npos) f.remove_suffix(LineEndLength(f));
      if (!LazyQuotes) {
        std::size_t q = f.find('"');
        if (q != std::string_view::npos) {
          err = ParseError(line_, column(q), "bare quote in unquoted field");
          return false;
        }
      }
      fields.emplace_back(f);
      if (i == std::string_view::npos) break;
      rest.remove_prefix(i + 1);
      continue;
    }
    rest.remove_prefix(1);
    field.clear();
    // Each quote found is judged by what follows it: another quote stands for one literal quote, a
    // comma ends the field, and a line end or nothing ends the record. So "a""b",c gives a"b and
    // then c.
    for (;;) {
      std::size_t i = rest.find('"');
      if (i != std::string_view::npos) {
        field.append(rest.substr(0, i));
        rest.remove_prefix(i + 1);
        if (!rest.empty() && rest[0] == '"') {
          field.push_back('"');
          rest.remove_prefix(1);
        } else if (!rest.empty() && rest[0] == Comma) {
          rest.remove_prefix(1);
          fields.push_back(field);
          break;
        } else if (rest.empty() || rest == "\n" || rest == "\r\n" || rest == "\r") {
          fields.push_back(field);
          more = false;
          break;
        } else if (LazyQuotes) {
          field.push_back('"');
        } else {
          // rest already starts after the offending quote, so one is taken off: for "a"b that is 4
          // - 1 = 3.
          err = ParseError(line_, column(0) - 1, "extraneous or missing quote in quoted field");
          return false;
        }
        continue;
      }
      // No closing quote on this line, so the field runs on and the line end becomes part of its
      // text.
      field.append(rest);
      const bool lineEnded = EndsLine(rest);
      if (lineEnded && ReadLine(next, err)) {
        recordBytes += next.size();
        if (recordBytes > MaxRecordBytes) return tooLong();
        line.swap(next);
        // rest is a view into line and must be set again after the swap. Comment and blank lines
        // are not skipped here, as they belong to the field.
        rest = line;
        continue;
      }
      if (err) return false;
      // The input ended inside the quoted field.
      if (!LazyQuotes) {
        err = ParseError(line_, line.size() - LineEndLength(line) + 1,
                         "extraneous or missing quote in quoted field");
        return false;
      }
      fields.push_back(field);
      more = false;
      break;
    }
  }

  // A positive setting fixes the field count; otherwise the first record sets it for the rest. On
  // a mismatch fields still holds the parsed record, and the next Read goes on after it.
  if (FieldsPerRecord > 0) {
    if (fields.size() != std::size_t(FieldsPerRecord)) {
      err = Error::New("line " + std::to_string(recordLine) + ": wrong number of fields");
      return false;
    }
  } else if (first_) {
    first_ = false;
    expected_ = int(fields.size());
  } else if (fields.size() != std::size_t(expected_)) {
    err = Error::New("line " + std::to_string(recordLine) + ": wrong number of fields");
    return false;
  }
  return true;
}

// ---- Writer ----

Writer::Writer(std::shared_ptr<File> f) : file_(std::move(f)) {}

namespace {

// Picks the fields that would not read back unchanged if written bare. Leading white space counts
// because a Reader with TrimLeadingSpace would drop it, and a leading comment character because it
// could turn the line into a comment.
bool NeedsQuotes(std::string_view field, char comma, char comment) {
  if (field.empty()) return false;
  if (field == "\\." || (comment != 0 && field[0] == comment)) return true;
  for (char c : field) {
    if (c == comma || c == '"' || c == '\r' || c == '\n') return true;
  }
  return LeadingSpaceLength(field) > 0;
}

}  // namespace

void Writer::Encode(const std::vector<std::string>& fields, char comma, std::string& out,
                    char comment) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(comma);
    const std::string& f = fields[i];
    if (!NeedsQuotes(f, comma, comment)) {
      out.append(f);
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  // A record of one empty field would come out as a blank line, which Read skips, so it is written
  // as a quoted empty field.
  if (fields.size() == 1 && fields[0].empty()) out.append("\"\"");
  out.push_back('\n');
}

Error Writer::Write(const std::vector<std::string>& fields) {
  if (Comma == '"' || Comma == '\r' || Comma == '\n' || Comma == 0) {
    return Error::New("invalid field or comment delimiter");
  }
  // Ends an unfinished last line before new records follow it. Clearing the flag makes this happen
  // once, not after every Flush.
  if (EndLineFirst && buf_.empty()) {
    buf_.push_back('\n');
    EndLineFirst = false;
  }
  Encode(fields, Comma, buf_, Comment);
  return {};
}

Error Writer::Flush() {
  if (buf_.empty()) return {};
  if (!file_) return Error::New("no file to write to");
  Error e = file_->Write(buf_);
  // Emptied even when the write failed, so calling Flush again does not repeat bytes that had
  // partly reached the file.
  buf_.clear();
  return e;
}

}  // namespace holdra::csv
