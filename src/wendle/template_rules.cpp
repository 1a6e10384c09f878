/*
 * Scans a template once from left to right and reports each insert that stands where its escaping
 * does not fit. Two kinds of step alternate over one shared position: HTML characters move the
 * context (text, script, style, tag or attribute), and template tags are judged against the
 * context reached so far. Open sections are kept on a stack, because an enclosing JSON or URL
 * section changes the verdict on an insert. The two encoders at the end are independent of the
 * scan and work byte by byte.
 */
#include "wendle/template_rules.h"

#include <cctype>
#include <cstdio>

namespace wendle {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only s is folded, so prefix must be given in lower case. The position at must not lie beyond the
// end of s, or the unsigned subtraction wraps.
bool StartsWithFold(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Compares whole names exactly, so name must already be in lower case: "data" matches, "data-id"
// does not.
bool IsUrlAttribute(const std::string& name) {
  for (const char* a : {"href", "src", "action", "formaction", "srcset", "poster", "background",
                        "cite", "data", "xlink:href", "ping"}) {
    if (name == a) return true;
  }
  return false;
}

// Where in the HTML a template tag stands.
enum class Where { Text, Script, Style, TagName, AttrName, AttrValue };

struct Context {
  Where where = Where::Text;
  std::string attr;      // the attribute being read (lower case)
  char quote = 0;        // its value's quote, 0 when unquoted
  bool valueStart = true;  // nothing of the value read yet
};

// Starts from a fresh context, so that no attribute name or quote of an earlier tag is carried
// over.
Context At(Where w) {
  Context c;
  c.where = w;
  return c;
}

// Good for one Run, which moves the problem list out. It holds only a view of the text, which must
// outlive it.
class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  std::vector<std::string> Run() {
    std::size_t i = 0;
    while (i < t_.size()) {
      // Template tags are tried before HTML in every context, so an insert inside a script or an
      // attribute value is seen too.
      if (t_.compare(i, 2, "{{") == 0) {
        i = Tag(i);
        continue;
      }
      i = Html(i);
    }
    return std::move(problems_);
  }

 private:
  // One step of the HTML outside template tags; gives the next position.
  std::size_t Html(std::size_t i) {
    char c = t_[i];
    switch (ctx_.where) {
      case Where::Text:
        if (t_.compare(i, 4, "<!--") == 0) {
          std::size_t end = t_.find("-->", i + 4);
          // Steps over the whole comment, so markup in it leaves the context alone; one that is
          // never closed ends the scan.
          return end == std::string_view::npos ? t_.size() : end + 3;
        }
        // A '<' before anything else stays text, as in "a < b". "<{{" does open a tag, so that an
        // insert used as a tag name is reported.
        if (c == '<' && i + 1 < t_.size() &&
            (std::isalpha(static_cast<unsigned char>(t_[i + 1])) || t_[i + 1] == '/' ||
             t_.compare(i + 1, 2, "{{") == 0)) {
          tag_.clear();
          closing_ = t_[i + 1] == '/';
          ctx_ = At(Where::TagName);
          return i + (closing_ ? 2 : 1);
        }
        return i + 1;
      case Where::Script:
      case Where::Style: {
        std::string_view end = ctx_.where == Where::Script ? "</script" : "</style";
        if (StartsWithFold(t_, i, end)) {
          ctx_ = At(Where::Text);
          // The position stays put, but the context has changed, so the scan still makes progress:
          // the next step reads "</script" as a closing tag, and EndTag then returns to text.
          return i;  // read as a closing tag in text
        }
        return i + 1;
      }
      case Where::TagName:
        if (IsSpace(c) || c == '>' || c == '/') {
          ctx_ = At(Where::AttrName);
          return c == '>' ? EndTag(i) : i + 1;
        }
        tag_ += Lower(c);
        return i + 1;
      case Where::AttrName:
        if (c == '>') return EndTag(i);
        // The name is already in ctx_.attr; only the fields of the value are reset here.
        if (c == '=') {
          ctx_.where = Where::AttrValue;
          ctx_.quote = 0;
          ctx_.valueStart = true;
          // The value's quote, after optional blanks.
          std::size_t j = i + 1;
          while (j < t_.size() && IsSpace(t_[j])) ++j;
          if (j < t_.size() && (t_[j] == '"' || t_[j] == '\'')) {
            ctx_.quote = t_[j];
            return j + 1;
          }
          // Unquoted: j is the first character of the value and is left for the next step, which
          // also handles an immediate '>'.
          return j;
        }
        if (IsSpace(c) || c == '/') {
          // Only the pending name is cleared. ctx_.attr survives the blank, so in href = "x" the
          // '=' still finds "href"; the first letter of the next name replaces it.
          pendingAttr_.clear();
          return i + 1;
        }
        if (pendingAttr_.empty()) ctx_.attr.clear();
        pendingAttr_ += Lower(c);
        ctx_.attr = pendingAttr_;
        return i + 1;
      case Where::AttrValue:
        // A quoted value ends only at its own quote, so a '>' or the other kind of quote inside it
        // is plain content.
        if ((ctx_.quote && c == ctx_.quote) || (!ctx_.quote && (IsSpace(c) || c == '>'))) {
          ctx_.where = Where::AttrName;
          pendingAttr_.clear();
          if (c == '>') return EndTag(i);
          return i + 1;
        }
        ctx_.valueStart = false;
        return i + 1;
    }
    return i + 1;
  }

  // Handles the '>' at i and picks what follows. Without the closing_ test, "</script>" would
  // start a script again instead of ending it.
  std::size_t EndTag(std::size_t i) {
    pendingAttr_.clear();
    if (!closing_ && tag_ == "script") {
      ctx_ = At(Where::Script);
    } else if (!closing_ && tag_ == "style") {
      ctx_ = At(Where::Style);
    } else {
      ctx_ = At(Where::Text);
    }
    return i + 1;
  }

  // Lines count from 1. The text is recounted from the start on each call, which happens only when
  // a problem is recorded.
  int Line(std::size_t at) const {
    int n = 1;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k) {
      if (t_[k] == '\n') ++n;
    }
    return n;
  }

  void Problem(std::size_t at, const std::string& what) {
    problems_.push_back("line " + std::to_string(Line(at)) + ": " + what);
  }

  // A template tag at i; gives the position after it.
  std::size_t Tag(std::size_t i) {
    // Tested first because "{{{" also begins with "{{"; the closing mark has to match in length.
    bool triple = t_.compare(i, 3, "{{{") == 0;
    std::size_t close = t_.find(triple ? "}}}" : "}}", i);
    if (close == std::string_view::npos) {
      Problem(i, "unclosed template tag");
      return t_.size();
    }
    // For "{{ name }}" at i = 0, close is 8, so the six characters " name " are cut out and
    // trimmed to "name"; next becomes 10.
    std::string body = Trim(t_.substr(i + (triple ? 3 : 2), close - i - (triple ? 3 : 2)));
    std::size_t next = close + (triple ? 3 : 2);
    std::string shown = std::string(t_.substr(i, next - i));
    if (triple || (!body.empty() && body[0] == '&')) {
      // The '&' form keeps its sigil in body, the triple form has none, so both come down to the
      // bare name.
      std::string name = Trim(triple ? body : body.substr(1));
      if (name != "Content") Problem(i, shown + " inserts a value without escaping");
      return next;
    }
    if (body.empty()) return next;
    char sigil = body[0];
    std::string name = Trim(body.substr(1));
    if (sigil == '!' || sigil == '>' || sigil == '=') return next;  // comment, partial, delimiters
    if (sigil == '#' || sigil == '^') {
      if (name == "UnescapeHTML") Problem(i, "{{#UnescapeHTML}} inserts a value without escaping");
      // Reported once at the opening of the section, which is why Insert can accept whatever
      // stands inside it.
      if (name == "JSON" && ctx_.where != Where::Script) {
        Problem(i, "{{#JSON}} belongs in a script");
      }
      sections_.push_back(name);
      return next;
    }
    if (sigil == '/') {
      // Closes the innermost section without comparing names; a closing tag with nothing open is
      // ignored.
      if (!sections_.empty()) sections_.pop_back();
      return next;
    }
    Insert(i, body, shown);
    return next;
  }

  // Looks through the whole stack, so an insert in a plain section nested within {{#URL}} still
  // counts as encoded.
  bool Inside(const std::string& name) const {
    for (const std::string& s : sections_) {
      if (s == name) return true;
    }
    return false;
  }

  // A plain insert {{name}} at i.
  void Insert(std::size_t i, const std::string& name, const std::string& shown) {
    if (name == "BaseUrl") {  // the route's fixed "/<app>/"
      // The URL now has its start, so href="{{BaseUrl}}x/{{#URL}}{{id}}{{/URL}}" passes.
      if (ctx_.where == Where::AttrValue) ctx_.valueStart = false;
      return;
    }
    // Comes before the JSON test, so a JSON section does not excuse an insert in here.
    if (Inside("NoCacheUrl")) {
      Problem(i, shown + " inside {{#NoCacheUrl}}: give it a literal URL");
      return;
    }
    if (Inside("JSON")) return;  // checked at the section: a script string literal
    bool url = Inside("URL");
    switch (ctx_.where) {
      case Where::Text:
        return;
      case Where::Script:
        Problem(i, shown + " in a script: use {{#JSON}}" + shown + "{{/JSON}}");
        return;
      case Where::Style:
        Problem(i, shown + " in a style sheet");
        return;
      case Where::TagName:
      case Where::AttrName:
        Problem(i, shown + " in a tag or attribute name");
        return;
      case Where::AttrValue: {
        const std::string& a = ctx_.attr;
        // Read before it is cleared: in src="{{a}}{{b}}" the first insert is at the start, the
        // second is not.
        bool start = ctx_.valueStart;
        ctx_.valueStart = false;
        // The first matching case wins, so an insert yields at most one problem. The start of a
        // URL is tested before url, and is therefore reported even within {{#URL}}.
        if (!ctx_.quote) {
          Problem(i, shown + " in the unquoted value of " + a);
        } else if (a.rfind("on", 0) == 0) {
          Problem(i, shown + " in the event attribute " + a);
        } else if (a == "style") {
          Problem(i, shown + " in a style attribute");
        } else if (IsUrlAttribute(a) && start) {
          Problem(i, shown + " at the start of the URL in " + a);
        } else if (IsUrlAttribute(a) && !url) {
          Problem(i, shown + " in the URL of " + a + ": use {{#URL}}" + shown + "{{/URL}}");
        }
        return;
      }
    }
  }

  std::string_view t_;
  std::vector<std::string> problems_;
  Context ctx_;
  std::string tag_;
  bool closing_ = false;
  // Letters of the attribute name being read; empty between names, which tells the next letter to
  // begin a new ctx_.attr.
  std::string pendingAttr_;
  // Names of the open sections, innermost last.
  std::vector<std::string> sections_;
};

}  // namespace

std::vector<std::string> TemplateEscapingProblems(std::string_view text) { return Checker(text).Run(); }

std::string JsonStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Holds a backslash, 'u', four hex digits and the terminating zero: 7 of the 8 bytes.
    char buf[8];
    // Each continue goes on with the loop, so only characters without a case of their own reach
    // the tests below the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<':
      case '>':
      case '&':
      case '\'':
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // Line and paragraph separators end a line in older script engines.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's ++i this passes all three bytes of the UTF-8 sequence.
      i += 2;
    } else {
      // Other bytes of multi-byte characters go through unchanged.
      out += char(c);
    }
  }
  return out + "\"";
}

// Encodes bytes, not characters: "a/b" gives "a%2Fb", and a two-byte UTF-8 letter gives two
// escapes.
std::string UrlComponent(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, because isalnum is undefined for negative values and the shift below must give an
    // index from 0 to 15.
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace wendle
