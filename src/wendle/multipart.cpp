// multipart/form-data, read incrementally: the same rules whether the whole
// body is at hand (ParseMultipart) or arrives piece by piece from the
// connection (MultipartReader with a spool folder).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "toolkit/bytes.h"
#include "wendle/http.h"

namespace wendle {

namespace {

// Part headers larger than this end the body as malformed.
constexpr std::size_t kPartHeaderLimit = 16 * 1024;

// A file part's bytes go to its spool file in writes of about this size.
constexpr std::size_t kSpoolWriteBlock = std::size_t(1) << 20;

// The line ends ('\n') in bytes.
std::int64_t CountLineEnds(std::string_view bytes) {
  std::int64_t n = 0;
  for (const char* p = bytes.data(), *end = p + bytes.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr; ++p) {
    ++n;
  }
  return n;
}

// The first place of needle in hay (npos when none): one pass over hay.
std::size_t FindIn(std::string_view hay, std::string_view needle) {
  const void* at = ::memmem(hay.data(), hay.size(), needle.data(), needle.size());
  if (!at) return std::string_view::npos;
  return std::size_t(static_cast<const char*>(at) - hay.data());
}

std::string BaseName(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  return std::string(name);
}

std::string_view TrimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

toolkit::Error Eof() { return toolkit::Error::New("multipart: NextPart: EOF"); }

}  // namespace

MultipartReader::MultipartReader(std::string_view contentType, std::string spoolFolder,
                                 std::size_t valueLimit)
    : spoolFolder_(std::move(spoolFolder)), valueLimit_(valueLimit) {
  std::map<std::string, std::string> params;
  std::string type = MediaType(contentType, &params);
  if (type != "multipart/form-data" && type != "multipart/mixed") {
    setupErr_ = toolkit::Error::New("request Content-Type isn't multipart/form-data");
    return;
  }
  auto b = params.find("boundary");
  if (b == params.end() || b->second.empty()) {
    setupErr_ = toolkit::Error::New("no multipart boundary param in Content-Type");
    return;
  }
  dash_ = "--" + b->second;
  delim_ = "\r\n" + dash_;
}

MultipartReader::~MultipartReader() {
  if (fd_ >= 0) ::close(fd_);
  for (const std::string& p : spooled_) ::unlink(p.c_str());
}

toolkit::Error MultipartReader::Feed(std::string_view piece) {
  if (setupErr_) return setupErr_;
  if (err_) return err_;
  if (state_ == State::Done) return {};  // the epilogue is ignored
  buf_.append(piece);
  for (bool progressed = true; progressed && !err_ && state_ != State::Done;) {
    progressed = false;
    err_ = Step(progressed);
  }
  return err_;
}

toolkit::Error MultipartReader::Finish() {
  if (setupErr_) return setupErr_;
  if (err_) return err_;
  if (state_ != State::Done) {
    // What was read of a part cut short is kept, as the parts came.
    (void)FlushSpool();
    err_ = Eof();
    return err_;
  }
  return {};
}

toolkit::Error MultipartReader::Step(bool& progressed) {
  switch (state_) {
    case State::Preamble: {
      // The first delimiter may open the body or follow a preamble.
      if (buf_.size() < dash_.size() && dash_.compare(0, buf_.size(), buf_) == 0) return {};
      if (buf_.compare(0, dash_.size(), dash_) == 0) {
        buf_.erase(0, dash_.size());
      } else {
        std::size_t at = FindIn(buf_, delim_);
        if (at == std::string::npos) {
          // Keep only what may still start a delimiter.
          if (buf_.size() > delim_.size()) buf_.erase(0, buf_.size() - delim_.size());
          return {};
        }
        buf_.erase(0, at + delim_.size());
      }
      state_ = State::AfterDelimiter;
      progressed = true;
      return {};
    }
    case State::AfterDelimiter: {
      if (buf_.size() < 2) return {};
      if (buf_.compare(0, 2, "--") == 0) {  // closing delimiter
        state_ = State::Done;
        buf_.clear();
        progressed = true;
        return {};
      }
      // Rest of the delimiter line (transport padding allowed).
      std::size_t eol = buf_.find('\n');
      if (eol == std::string::npos) {
        if (buf_.size() > kPartHeaderLimit) return Eof();
        return {};
      }
      buf_.erase(0, eol + 1);
      headers_ = Header();
      state_ = State::Headers;
      progressed = true;
      return {};
    }
    case State::Headers: {
      std::size_t le = buf_.find('\n');
      if (le == std::string::npos) {
        if (buf_.size() > kPartHeaderLimit) return Eof();
        return {};
      }
      std::string_view line(buf_.data(), le);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      progressed = true;
      if (line.empty()) {
        buf_.erase(0, le + 1);
        state_ = State::Content;
        return StartPart(std::move(headers_));
      }
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        return toolkit::Error::New("malformed MIME header line: " + std::string(line));
      }
      headers_.Add(TrimBlank(line.substr(0, colon)), TrimBlank(line.substr(colon + 1)));
      if (headers_.items().size() > 64) return Eof();
      buf_.erase(0, le + 1);
      return {};
    }
    case State::Content: {
      std::size_t end = FindIn(buf_, delim_);
      if (end == std::string::npos) {
        // All but what may be the start of a delimiter belongs to the part.
        if (buf_.size() >= delim_.size()) {
          std::size_t keep = delim_.size() - 1;
          if (toolkit::Error e = Emit(std::string_view(buf_).substr(0, buf_.size() - keep))) return e;
          buf_.erase(0, buf_.size() - keep);
        }
        return {};
      }
      if (toolkit::Error e = Emit(std::string_view(buf_).substr(0, end))) return e;
      buf_.erase(0, end + delim_.size());
      if (toolkit::Error e = ClosePart()) return e;
      state_ = State::AfterDelimiter;
      progressed = true;
      return {};
    }
    case State::Done:
      return {};
  }
  return {};
}

toolkit::Error MultipartReader::StartPart(Header ph) {
  valueName_.clear();
  value_.clear();
  file_ = nullptr;
  std::map<std::string, std::string> disp;
  std::string kind = MediaType(ph.Get("Content-Disposition"), &disp);
  if (kind != "form-data") return {};
  auto name = disp.find("name");
  if (name == disp.end() || name->second.empty()) return {};
  auto fn = disp.find("filename");
  if (fn == disp.end() || fn->second.empty()) {
    valueName_ = name->second;
    return {};
  }
  UploadedFile f;
  f.Filename = BaseName(fn->second);
  f.Headers = std::move(ph);
  auto& list = files_[name->second];
  list.push_back(std::move(f));
  file_ = &list.back();
  if (spoolFolder_.empty()) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path =
        (std::filesystem::path(spoolFolder_) /
         (kSpoolPrefix + toolkit::RandomString(24) + kSpoolSuffix))
            .string();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      file_->SpoolPath = path;
      spooled_.push_back(path);
      return {};
    }
    if (errno != EEXIST) break;
  }
  return toolkit::Error::New("multipart: cannot store a file part: " + std::string(std::strerror(errno)));
}

toolkit::Error MultipartReader::Emit(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (!valueName_.empty()) {
    valueBytes_ += bytes.size();
    if (valueBytes_ > valueLimit_) return toolkit::Error::New("multipart: form values too large");
    value_.append(bytes);
    return {};
  }
  if (!file_) return {};
  if (fd_ < 0) {
    file_->Content.append(bytes);
    return {};
  }
  // Small pieces gather into one large write; a large one goes as it is.
  if (out_.empty() && bytes.size() >= kSpoolWriteBlock) return WriteSpool(bytes);
  out_.append(bytes);
  if (out_.size() < kSpoolWriteBlock) return {};
  return FlushSpool();
}

toolkit::Error MultipartReader::WriteSpool(std::string_view bytes) {
  const std::int64_t lines = CountLineEnds(bytes);  // counted here, while the bytes are at hand
  while (!bytes.empty()) {
    ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return toolkit::Error::New("multipart: cannot store a file part: " + std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(std::size_t(w));
    file_->SpoolSize += w;
  }
  file_->SpoolLines += lines;
  return {};
}

toolkit::Error MultipartReader::FlushSpool() {
  if (fd_ < 0 || out_.empty()) return {};
  toolkit::Error e = WriteSpool(out_);
  out_.clear();
  return e;
}

toolkit::Error MultipartReader::ClosePart() {
  toolkit::Error e = FlushSpool();
  if (!valueName_.empty()) values_[valueName_].push_back(std::move(value_));
  valueName_.clear();
  value_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_ = nullptr;
  return e;
}

toolkit::Error ParseMultipart(std::string_view contentType, std::string_view body, Files& files,
                              Values& values) {
  MultipartReader r(contentType);
  toolkit::Error e = r.Feed(body);
  if (!e) e = r.Finish();
  // What was read before a failure is given too, as the parts came.
  for (auto& [k, v] : r.files()) {
    auto& dst = files[k];
    for (auto& f : v) dst.push_back(std::move(f));
  }
  for (auto& [k, v] : r.values()) {
    auto& dst = values[k];
    for (auto& s : v) dst.push_back(std::move(s));
  }
  return e;
}

}  // namespace wendle
