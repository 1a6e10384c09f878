/*
 * Implements the HTTP layer that request handling rests on: header lists, one-time request bodies,
 * cookies in both directions, a buffered response under a memory charge, and the decoding of URLs,
 * queries and content types. Incoming text is cut into string views and copied only when a result
 * is stored. Outgoing data gathers in ResponseWriter, where the first status or body write fixes
 * the status and copies the headers, so headers have to be set before it. Redirect and WriteText
 * follow that order. Names are compared without regard to ASCII case throughout.
 */
#include "wendle/http.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace wendle {

namespace {

// ASCII letters only and independent of the locale: bytes from 0x80 up pass through unchanged, so
// UTF-8 text is not damaged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// The size test comes first because substr would otherwise give a shorter piece than the prefix
// near the end of s.
bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// Returns 0 to 15, or -1 for a character that is no hex digit; Unescape relies on the negative
// value to reject a bad escape.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips blanks and tabs only, not line breaks. The result is a view into the caller's text and
// lives no longer than it.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* StatusText(int code) {
  switch (code) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
  }
}

// Quotes are escaped too, since Redirect puts the result inside a double-quoted href. Working
// character by character keeps the ampersand of a replacement from being escaped a second time.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Each entry is appended as it stands, so it must already be a complete source expression, quotes
// included. With an empty set only scripts loaded from the same origin run and inline ones are
// blocked, while inline styles stay allowed. The set's sorted order gives the same header text for
// the same scripts.
std::string ContentSecurityPolicy(const std::set<std::string>& scriptHashes) {
  std::string scripts = "script-src 'self'";
  for (const std::string& h : scriptHashes) scripts += " " + h;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; object-src 'self'; base-uri 'self'; form-action 'self'";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// ---- Header ----

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

// One element per matching line, in the order added. Headers that may repeat, such as Cookie and
// Set-Cookie, need this instead of Get, which stops at the first match.
std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

// Removes every entry of that name, whatever its case, and appends one at the end, so a replaced
// header moves behind the others. Add alone keeps earlier entries.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  items_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& kv) { return EqualFold(kv.first, name); }),
               items_.end());
}

// ---- HttpRequest ----

std::string HttpRequest::TakeBody() {
  // The body can be taken once, and the form, JSON and multipart readers share that single read:
  // whichever comes second gets an empty string, the same as for a request without body.
  if (consumed_) return {};
  consumed_ = true;
  return std::move(body_);
}

std::string HttpRequest::URL() const {
  std::string target = RequestURI;
  // Absolute-form targets keep only their path and query.
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    std::size_t p = target.find('/', target.find("//") + 2);
    target = p == std::string::npos ? "/" : target.substr(p);
  }
  return target;
}

// ---- cookies ----

namespace {

// Printable ASCII without the quote, semicolon and backslash. A semicolon would end the value and
// let the rest pass for an attribute; a line break would end the header.
bool ValidCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// Bytes that are not allowed are dropped, not encoded, so a value holding them comes back shorter.
// A blank or comma makes the value quoted: a b is sent as "a b", and ParseCookieHeader takes the
// quotes off again.
std::string SanitizeCookieValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (ValidCookieValueByte(static_cast<unsigned char>(c))) out += c;
  }
  if (out.find(' ') != std::string::npos || out.find(',') != std::string::npos) {
    return "\"" + out + "\"";
  }
  return out;
}

std::string HttpDate(const toolkit::Time& t) {
  std::time_t secs = std::time_t(t.sec);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

// Empty and unset attributes are left out. Without Expires a browser keeps the cookie only for its
// own session. WebContext::WriteCookie compares these lines as text to avoid sending one twice, so
// equal cookies must give equal text.
std::string HttpCookie::String() const {
  std::string out = Name + "=" + SanitizeCookieValue(Value);
  if (!Path.empty()) out += "; Path=" + Path;
  if (!Domain.empty()) out += "; Domain=" + Domain;
  if (!Expires.IsZero()) out += "; Expires=" + HttpDate(Expires);
  if (HttpOnly) out += "; HttpOnly";
  if (Secure) out += "; Secure";
  if (!SameSite.empty()) out += "; SameSite=" + SameSite;
  return out;
}

// Pairs keep their order and duplicates stay, which leaves the choice to the caller. For example,
// a=1; b="x y"; =z; c gives (a, 1), (b, x y) and (c, empty): the nameless part is skipped and a
// name without an equals sign gets an empty value.
std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view part = TrimSpace(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = TrimSpace(part.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (name.empty()) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

// ---- ResponseWriter ----

void ResponseWriter::WriteHeader(int status) {
  // The first call wins. sent_ is a copy of the headers at this moment, so later changes to
  // header_ do not reach it, and a later status is ignored.
  if (written_) return;
  written_ = true;
  status_ = status;
  sent_ = header_;
}

void ResponseWriter::Write(std::string_view data) {
  if (!written_) WriteHeader(200);
  // Once the body was refused for memory, further data is dropped; otherwise it would grow again
  // from empty and hold only the tail of the answer.
  if (overCeiling_) return;
  body_.append(data);
  ChargeBody();
}

// Takes over the caller's buffer instead of copying it, which matters for large answers. That
// works only while the body is empty; otherwise the data is appended as Write does.
void ResponseWriter::WriteMoved(std::string data) {
  if (!body_.empty()) return Write(data);
  if (!written_) WriteHeader(200);
  if (overCeiling_) return;
  body_ = std::move(data);
  ChargeBody();
}

void ResponseWriter::ChargeBody() {
  // The body's buffer grows by doubling: charged as it grows.
  const std::int64_t size = std::int64_t(body_.capacity());
  // Capacity is charged instead of length because that is the memory really held. Nothing is asked
  // for while the held charge still covers the buffer, so most small appends cost no new charge.
  if (size > charge_->held() && !charge_->Hold(size)) RefuseForMemory();
}

void ResponseWriter::RefuseForMemory() {
  overCeiling_ = true;
  // Assigning a new string gives the buffer back, where clear() would usually keep its capacity.
  // Only after that is the charge released.
  body_ = std::string();
  charge_->Clear();
}

// A handler that wrote nothing still gets a status: 200 with the headers as they stand now.
void ResponseWriter::Finish() {
  if (!written_) WriteHeader(200);
}

void Redirect(const HttpRequest& r, ResponseWriter& w, std::string_view url, int code) {
  // Read before any header is set, because the type set below would otherwise look like the
  // caller's own. A caller that chose a type gets no link body, and HEAD gets the type without a
  // body.
  bool hadCT = w.Headers().Has("Content-Type");
  w.Headers().Set("Location", url);
  if (!hadCT && (r.Method == "GET" || r.Method == "HEAD")) {
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  if (!hadCT && r.Method == "GET") {
    w.Write("<a href=\"" + HtmlEscape(url) + "\">" + StatusText(code) + "</a>.\n\n");
  }
}

void WriteText(ResponseWriter& w, int code, std::string_view text) {
  w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(text);
  w.Write("\n");
}

// ---- URL helpers ----

bool Unescape(std::string_view s, bool plusAsSpace, std::string& out) {
  std::string res;
  res.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h < 0 || l < 0) return false;
      // For "%4a" the digits are 4 and 10, so 4 * 16 + 10 = 74, the letter J.
      res += char(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      res += ' ';
    } else {
      res += c;
    }
  }
  out = std::move(res);
  return true;
}

// Slashes stay, so this suits a whole path and not a single segment that contains one. A percent
// sign is escaped as well: "a b%" becomes "a%20b%25", and text already escaped would be escaped
// twice.
std::string EscapePath(std::string_view p) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shift below must give an
  // index from 0 to 15.
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The result starts with a slash and holds no empty, "." or ".." segment. "/a/./b//../c/" gives
// "/a/c/", and "/../x" gives "/x" because a ".." at the root has nothing to remove.
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view s : segs) {
    out += '/';
    out.append(s);
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

// A bad pair does not stop the parse: the first error is returned, and the good pairs are in out
// all the same. "a=1&b=%zz&a=2" gives a the values 1 and 2, plus an error naming b's pair. Values
// are added to what out already holds.
toolkit::Error ParseQuery(std::string_view q, Values& out) {
  toolkit::Error first;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = toolkit::Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), true, key) ||
        (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), true, value))) {
      if (!first) first = toolkit::Error::New("invalid URL escape in \"" + std::string(pair) + "\"");
      continue;
    }
    out[key].push_back(std::move(value));
  }
  return first;
}

// Lists each decoded key once, at its first appearance, an order the Values map is not asked to
// keep. Only the key is decoded here, so a bad escape in a value does not remove its key.
std::vector<std::string> QueryKeyOrder(std::string_view q) {
  std::vector<std::string> keys;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string key;
    if (!Unescape(pair.substr(0, pair.find('=')), true, key)) continue;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

// ---- content types ----

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::string_view s = data;
  while (!s.empty() && (s.front() == '\t' || s.front() == '\n' || s.front() == '\x0c' ||
                        s.front() == '\r' || s.front() == ' ')) {
    s.remove_prefix(1);
  }
  static const char* kHtml[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                "<H1",            "<DIV",  "<FONT", "<TABLE",  "<A",
                                "<STYLE",         "<TITLE", "<B",   "<BODY",   "<BR",
                                "<P",             "<!--"};
  for (const char* sig : kHtml) {
    std::string_view sv(sig);
    // The tag name must be followed by a blank or ">", so that "<B" does not match "<BLOCK>". The
    // strict size test makes sure that this following byte exists.
    if (s.size() > sv.size() && StartsWithFold(s, sv) && (s[sv.size()] == ' ' || s[sv.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (StartsWithFold(s, "<?xml")) return "text/xml; charset=utf-8";
  struct Magic {
    std::string_view sig;
    const char* type;
  };
  static const Magic kMagic[] = {
      {std::string_view("%PDF-"), "application/pdf"},
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {std::string_view("GIF87a"), "image/gif"},
      {std::string_view("GIF89a"), "image/gif"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {std::string_view("\x1f\x8b\x08", 3), "application/x-gzip"},
      {std::string_view("\xef\xbb\xbf", 3), "text/plain; charset=utf-8"},
  };
  for (const Magic& m : kMagic) {
    // Compared with the untrimmed data: binary signatures count only at the very first byte, while
    // the markup tests above skip leading white space.
    if (data.substr(0, m.sig.size()) == m.sig) return m.type;
  }
  for (unsigned char c : data) {
    // Control bytes that do not occur in text mark the data as binary. Tab, line feed, form feed,
    // carriage return and escape (0x1b) are left out of the test; bytes from 0x80 up count as
    // text.
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// Goes by the last dot and ignores case: "photo.JPG" gives image/jpeg. An unknown or absent
// extension gives an empty string, so the caller has to choose a fallback.
std::string TypeByExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext = Lower(name.substr(dot));
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string() : it->second;
}

// ---- media types and multipart ----

std::string MediaType(std::string_view contentType, std::map<std::string, std::string>* params) {
  std::size_t semi = contentType.find(';');
  std::string type = Lower(TrimSpace(contentType.substr(0, semi)));
  std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : contentType.substr(semi + 1);
  // Parameters are read only when the caller wants them. Names are lowered, values keep their
  // case, as a multipart boundary requires, and a repeated name keeps its last value.
  while (params && !rest.empty()) {
    rest = TrimSpace(rest);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string name = Lower(TrimSpace(rest.substr(0, eq)));
    rest = TrimSpace(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      // Within quotes a semicolon belongs to the value and a backslash takes the next character
      // literally, so boundary="a;b" gives a;b. An unclosed quote takes the rest of the text.
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
      std::size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      std::size_t next = rest.find(';');
      value = std::string(TrimSpace(rest.substr(0, next)));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    (*params)[name] = value;
  }
  return type;
}

}  // namespace wendle
