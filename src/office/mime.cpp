/*
 * Turns a MailMessage into the text that goes out, headers first. ComposeMime runs CheckHeaders,
 * writes the header lines, then adds either the HTML body alone or a multipart/mixed frame holding
 * the body followed by the attachments in their order. Names and subjects go through FormatAddress
 * or EncodeHeaderText, the body through QuotedPrintable and file bytes through Base64Lines.
 * Addresses and given content types are copied into the headers as they stand, so the check has to
 * run before any of the writing. Nothing is remembered between calls.
 */
#include "office/mime.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errorlib/errorlib.h"
#include "toolkit/bytes.h"

namespace office {

namespace {

constexpr std::string_view kMimeSource = "norvex.office";
// Longest line of encoded text. As a multiple of 4 it lets Base64Lines cut between whole groups: a
// full line of 76 characters carries 57 bytes.
constexpr std::size_t kMaxLine = 76;
// Alphabet for the random parts of the Message-ID and the boundary; none of these characters needs
// escaping in either place.
constexpr std::string_view kAlnum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

toolkit::Error MimeError(std::string_view op, std::string_view msg) {
  return errorlib::Error(kMimeSource, "mime", op, msg);
}

// A lone CR or a lone LF counts as well as the pair.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Empty text passes. A tab or other control character does not, so a subject with a tab is sent as
// an encoded word.
bool IsPlainAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f;
  });
}

// RFC 5322 atext: characters that may stand in a display name unquoted.
bool IsAtext(char c) {
  // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 characters, high bits first, without line breaks; Base64Lines adds
// those. "fo" gives "Zm8=".
std::string Base64(std::string_view in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    auto b0 = static_cast<unsigned char>(in[i]);
    auto b1 = static_cast<unsigned char>(in[i + 1]);
    auto b2 = static_cast<unsigned char>(in[i + 2]);
    out += kB64[b0 >> 2];
    out += kB64[((b0 & 3) << 4) | (b1 >> 4)];
    out += kB64[((b1 & 15) << 2) | (b2 >> 6)];
    out += kB64[b2 & 63];
  }
  // The loop leaves 0, 1 or 2 bytes over. The bits they lack are filled with zeros and the group
  // is padded to 4 characters with '='.
  if (i + 1 == in.size()) {
    auto b0 = static_cast<unsigned char>(in[i]);
    out += kB64[b0 >> 2];
    out += kB64[(b0 & 3) << 4];
    out += "==";
  } else if (i + 2 == in.size()) {
    auto b0 = static_cast<unsigned char>(in[i]);
    auto b1 = static_cast<unsigned char>(in[i + 1]);
    out += kB64[b0 >> 2];
    out += kB64[((b0 & 3) << 4) | (b1 >> 4)];
    out += kB64[(b1 & 15) << 2];
    out += '=';
  }
  return out;
}

// Length of the UTF-8 sequence that starts with lead (1 for stray bytes, so
// that broken input still moves forward).
std::size_t Utf8Len(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  // 0xf0 to 0xf7 has already returned, so a lead of 0xf0 or more here is 0xf8 or above, which
  // starts no sequence.
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Encoded words for text; the first holds at most firstBytes bytes, the
// others at most 45 (a 72-character word after the folding blank). Words
// never split a UTF-8 character.
std::string EncodedWords(std::string_view text, std::size_t firstBytes) {
  std::string out;
  std::size_t pos = 0;
  // 3 bytes are one full base64 group, the least a word is asked to hold.
  std::size_t limit = std::max<std::size_t>(firstBytes, 3);
  bool first = true;
  // The test of first makes empty text give one empty word instead of nothing.
  while (pos < text.size() || first) {
    // Grows the word by whole characters up to the limit. With firstBytes 39, 40 times 'a', a
    // 3-byte character and 40 times 'b' give a word of 39 bytes and one of 1 + 3 + 40 = 44.
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t n = Utf8Len(static_cast<unsigned char>(text[end]));
      // A sequence cut off by the end of the text is shortened to what is there, so that end never
      // passes text.size().
      if (end + n > text.size()) n = text.size() - end;
      // The first character of a word is taken even when it is over the limit, as a 4-byte one is
      // with a limit of 3. Without end > pos the loop would add empty words forever.
      if (end - pos + n > limit && end > pos) break;
      end += n;
    }
    if (!first) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += Base64(text.substr(pos, end - pos));
    out += "?=";
    pos = end;
    first = false;
    limit = 45;
  }
  return out;
}

// Raw bytes per encoded word that fit on a line after `used` characters.
std::size_t WordBytesAfter(std::size_t used) {
  constexpr std::size_t kOverhead = 12;  // "=?UTF-8?B?" and "?="
  // Not even one group of 4 characters fits. The smallest word is still asked for, and that line
  // may run past kMaxLine.
  if (used + kOverhead + 4 > kMaxLine) return 3;
  // Rounds down to whole groups. After "Subject: " (9 characters) 55 are left, which is 13 groups
  // or 39 bytes; the line then has 9 + 12 + 52 = 73 characters.
  return (kMaxLine - used - kOverhead) / 4 * 3;
}

// Folds printable ASCII at blanks so that lines stay within 78 characters
// where the words allow it.
std::string FoldAscii(std::string_view text, std::size_t used) {
  constexpr std::size_t kFold = 78;
  if (used + text.size() <= kFold) return std::string(text);
  std::string out;
  std::size_t lineLen = used;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Searching from pos + 1 steps over the blank that the piece itself begins with, so each round
    // moves on.
    std::size_t next = text.find(' ', pos + 1);
    if (next == std::string_view::npos) next = text.size();
    std::string_view piece = text.substr(pos, next - pos);  // begins with ' ' after the first
    // The break goes before the blank, which then opens the new line as folding requires; taking
    // out the CRLFs gives back the exact text. The first piece is never moved, and a piece that is
    // only a blank does not start a line, since that could leave a line of nothing but white
    // space.
    if (lineLen + piece.size() > kFold && pos > 0 && piece.size() > 1) {
      out += "\r\n";
      lineLen = 0;
    }
    out += piece;
    lineLen += piece.size();
    pos = next;
  }
  return out;
}

// Escapes the two characters that have a meaning inside a quoted string. Line breaks are not
// handled here and must have been refused earlier.
std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Line breaks are tested before the character rules, because the loop below would also refuse a
// break in the address, but with a message that does not name it. For the name this is the only
// test, as FormatAddress quotes or encodes the rest.
toolkit::Error CheckAddress(std::string_view what, const MailAddress& a) {
  if (HasLineBreak(a.address) || HasLineBreak(a.name)) {
    return MimeError("CheckHeaders", std::string(what) + " contains a line break");
  }
  if (a.address.empty()) return MimeError("CheckHeaders", std::string(what) + " address is empty");
  for (char c : a.address) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::string_view("<>(),;:\"\\").find(c) != std::string_view::npos) {
      return MimeError("CheckHeaders",
                       std::string(what) + " address is not a plain mail address: " +
                           std::string(IsPlainAscii(a.address) ? a.address : "(not ASCII)"));
    }
  }
  return {};
}

// "Name: a, b" with the addresses folded onto new lines as needed.
std::string AddressHeader(std::string_view name, const std::vector<MailAddress>& list) {
  std::string out(name);
  out += ": ";
  std::size_t lineLen = out.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string one = FormatAddress(list[i]);
    if (i > 0) {
      out += ',';
      ++lineLen;
      // The comma stays on the old line and the blank added below begins the new one, which marks
      // it as a continuation. The first address always stays beside the header name.
      if (lineLen + 1 + one.size() > 78) {
        out += "\r\n";
        lineLen = 0;
      }
      out += ' ';
      ++lineLen;
    }
    out += one;
    // An encoded name may bring its own folds, so only what follows its last line feed counts
    // towards the current line.
    std::size_t nl = one.rfind('\n');
    lineLen = nl == std::string::npos ? lineLen + one.size() : one.size() - nl - 1;
  }
  out += "\r\n";
  return out;
}

// Escapes bytes for an RFC 2231 value, so a two-byte C3 A9 becomes "%C3%A9". '%', '*' and the
// single quote are escaped too, as they have a meaning in that syntax.
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Writes the part's headers, a blank line and the data, but not the delimiter before it. The two
// headers that carry the name are built side by side, and without a file name neither gets a
// parameter.
std::string AttachmentPart(const MailAttachment& a) {
  std::string type = a.contentType.empty() ? ContentTypeFor(a.fileName) : a.contentType;
  std::string out = "Content-Type: " + type;
  std::string disposition = "Content-Disposition: attachment";
  if (!a.fileName.empty()) {
    if (IsPlainAscii(a.fileName)) {
      out += "; name=" + QuoteString(a.fileName);
      disposition += "; filename=" + QuoteString(a.fileName);
    } else {
      // Older readers take the encoded word of name, newer ones the
      // RFC 2231 filename*.
      out += ";\r\n name=\"" + EncodedWords(a.fileName, 45) + "\"";
      disposition += ";\r\n filename*=UTF-8''" + PercentEncode(a.fileName);
    }
  }
  out += "\r\nContent-Transfer-Encoding: base64\r\n";
  out += disposition;
  out += "\r\n\r\n";
  out += Base64Lines(a.data);
  return out;
}

std::string MimeLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Compares the lower-cased text after the last dot with the table, so "a.tar.ZIP" is looked up as
// "zip". A name without a dot, or ending in one, gets the general type.
std::string ContentTypeFor(std::string_view fileName) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"zip", "application/zip"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
  };
  std::size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = MimeLower(fileName.substr(dot + 1));
    for (const auto& [e, t] : kTypes) {
      if (ext == e) return std::string(t);
    }
  }
  return "application/octet-stream";
}

toolkit::Outcome<MailAttachment> AttachmentFromFile(const std::string& path) {
  toolkit::Outcome<MailAttachment> out;
  // With ec the check reports failure by returning false instead of throwing; a folder and a
  // missing file end in the same error.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    out.err = MimeError("Attach", "open " + path + ": no such file");
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.err = MimeError("Attach", "open " + path + ": cannot be read");
    return out;
  }
  std::ostringstream s;
  s << in.rdbuf();
  // Looks at the file stream, not at s: an empty file sets the fail bit of s because nothing was
  // inserted, yet it is a valid attachment with no data.
  if (in.bad()) {
    out.err = MimeError("Attach", "read " + path + ": read error");
    return out;
  }
  out.value.data = std::move(s).str();
  out.value.fileName = std::filesystem::path(path).filename().string();
  out.value.contentType = ContentTypeFor(out.value.fileName);
  return out;
}

// Empty text counts as printable ASCII and comes back empty.
std::string EncodeHeaderText(std::string_view text, std::size_t headerNameLength) {
  // Text that could itself be read as an encoded word is encoded too.
  if (IsPlainAscii(text) && text.find("=?") == std::string_view::npos) {
    return FoldAscii(text, headerNameLength);
  }
  return EncodedWords(text, WordBytesAfter(headerNameLength));
}

std::string FormatAddress(const MailAddress& a) {
  if (a.name.empty()) return a.address;
  std::string name;
  if (IsPlainAscii(a.name) && a.name.find("=?") == std::string::npos) {
    // Letters, digits, atext signs and inner blanks may stand bare. "J. Lee" is quoted because of
    // the dot, and so is a name with a blank at either end, which a reader could otherwise drop.
    // front() and back() are valid since an empty name has returned above.
    bool atoms = std::all_of(a.name.begin(), a.name.end(),
                             [](char c) { return c == ' ' || IsAtext(c); }) &&
                 a.name.front() != ' ' && a.name.back() != ' ';
    name = atoms ? a.name : QuoteString(a.name);
  } else {
    name = EncodedWords(a.name, 45);
  }
  return name + " <" + a.address + ">";
}

std::string Base64Lines(std::string_view data) {
  std::string b = Base64(data);
  std::string out;
  // Two more characters per started line: 1336 characters fill 17 lines and part of another, so 17
  // * 2 + 2 = 36 are added.
  out.reserve(b.size() + b.size() / kMaxLine * 2 + 2);
  for (std::size_t i = 0; i < b.size(); i += kMaxLine) {
    out.append(b, i, kMaxLine);
    out += "\r\n";
  }
  return out;
}

// Encodes line by line, so that hard line ends become CRLF while long lines get soft breaks, an
// '=' at the line's end that the decoder removes.
std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t pos = 0;
  // <= rather than <: text that ends in a line feed takes one more round with an empty line, which
  // leaves through last.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(pos, (last ? text.size() : nl) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string cur;
    for (std::size_t i = 0; i < line.size(); ++i) {
      auto u = static_cast<unsigned char>(line[i]);
      bool blank = u == ' ' || u == '\t';
      // A blank is kept only when something follows it on the line, since white space at a line's
      // end may be lost on the way: "a \nb" gives "a=20\r\nb".
      bool literal = (u >= 33 && u <= 126 && u != '=') || (blank && i + 1 < line.size());
      std::string token;
      if (literal) {
        token = static_cast<char>(u);
      } else {
        token = {'=', kHex[u >> 4], kHex[u & 15]};
      }
      // One column stays free for the '=' of the soft break. Testing whole tokens keeps an escape
      // such as "=C3" on one line.
      if (cur.size() + token.size() > kMaxLine - 1) {
        out += cur;
        out += "=\r\n";
        cur.clear();
      }
      cur += token;
    }
    out += cur;
    if (last) break;
    out += "\r\n";
    pos = nl + 1;
  }
  return out;
}

std::string MailDate(std::chrono::system_clock::time_point t) {
  // Fixed English names, as the mail format demands; strftime would follow the program's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  long off = tm.tm_gmtoff / 60;
  // The sign is taken first and the rest is done on a positive number: 3.5 hours west is -210
  // minutes, printed as '-', 210 / 60 = 03 and 210 % 60 = 30.
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

// Stops at the first refused value. An empty To list passes, but the From address may not be
// empty. The body and the attachment data are not looked at, as line breaks are normal there.
toolkit::Error CheckHeaders(const MailMessage& msg) {
  if (auto e = CheckAddress("From", msg.from)) return e;
  for (const auto& a : msg.to) {
    if (auto e = CheckAddress("To", a)) return e;
  }
  for (const auto& a : msg.cc) {
    if (auto e = CheckAddress("Cc", a)) return e;
  }
  if (HasLineBreak(msg.subject)) return MimeError("CheckHeaders", "Subject contains a line break");
  for (const auto& a : msg.attachments) {
    if (HasLineBreak(a.fileName) || HasLineBreak(a.contentType)) {
      return MimeError("CheckHeaders", "attachment name contains a line break");
    }
  }
  return {};
}

toolkit::Outcome<std::string> ComposeMime(const MailMessage& msg,
                                          std::chrono::system_clock::time_point now) {
  toolkit::Outcome<std::string> out;
  // Returns before anything is written, so a failed result has an empty value.
  if (auto e = CheckHeaders(msg)) {
    out.err = e;
    return out;
  }
  // Used for the Message-ID when the From address has no '@' or nothing after it.
  std::string domain = "localhost";
  if (std::size_t at = msg.from.address.rfind('@');
      at != std::string::npos && at + 1 < msg.from.address.size()) {
    domain = msg.from.address.substr(at + 1);
  }

  std::string& m = out.value;
  m += "Date: " + MailDate(now) + "\r\n";
  m += AddressHeader("From", {msg.from});
  if (!msg.to.empty()) m += AddressHeader("To", msg.to);
  if (!msg.cc.empty()) {
    m += AddressHeader("Cc", msg.cc);
  } else if (msg.emptyCcHeader) {
    m += "Cc: \r\n";
  }
  m += "Message-ID: <" + toolkit::GenerateRandomString(kAlnum, 32) + "@" + domain + ">\r\n";
  // 9 is the length of "Subject: ", which takes up room on the first line.
  m += "Subject: " + EncodeHeaderText(msg.subject, 9) + "\r\n";
  m += "MIME-Version: 1.0\r\n";

  // Belongs to the whole message when there are no attachments, else to the first part.
  const std::string htmlHeaders =
      "Content-Type: text/html; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n";
  std::string body = QuotedPrintable(msg.htmlBody);
  if (msg.attachments.empty()) {
    m += htmlHeaders;
    m += "\r\n";
    m += body;
    m += "\r\n";
    return out;
  }

  // "=_" cannot occur in quoted-printable or base64 text, so the boundary
  // never appears inside a part.
  const std::string boundary = "=_" + toolkit::GenerateRandomString(kAlnum, 32);
  // The boundary has to be quoted because it contains '='.
  m += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
  m += "\r\n";
  m += "--" + boundary + "\r\n";
  m += htmlHeaders;
  m += "\r\n";
  m += body;
  // This line end belongs to the delimiter that follows. Without it "--" would continue the body's
  // last line and not be recognised.
  m += "\r\n";
  for (const auto& a : msg.attachments) {
    m += "--" + boundary + "\r\n";
    m += AttachmentPart(a);
  }
  // The trailing "--" marks the end of the last part.
  m += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace office
