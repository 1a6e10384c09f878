// Delimited text: a streaming record reader and writer (RFC 4180 with the
// driver's settings) and the file handles they work on.
//
// The reader takes LF, CRLF or CR record ends, quoted fields that hold
// delimiters, quotes (doubled) and line breaks, skips empty lines and
// comment lines, and reports a malformed record with its place:
//   "line N: wrong number of fields"
//   "line N, column C: bare quote in unquoted field"
//   "line N, column C: extraneous or missing quote in quoted field"
//   "line N: record longer than <limit> bytes"
// Lines and columns count from 1; columns count bytes.
//
// The writer ends every record with one LF and quotes a field that holds the
// delimiter, a quote, CR or LF, that begins with white space, or that is
// exactly "\.", or that begins with the comment byte (quotes inside are
// doubled). An empty field is written bare,
// except as the only field of a record, where a bare one would be an empty
// line, which readers skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace holdra::csv {

// An open file. Reads are positional (each reader keeps its own offset), so
// a reader and an appending writer can share one handle.
class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading.
  static std::shared_ptr<File> OpenRead(const std::string& path, toolkit::Error& err);
  // Opens for reading and writing, creating the file (permissions 0666 before
  // the umask) when it is missing; with append every write lands at the end.
  static std::shared_ptr<File> OpenReadWrite(const std::string& path, bool append,
                                             toolkit::Error& err);
  // Creates a new, empty file. A file, or a symbolic link, already at path is
  // removed first; the new one is created exclusively, never through a link.
  static std::shared_ptr<File> CreateFresh(const std::string& path, toolkit::Error& err);

  // Up to n bytes at offset; 0 at the end of the file.
  long ReadAt(char* buf, std::size_t n, std::uint64_t offset, toolkit::Error& err);
  toolkit::Error Write(std::string_view bytes);
  // Forces written bytes to the disk.
  toolkit::Error Sync();
  // Gives this file the permission bits of another open file.
  toolkit::Error CopyModeFrom(const File& other);
  // Whether the file holds bytes and its last byte ends no line (LF or CR).
  bool LacksFinalLineEnd(toolkit::Error& err);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The largest record the reader takes; a longer one is a malformed record,
// so an unterminated quote cannot pull the rest of a file into memory.
inline constexpr std::size_t kMaxRecordBytes = 16u << 20;

// Where the reader's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; 0 at the end.
  virtual long Read(char* buf, std::size_t n, toolkit::Error& err) = 0;
};

// Reads a file from its beginning, through its own offset.
std::unique_ptr<ByteSource> FileSource(std::shared_ptr<File> f);
// Reads a text held in memory.
std::unique_ptr<ByteSource> TextSource(std::string text);

class Reader {
 public:
  explicit Reader(std::unique_ptr<ByteSource> src);

  // Settings; change them before the first Read.
  char Comma = ',';
  char Comment = 0;         // 0: no comment lines
  int FieldsPerRecord = 0;  // above 0: exact count; otherwise the first record's count
  bool LazyQuotes = false;  // quotes inside unquoted fields, lone quotes in quoted ones
  bool TrimLeadingSpace = false;
  std::size_t MaxRecordBytes = kMaxRecordBytes;

  // The next record. At the end of the input: false with no error. A
  // malformed record: false with the error; reading on is not useful.
  bool Read(std::vector<std::string>& fields, toolkit::Error& err);

 private:
  // One physical line with its line end (none at the end of the input);
  // empty at the end.
  bool ReadLine(std::string& line, toolkit::Error& err);
  bool Fill(toolkit::Error& err);
  toolkit::Error ParseError(std::size_t line, std::size_t column, std::string_view what) const;

  std::unique_ptr<ByteSource> src_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::size_t line_ = 0;
  bool first_ = true;
  int expected_ = 0;
};

// Writes records into a file; Flush hands the buffered bytes to the file.
class Writer {
 public:
  explicit Writer(std::shared_ptr<File> f);

  char Comma = ',';
  char Comment = 0;  // 0: no comment lines
  // The file's last line has no line end yet: the first bytes written start
  // with one, so a new record never runs on from it.
  bool EndLineFirst = false;

  toolkit::Error Write(const std::vector<std::string>& fields);
  toolkit::Error Flush();
  // The record's bytes as Write puts them into the buffer.
  static void Encode(const std::vector<std::string>& fields, char comma, std::string& out,
                     char comment = 0);

 private:
  std::shared_ptr<File> file_;
  std::string buf_;
};

// The length of the white space (ASCII and Unicode) a text begins with.
std::size_t LeadingSpaceLength(std::string_view s);

}  // namespace holdra::csv
