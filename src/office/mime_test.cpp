/*
 * Checks the MIME writer piece by piece and then as whole messages. The helpers at the top undo
 * base64, quoted-printable and encoded words with code of their own, so round trips do not rest on
 * the encoders under test. The MimeEncoding tests compare exact output and line lengths; the
 * MimeCompose tests mostly start from Sample, change one thing and search the composed text. Two
 * tests touch the surroundings, the TZ variable and a temporary folder, and put them back at their
 * end.
 */
#include "office/mime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

namespace {

// Collects 6 bits per character and gives out a byte as soon as 8 are there. Padding and line ends
// are skipped, and bits left at the end are dropped: "Zg==" holds 12 bits, which make one byte
// with 4 to spare.
std::string Unbase64(std::string_view in) {
  static const std::string kB64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\r' || c == '\n') continue;
    auto v = kB64.find(c);
    if (v == std::string::npos) ADD_FAILURE() << "not base64: " << c;
    // Older bits may run off the top of buf; only the lowest bits, counted by bits, are still
    // needed.
    buf = (buf << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((buf >> bits) & 0xff);
    }
  }
  return out;
}

// The soft break has to be tested first, because its CRLF is not a hex number. std::stoi throws
// when no hex digit follows the '=', which fails the test that called this.
std::string UnQuotedPrintable(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=') {
      if (in.substr(i + 1, 2) == "\r\n") {
        i += 2;
        continue;
      }
      out += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      // Together with the loop's own step this passes the '=' and both digits.
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Splits at CRLF only, so a lone LF stays inside its line and makes that line longer. A CRLF at
// the very end adds no empty line, and empty text gives no lines.
std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t e = s.find("\r\n", pos);
    if (e == std::string_view::npos) e = s.size();
    out.emplace_back(s.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

// Decodes a header value made of encoded words and folds.
std::string DecodeWords(std::string_view v) {
  // What stands between the words is ignored, folds and plain text alike. Text that was not
  // encoded therefore decodes to nothing, and comparing with the input also proves that encoding
  // took place.
  std::string out;
  std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  std::string s(v);
  for (std::sregex_iterator it(s.begin(), s.end(), word), end; it != end; ++it) {
    out += Unbase64((*it)[1].str());
  }
  return out;
}

// Used on single words: a character split between two would leave one that ends too early and one
// that begins with a continuation byte, and both give false.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // 0 stands for a continuation byte (0x80 to 0xbf) where a character should begin.
    std::size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The short inputs cover a rest of none, one and two bytes.
TEST(MimeEncoding, Base64Lines) {
  EXPECT_EQ(office::Base64Lines(""), "");
  EXPECT_EQ(office::Base64Lines("f"), "Zg==\r\n");
  EXPECT_EQ(office::Base64Lines("fo"), "Zm8=\r\n");
  EXPECT_EQ(office::Base64Lines("foobar"), "Zm9vYmFy\r\n");
  std::string data;
  // 7 shares no factor with 256, so 1000 steps run through every byte value. The data gives 334
  // groups or 1336 characters: 17 full lines and one of 44.
  for (int i = 0; i < 1000; ++i) data += char(i * 7);
  std::string enc = office::Base64Lines(data);
  for (const auto& l : Lines(enc)) EXPECT_LE(l.size(), 76u);
  EXPECT_EQ(Lines(enc)[0].size(), 76u);
  EXPECT_EQ(Unbase64(enc), data);
}

TEST(MimeEncoding, QuotedPrintable) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", "<p>hi</p>", "<p>hi</p>"},
      {"equals sign", "a=b", "a=3Db"},
      {"non-ASCII bytes", "\xC3\xA9", "=C3=A9"},
      {"line feed becomes CRLF", "a\nb", "a\r\nb"},
      {"CRLF kept", "a\r\nb", "a\r\nb"},
      {"blank before a line end", "a \nb\t", "a=20\r\nb=09"},
      {"inner blanks kept", "a b", "a b"},
      {"leading dot kept for the transport", ".\n", ".\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(office::QuotedPrintable(c.in), c.want);
  }
  // Long lines break softly without splitting an escape, and decode back.
  for (std::size_t pad = 0; pad < 4; ++pad) {
    // Each unit added below takes 12 characters when encoded, and the padding shifts where the
    // limit falls. With no padding, six units and "=C3" make exactly 75, plus '=' for 76; with one
    // 'x' the escape no longer fits and the line ends after 73 characters plus '='.
    std::string in = std::string(pad, 'x');
    // The blank of the last unit stands right before the line feed, so this input also covers an
    // escaped blank at a line's end.
    for (int i = 0; i < 60; ++i) in += "\xC3\xA9=ab ";
    in += "\nend";
    std::string enc = office::QuotedPrintable(in);
    for (const auto& l : Lines(enc)) EXPECT_LE(l.size(), 76u) << l;
    std::string back = UnQuotedPrintable(enc);
    // Line feeds come back as CRLF, so the input is changed the same way before comparing.
    EXPECT_EQ(back, std::regex_replace(in, std::regex("\n"), "\r\n"));
  }
}

TEST(MimeEncoding, HeaderText) {
  EXPECT_EQ(office::EncodeHeaderText("Welcome [ UAT ]", 9), "Welcome [ UAT ]");
  // Text that looks like an encoded word is encoded itself.
  std::string tricky = "=?UTF-8?B?SGk=?=";
  // Had the text been kept as it is, DecodeWords would return the content of the word instead of
  // the word itself.
  EXPECT_EQ(DecodeWords(office::EncodeHeaderText(tricky, 9)), tricky);

  // In turn: a short accented word, a 3-byte character in long ASCII text, a long run of
  // characters of 4 and 2 bytes, and a control character that is ASCII but not printable.
  const std::string inputs[] = {
      "R\xC3\xA9initialisation",
      std::string(40, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'),
      [] {
        std::string s;
        // Each unit has 6 bytes, which does not fit the limits evenly: the first word ends after
        // 36 bytes (limit 39) and full later ones after 42 (limit 45), as one more 4-byte
        // character would be too much.
        for (int i = 0; i < 50; ++i) s += "\xF0\x9F\x93\x8A\xC3\xBC";
        return s;
      }(),
      "Tab\there",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    std::string enc = office::EncodeHeaderText(in, 9);
    auto lines = Lines(enc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the first line shares its room with "Subject: ", hence the 9 for it alone.
      EXPECT_LE(lines[i].size() + (i == 0 ? 9 : 0), 76u) << lines[i];
      if (i > 0) {
        // Without the blank a reader would take the line for a new header.
        EXPECT_EQ(lines[i][0], ' ');
      }
      // Each word stands alone as whole UTF-8 characters.
      EXPECT_TRUE(ValidUtf8(DecodeWords(lines[i]))) << lines[i];
    }
    EXPECT_EQ(DecodeWords(enc), in);
  }
  // Long ASCII text folds at blanks.
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "word" + std::to_string(i) + " ";
  longText.pop_back();
  std::string folded = office::EncodeHeaderText(longText, 9);
  for (const auto& l : Lines(folded)) EXPECT_LE(l.size(), 78u);
  // Taking out just the CRLFs must give the text back, which shows that folding neither adds nor
  // drops blanks.
  EXPECT_EQ(std::regex_replace(folded, std::regex("\r\n"), ""), longText);
}

// One case per form: no name, bare words, a name that needs quotes for its '@' and '.', one whose
// inner quotes are escaped, and one that is not ASCII.
TEST(MimeEncoding, FormatAddress) {
  struct Case {
    office::MailAddress a;
    std::string want;
  };
  const Case cases[] = {
      {{"a@example.org", ""}, "a@example.org"},
      {{"a@example.org", "Ann Lee"}, "Ann Lee <a@example.org>"},
      {{"a@example.org", "a@example.org"}, "\"a@example.org\" <a@example.org>"},
      {{"a@example.org", "Lee, Ann \"Jr\""}, "\"Lee, Ann \\\"Jr\\\"\" <a@example.org>"},
      {{"a@example.org", "J\xC3\xBCrgen"}, "=?UTF-8?B?SsO8cmdlbg==?= <a@example.org>"},
  };
  for (const Case& c : cases) EXPECT_EQ(office::FormatAddress(c.a), c.want);
}

TEST(MimeEncoding, MailDate) {
  const char* old = std::getenv("TZ");
  // Copied at once, since the setenv calls below may change the text that getenv pointed to.
  std::string saved = old ? old : "";
  // POSIX counts zones west of Greenwich as positive, so CET-1 is one hour ahead of UTC. Summer
  // time runs from the last Sunday in March to the last Sunday in October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // localtime_r need not look at TZ by itself, so each change of the variable is followed by
  // tzset.
  tzset();
  // 2024-07-01T10:02:03Z, summer time in the zone above.
  auto t = std::chrono::system_clock::from_time_t(1719828123);
  EXPECT_EQ(office::MailDate(t), "Mon, 01 Jul 2024 12:02:03 +0200");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(office::MailDate(t), "Mon, 01 Jul 2024 10:02:03 +0000");
  // Unset and empty are different settings, so a variable that did not exist is removed again
  // rather than set to the empty text in saved.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(MimeEncoding, ContentTypes) {
  EXPECT_EQ(office::ContentTypeFor("a.PDF"), "application/pdf");
  EXPECT_EQ(office::ContentTypeFor("r.xlsx"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(office::ContentTypeFor("x.zip"), "application/zip");
  EXPECT_EQ(office::ContentTypeFor("noext"), "application/octet-stream");
  EXPECT_EQ(office::ContentTypeFor("a.unknown"), "application/octet-stream");
}

// A valid message with a single part. Tests rely on its values: the Message-ID check expects the
// sender's domain, and the body holds nothing that quoted-printable would change, so it can be
// searched for as it stands.
office::MailMessage Sample() {
  office::MailMessage m;
  m.from = {"from@example.org", "Sender"};
  m.to = {{"to@example.org", ""}};
  m.subject = "Subject";
  m.htmlBody = "<p>x</p>";
  return m;
}

TEST(MimeCompose, RefusesBadHeaderValues) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(office::MailMessage&);
  };
  const Case cases[] = {
      {"CRLF in the subject", [](office::MailMessage& m) { m.subject = "a\r\nBcc: x@y.z"; }},
      {"LF in the subject", [](office::MailMessage& m) { m.subject = "a\nb"; }},
      {"CR in the subject", [](office::MailMessage& m) { m.subject = "a\rb"; }},
      {"line break in the sender name", [](office::MailMessage& m) { m.from.name = "S\r\nX: y"; }},
      {"line break in the sender address", [](office::MailMessage& m) { m.from.address += "\n"; }},
      {"line break in a To name", [](office::MailMessage& m) { m.to[0].name = "a\nb"; }},
      {"line break in a Cc address", [](office::MailMessage& m) { m.cc = {{"c@x.org\r\n", ""}}; }},
      {"line break in a file name",
       [](office::MailMessage& m) { m.attachments = {{"a\r\n.pdf", "", "x"}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    office::MailMessage m = Sample();
    c.change(m);
    auto r = office::ComposeMime(m);
    ASSERT_TRUE(r.err);
    // Looks at the reason as well, since a line break in an address would also fail the character
    // rules, with another text.
    EXPECT_NE(r.err.Text().find("line break"), std::string::npos) << r.err.Text();
    EXPECT_TRUE(r.value.empty());
  }
  // One address for each rule: empty, a blank, angle brackets, a list separator and a byte outside
  // ASCII.
  const char* badAddresses[] = {"", "a b@x.org", "<a@x.org>", "a@x.org,b@x.org", "\xC3\xA9@x.org"};
  for (const char* a : badAddresses) {
    office::MailMessage m = Sample();
    m.to[0].address = a;
    // A break is not the cause here, so just the refusal is checked.
    EXPECT_TRUE(office::ComposeMime(m).err) << a;
  }
}

TEST(MimeCompose, SinglePartAndCcHeader) {
  struct Case {
    const char* name;
    std::vector<office::MailAddress> cc;
    bool emptyCcHeader;
    std::string wantCc;  // "" for no Cc line
  };
  const Case cases[] = {
      {"no Cc", {}, false, ""},
      {"empty Cc header", {}, true, "Cc: "},
      {"Cc addresses", {{"c@example.org", ""}, {"d@example.org", "D"}}, false,
       "Cc: c@example.org, D <d@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    office::MailMessage m = Sample();
    m.cc = c.cc;
    m.emptyCcHeader = c.emptyCcHeader;
    auto r = office::ComposeMime(m);
    ASSERT_FALSE(r.err) << r.err.Text();
    // The Cc list in the table is short enough to stay unfolded, so its header can be compared as
    // one line.
    auto lines = Lines(r.value);
    int ccLines = 0;
    for (const auto& l : lines) {
      // rfind with position 0 matches only at the start of the line.
      if (l.rfind("Cc:", 0) == 0) {
        ++ccLines;
        EXPECT_EQ(l, c.wantCc);
      }
    }
    // Counting catches both a missing header and one written twice.
    EXPECT_EQ(ccLines, c.wantCc.empty() ? 0 : 1);
    EXPECT_NE(r.value.find("\r\nContent-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_EQ(r.value.find("multipart"), std::string::npos);
    // The empty line before the body ends the headers; the body is closed by a CRLF.
    EXPECT_NE(r.value.find("\r\n\r\n<p>x</p>\r\n"), std::string::npos);
  }
}

TEST(MimeCompose, MultipartWithAttachments) {
  office::MailMessage m = Sample();
  // The length is passed because the data begins with a zero byte, at which a plain literal would
  // end. Both content types are left empty, so they are guessed from the names.
  m.attachments = {{"r\xC3\xA9sum\xC3\xA9.pdf", "", std::string("\0\x01\xff", 3)},
                   {"data.csv", "", "a;b\n"}};
  auto r = office::ComposeMime(m);
  ASSERT_FALSE(r.err) << r.err.Text();
  // The match results below hold iterators into this string, so they need a named one that
  // outlives them.
  const std::string& s = r.value;
  std::smatch bm;
  ASSERT_TRUE(std::regex_search(s, bm, std::regex("boundary=\"([^\"]+)\"")));
  const std::string b = bm[1];
  // Three parts and the closing delimiter.
  std::size_t count = 0;
  // Includes the CRLF before the dashes, so a delimiter that does not begin its own line is not
  // counted. The closing one starts the same way and counts too.
  for (std::size_t p = s.find("\r\n--" + b); p != std::string::npos;
       p = s.find("\r\n--" + b, p + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
  EXPECT_NE(s.find("\r\n--" + b + "--\r\n"), std::string::npos);
  // The accented name travels percent-encoded, while the plain one below is simply quoted.
  EXPECT_NE(s.find("filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"), std::string::npos);
  EXPECT_NE(s.find("Content-Disposition: attachment; filename=\"data.csv\""), std::string::npos);
  EXPECT_NE(s.find("Content-Type: text/csv; name=\"data.csv\""), std::string::npos);
  EXPECT_NE(s.find("\r\n\r\nAAH/\r\n"), std::string::npos);  // the 3 bytes in base64
  // Message-ID and boundary are fresh for every message.
  auto again = office::ComposeMime(m);
  std::smatch id1, id2;
  std::regex idRe("Message-ID: <([A-Za-z0-9]{32})@example.org>");
  ASSERT_TRUE(std::regex_search(s, id1, idRe));
  ASSERT_TRUE(std::regex_search(again.value, id2, idRe));
  EXPECT_NE(id1[1].str(), id2[1].str());
  EXPECT_TRUE(std::regex_search(
      s, std::regex("^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z][a-z] \\d{4} "
                    "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r$",
                    std::regex::multiline)));
}

TEST(MimeCompose, AttachmentFromFile) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("mime-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "Report 1.xlsx").string();
  // The temporary stream closes at the end of the statement, so the bytes are on file before they
  // are read back. The length 9 keeps the zero byte and the "data" after it.
  std::ofstream(path, std::ios::binary) << std::string("PK\x03\x04\0data", 9);
  auto a = office::AttachmentFromFile(path);
  ASSERT_FALSE(a.err) << a.err.Text();
  EXPECT_EQ(a.value.fileName, "Report 1.xlsx");
  EXPECT_EQ(a.value.data, std::string("PK\x03\x04\0data", 9));
  EXPECT_EQ(a.value.contentType,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // A missing file, a folder and an empty path must each come back as an error, not as an empty
  // attachment.
  EXPECT_TRUE(office::AttachmentFromFile((dir / "missing.pdf").string()).err);
  EXPECT_TRUE(office::AttachmentFromFile(dir.string()).err);  // a folder
  EXPECT_TRUE(office::AttachmentFromFile("").err);
  std::filesystem::remove_all(dir);
}

}  // namespace
