// Test helpers of the engine: a compact literal form of typed values and its
// printer, so conformance tables stay short and keep kinds and key order.
//
//   {_id: 1, n: 2L, d: 2.5, s: "x", t: Date(86400000), o: ObjectId("...24 hex..."),
//    r: /ab+c/i, z: null, b: true, a: [1, {k: "v"}]}
//
// 1 is int32 (int64 when it does not fit), 1L int64, 1.0 / 1e3 double; keys may be bare ([A-Za-z0-9_$.]+)
// or quoted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/embedded/engine/engine.h"

namespace docstore::engine::testing {

// Reads a short text form of typed values, runs filters and pipelines over the documents built
// from it, and prints results in much the same notation, so tests can compare strings. The parser
// is recursive descent with a single cursor over a view, so the text must outlive it; it returns
// false at the first thing it cannot read. Lit turns that into a test failure and carries on, and
// the helpers below build on Lit. Table rows put expected and actual documents through the same
// printer, so spacing in a literal does not matter.
class LiteralParser {
 public:
  explicit LiteralParser(std::string_view s) : s_(s) {}

  // The whole text has to be used up: "1 2" reads 1, stops before the 2 and gives false, with out
  // already set to 1.
  bool Parse(Value& out) {
    if (!ParseValue(out)) return false;
    Skip();
    return pos_ == s_.size();
  }
  std::size_t pos() const { return pos_; }

 private:
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t')) ++pos_;
  }
  // Blanks are skipped even when c is not found, but nothing else is consumed, so callers can try
  // one character and then another.
  bool Eat(char c) {
    Skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // ShowKey tests for the same set of characters; keep the two alike, or printed keys stop
  // matching what can be read bare.
  static bool Bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '.';
  }
  bool ParseString(std::string& out) {
    if (!Eat('"')) return false;
    out.clear();
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      // A known escape is translated and any other character after a backslash stands for itself,
      // which covers \" and \\. A backslash at the very end of the text is kept, and the missing
      // closing quote then fails the parse.
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case '0': out.push_back('\0'); break;
          default: out.push_back(e); break;
        }
      } else {
        out.push_back(c);
      }
    }
    return Eat('"');
  }
  // A quoted key may be empty, a bare one may not; that is how a trailing comma in an object, as
  // in {a: 1,}, gets refused.
  bool ParseKey(std::string& out) {
    Skip();
    if (pos_ < s_.size() && s_[pos_] == '"') return ParseString(out);
    std::size_t start = pos_;
    while (pos_ < s_.size() && Bare(s_[pos_])) ++pos_;
    out = std::string(s_.substr(start, pos_ - start));
    return !out.empty();
  }
  // Only a prefix is compared: nullx is taken as null, and the x left over makes the caller fail.
  bool Word(std::string_view w) {
    Skip();
    if (s_.substr(pos_, w.size()) == w) {
      pos_ += w.size();
      return true;
    }
    return false;
  }
  // Chooses the form by the first character, then by leading word, and leaves the rest to the
  // number branch. Lists, objects and Date( call back into it, one level of recursion for each
  // level of nesting. It assigns out only once a value has been read completely.
  bool ParseValue(Value& out) {
    Skip();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      M m = M::Make();
      // The empty object is handled first because the loop below demands at least one entry; lists
      // do the same.
      if (Eat('}')) {
        out = m;
        return true;
      }
      do {
        std::string k;
        Value v;
        if (!ParseKey(k) || !Eat(':') || !ParseValue(v)) return false;
        m.Set(k, v);
      } while (Eat(','));
      if (!Eat('}')) return false;
      out = m;
      return true;
    }
    if (c == '[') {
      ++pos_;
      List l = List::Make();
      if (Eat(']')) {
        out = l;
        return true;
      }
      do {
        Value v;
        if (!ParseValue(v)) return false;
        l.push_back(v);
      } while (Eat(','));
      if (!Eat(']')) return false;
      out = l;
      return true;
    }
    if (c == '"') {
      std::string s;
      if (!ParseString(s)) return false;
      out = s;
      return true;
    }
    if (c == '/') {
      ++pos_;
      std::string pat;
      while (pos_ < s_.size() && s_[pos_] != '/') {
        // Only the backslash before a slash is dropped, others stay for the pattern compiler:
        // /a\/b\d/ gives the pattern a/b\d.
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') ++pos_;
        pat.push_back(s_[pos_++]);
      }
      if (!Eat('/')) return false;
      std::string opts;
      while (pos_ < s_.size() && s_[pos_] >= 'a' && s_[pos_] <= 'z') opts.push_back(s_[pos_++]);
      out = toolkit::Regex{pat, opts};
      return true;
    }
    if (Word("null")) return out = Value(), true;
    if (Word("true")) return out = Value(true), true;
    if (Word("false")) return out = Value(false), true;
    if (Word("Date(")) {
      Value ms;
      if (!ParseValue(ms) || !Eat(')')) return false;
      // The milliseconds were read as an ordinary value, so it is GetSigned that turns away things
      // like a string here.
      std::int64_t n = 0;
      if (!ms.GetSigned(n)) return false;
      out = toolkit::Time::FromUnixMilli(n);
      return true;
    }
    if (Word("ObjectId(")) {
      std::string hex;
      toolkit::ObjectId id;
      if (!ParseString(hex) || !Eat(')') || !toolkit::ObjectId::FromHex(hex, id)) return false;
      out = id;
      return true;
    }
    // Numbers.
    std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    bool dbl = false;
    // A sign continues a number only straight after e or E: 1e-3 is one number, while 1-2 stops
    // after the 1.
    while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' ||
                                s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                ((s_[pos_] == '-' || s_[pos_] == '+') &&
                                 (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')))) {
      if (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E') dbl = true;
      ++pos_;
    }
    std::string num(s_.substr(start, pos_ - start));
    // Text that no branch took also ends here with nothing collected, such as the ] after the
    // comma in [1,].
    if (num.empty() || num == "-") return false;
    if (pos_ < s_.size() && s_[pos_] == 'L') {
      ++pos_;
      out = Value(std::int64_t(std::strtoll(num.c_str(), nullptr, 10)));
      return true;
    }
    if (dbl) {
      out = Value(std::strtod(num.c_str(), nullptr));
      return true;
    }
    // An integer too big for int32 reads as int64, as in the shell.
    long long i = std::strtoll(num.c_str(), nullptr, 10);
    // 2147483647 stays int32 and 2147483648 becomes int64.
    if (i >= INT32_MIN && i <= INT32_MAX) {
      out = Value(std::int32_t(i));
    } else {
      out = Value(std::int64_t(i));
    }
    return true;
  }

  std::string_view s_;
  // Index of the next unread byte. Each advance follows a bounds check, so it never passes
  // s_.size(), which substr needs in order not to throw.
  std::size_t pos_ = 0;
};

// The value written in text; a test failure when it does not parse.
inline Value Lit(std::string_view text) {
  LiteralParser p(text);
  Value v;
  // The failure does not stop the test, and the caller gets whatever was read so far, or a default
  // Value.
  if (!p.Parse(v)) ADD_FAILURE() << "bad literal near " << p.pos() << ": " << text;
  return v;
}
inline M LitM(std::string_view text) { return Lit(text).ToMap(); }
// A literal that parses but is not a list gives an empty List without reporting a failure.
inline List LitList(std::string_view text) {
  Value v = Lit(text);
  const List* l = v.AsList();
  return l ? *l : List();
}

// Documents from a list literal.
inline std::vector<DocPtr> Docs(std::string_view listText) {
  std::vector<DocPtr> out;
  const List list = LitList(listText);
  for (const Value& v : list.items()) {
    const M* m = v.AsMap();
    if (!m) {
      ADD_FAILURE() << "not a document in " << listText;
      continue;
    }
    auto d = DocFromM(*m);
    EXPECT_FALSE(d.err) << d.err.Text();
    // The check above does not return, so a document that could not be built is left out here and
    // the others are still used.
    if (d.value) out.push_back(d.value);
  }
  return out;
}

// Quotes a key that ParseKey could not read bare: a.b stays as it is, while a key with a blank and
// the empty key get quotes.
inline std::string ShowKey(std::string_view k) {
  bool bare = !k.empty();
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '.';
    if (!ok) bare = false;
  }
  return bare ? std::string(k) : "\"" + std::string(k) + "\"";
}

// Keeps the kinds apart, so a result of the wrong numeric type shows up as a different string: 1,
// 1L and 1.0.
inline std::string Show(ValueView v) {
  char buf[64];
  switch (v.type) {
    case BType::Missing: return "<missing>";
    case BType::Null: return "null";
    case BType::Bool: return v.Bool() ? "true" : "false";
    case BType::Int32: return std::to_string(v.Int32());
    case BType::Int64: return std::to_string(v.Int64()) + "L";
    case BType::Double: {
      double d = v.Double();
      // Takes the fewest digits that read back as the same double; 17 are enough for any finite
      // one. So 0.1 prints as 0.1, but 100 prints as 1e+02, since one digit already suffices. NaN
      // equals nothing, so it runs through all 17 rounds and still prints as a word.
      for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      std::string s = buf;
      // A plain 2 becomes 2.0 so it cannot be taken for an int32. The e exempts exponent forms,
      // the n exempts inf and nan.
      if (s.find_first_of(".en") == std::string::npos) s += ".0";
      return s;
    }
    case BType::String: {
      std::string out = "\"";
      for (char c : v.Str()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out + "\"";
    }
    case BType::Date: return "Date(" + std::to_string(v.DateMillis()) + ")";
    case BType::ObjectId: return "ObjectId(\"" + v.ToValue().AsObjectId()->Hex() + "\")";
    case BType::Regex:
      return "/" + std::string(v.RegexPattern()) + "/" + std::string(v.RegexOptions());
    case BType::Document:
    case BType::Array: {
      bool doc = v.type == BType::Document;
      std::string out = doc ? "{" : "[";
      BsonIter it(v);
      bool first = true;
      while (it.Next()) {
        if (!first) out += ", ";
        first = false;
        if (doc) out += ShowKey(it.key()) + ": ";
        out += Show(it.value());
      }
      return out + (doc ? "}" : "]");
    }
    // Kinds without a literal form print as a name in angle brackets, which the parser refuses.
    default: return "<" + std::string(TypeName(v.type)) + ">";
  }
}

inline std::string Show(const Doc& d) {
  std::string out = "{";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i) out += ", ";
    out += ShowKey(d.key(i)) + ": " + Show(d.at(i));
  }
  return out + "}";
}

inline std::string Show(const std::vector<DocPtr>& docs) {
  std::string out = "[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) out += ", ";
    out += Show(*docs[i]);
  }
  return out + "]";
}

// Goes through the encoded form so there is a single printer for values; o has to stay alive while
// its view is being printed.
inline std::string Show(const Value& v) {
  auto o = OwnedValue::From(v);
  if (o.err) return "<" + o.err.Text() + ">";
  return Show(o.value.view());
}

// The expected documents of a table row, printed the way results are.
inline std::string Expect(std::string_view listText) {
  // An expected error is compared as written, so it has to carry the full text in the form Agg
  // returns it.
  if (listText.starts_with("error: ")) return std::string(listText);
  return Show(Docs(listText));
}

// The output of a pipeline (a list literal) over documents (a list
// literal), printed, or "error: <text>".
inline std::string Agg(std::string_view docs, std::string_view stages) {
  std::vector<DocPtr> in = Docs(docs);
  auto r = RunPipeline(LitList(stages), DocSource(in));
  if (r.err) return "error: " + r.err.Text();
  return Show(r.value.docs);
}

// A row of a pipeline table: documents, stages, and the documents expected
// in order (or "error: <text>").
struct AggCase {
  const char* docs;
  const char* pipeline;
  const char* want;
};

// Checks every row of a pipeline table.
inline void RunTable(const std::vector<AggCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pipeline ") + c.pipeline);
    EXPECT_EQ(Agg(c.docs, c.pipeline), Expect(c.want));
  }
}

// The _id values of the documents a filter selects, in natural order, or
// "error: <text>".
inline std::string Ids(std::string_view docs, std::string_view filter) {
  std::vector<DocPtr> in = Docs(docs);
  auto m = CompileFilter(LitM(filter));
  if (m.err) return "error: " + m.err.Text();
  std::string out = "[";
  for (const DocPtr& d : in) {
    if (!m.value->Matches(*d)) continue;
    // Tests the output and not a loop index, because documents that do not match are skipped and
    // the first one printed may come late.
    if (out.size() > 1) out += ", ";
    out += Show(d->Id());
  }
  return out + "]";
}

// The bytes of documents, one after another.
inline std::vector<std::uint8_t> BytesOf(const std::vector<DocPtr>& docs) {
  std::vector<std::uint8_t> out;
  for (const DocPtr& d : docs) {
    const std::vector<std::uint8_t> b = d->ToBson();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Checks that {$sort: order} over in gives the stable sort of in by the
// compiled sort's own comparison, naming the first place it does not.
inline void ExpectStableSort(const std::vector<DocPtr>& in, const char* order) {
  SCOPED_TRACE(order);
  auto spec = CompileSort(LitM(order));
  // ASSERT leaves only this helper; the calling test goes on after it.
  ASSERT_FALSE(spec.err);
  std::vector<DocPtr> want = in;
  std::stable_sort(want.begin(), want.end(),
                   [&](const DocPtr& x, const DocPtr& y) { return spec.value->Compare(*x, *y) < 0; });
  auto got = RunPipeline(LitList(std::string("[{$sort: ") + order + "}]"), DocSource(in));
  ASSERT_FALSE(got.err) << got.err.Text();
  ASSERT_EQ(got.value.docs.size(), want.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Compares the pointers, not the contents, so two swapped documents with identical fields
    // still count as wrong. Each mismatch is counted, but only the first is printed, which keeps a
    // badly ordered large input readable.
    if (got.value.docs[i] != want[i] && ++wrong == 1) {
      ADD_FAILURE() << "at " << i << ": " << Show(*got.value.docs[i]) << " for " << Show(*want[i]);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace docstore::engine::testing
