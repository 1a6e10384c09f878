/*
 * Builds BER elements as trees, turns them into bytes and gives the printed forms of tags and
 * values. The builders here start from Blank and then set the value and, where they encode it, the
 * content in Data. AppendChild copies a child's finished encoding into its parent, so trees grow
 * from the leaves up, and Packet::Bytes puts the identifier and length in front. ParseInt64 goes
 * the other way, from integer content back to a number.
 */
#include "asn1ber/ber.h"

#include <cstring>

#include "toolkit/fmt.h"

namespace asn1ber {

namespace {

// Indexed by tag number, so the empty entries at 14 and 15 must stay: without them Sequence (16)
// and all later names would shift.
constexpr std::string_view kTagNames[31] = {
    "EOC (End-of-Content)",
    "Boolean",
    "Integer",
    "Bit String",
    "Octet String",
    "NULL",
    "Object Identifier",
    "Object Descriptor",
    "External",
    "Real (float)",
    "Enumerated",
    "Embedded PDV",
    "UTF8 String",
    "Relative-OID",
    "",
    "",
    "Sequence and Sequence of",
    "Set and Set OF",
    "Numeric String",
    "Printable String",
    "T61 String",
    "Videotex String",
    "IA5 String",
    "UTC Time",
    "Generalized Time",
    "Graphic String",
    "Visible String",
    "General String",
    "Universal String",
    "Character String",
    "BMP String",
};

// Bytes needed for the two's-complement form of i.
int Int64Length(std::int64_t i) {
  int n = 1;
  // Stops once the rest fits a signed byte, so the top bit still shows the sign. 127 takes one
  // byte but 128 takes two (00 80), since 80 alone would read as -128.
  while (i > 127) {
    ++n;
    i >>= 8;
  }
  while (i < -128) {
    ++n;
    i >>= 8;
  }
  return n;
}

// Fewest big-endian bytes, at least one.
std::string EncodeUnsignedInteger(std::uint64_t v) {
  int n = 1;
  // Counting starts at the second byte, so 0 still gets one byte, and 300 (01 2C) gets two.
  for (std::uint64_t x = v >> 8; x != 0; x >>= 8) ++n;
  std::string out(std::size_t(n), '\0');
  for (int k = n - 1; k >= 0; --k) {
    out[std::size_t(k)] = char(v & 0xFF);
    v >>= 8;
  }
  return out;
}

}  // namespace

std::string_view ClassName(Class c) {
  switch (c & ClassBitmask) {
    case ClassUniversal: return "Universal";
    case ClassApplication: return "Application";
    case ClassContext: return "Context";
    default: return "Private";
  }
}

std::string_view TypeName(Type t) { return (t & TypeBitmask) ? "Constructed" : "Primitive"; }

// Tag is unsigned, so this one bound keeps the index inside the table.
std::string_view UniversalTagName(Tag t) { return t <= 30 ? kTagNames[t] : std::string_view(); }

// ---- Value ----

bool Value::GetInteger(std::int64_t& out) const {
  return std::visit(
      [&out](const auto& x) -> bool {
        using X = std::decay_t<decltype(x)>;
        // bool counts as an integral type and has to be excluded by name, or true would come back
        // as 1.
        if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>) {
          out = static_cast<std::int64_t>(x);
          return true;
        } else {
          return false;
        }
      },
      v_);
}

// On false, out keeps whatever it held before.
bool Value::GetText(std::string& out) const {
  if (auto* s = AsString()) {
    out = *s;
    return true;
  }
  if (auto* b = AsBytes()) {
    out = b->bytes;
    return true;
  }
  return false;
}

std::string Value::TypeName() const {
  // The numbers are positions in Value::Storage; a change to the order of that variant must be
  // repeated here.
  switch (v_.index()) {
    case 0: return "<nil>";
    case 1: return "bool";
    case 2: return "int8";
    case 3: return "int16";
    case 4: return "int32";
    case 5: return "int64";
    case 6: return "uint8";
    case 7: return "uint16";
    case 8: return "uint32";
    case 9: return "uint64";
    case 10: return "string";
    default: return "[]uint8";
  }
}

std::string Value::Format() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<X, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_integral_v<X>) {
          // Signed and unsigned values are widened separately, so a uint64 above 2^63-1 does not
          // print as negative.
          if constexpr (std::is_signed_v<X>) return std::to_string(std::int64_t(x));
          else return std::to_string(std::uint64_t(x));
        } else if constexpr (std::is_same_v<X, std::string>) {
          return x;
        } else {
          std::string out = "[";
          for (std::size_t i = 0; i < x.bytes.size(); ++i) {
            if (i) out += ' ';
            // Plain char may be signed, and byte FF would then print as -1 and not 255.
            out += std::to_string(static_cast<unsigned char>(x.bytes[i]));
          }
          return out + "]";
        }
      },
      v_);
}

std::string Value::PlainText() const {
  if (IsNone()) return "";
  if (auto* b = AsBytes()) return b->bytes;
  return Format();
}

// ---- building and encoding ----

void Packet::AppendChild(Packet child) {
  // The encoding must be taken first, because the next line moves the child away.
  Data += child.Bytes();
  Children.push_back(std::move(child));
}

// Writes Data alone and does not visit Children, so a child pushed there without AppendChild would
// be missing from the output.
std::string Packet::Bytes() const {
  std::string out = EncodeIdentifier(*this);
  out += EncodeLength(Data.size());
  out += Data;
  return out;
}

namespace {
Packet Blank(Class classType, Type tagType, Tag tag, std::string description) {
  Packet p;
  p.ClassType = classType;
  p.TagType = tagType;
  p.Tag = tag;
  p.Description = std::move(description);
  p.Children.reserve(2);
  return p;
}
}  // namespace

Packet Encode(Class classType, Type tagType, Tag tag, asn1ber::Value value,
              std::string description) {
  Packet p = Blank(classType, tagType, tag, std::move(description));
  if (classType == ClassUniversal && tag == TagOctetString) {
    // A byte string is not a text here, so it stays in Value and leaves Data empty.
    if (auto* s = value.AsString()) p.Data = *s;
  }
  p.Value = std::move(value);
  return p;
}

Packet NewBoolean(Class classType, Type tagType, Tag tag, bool value, std::string description) {
  Packet p = Blank(classType, tagType, tag, std::move(description));
  p.Value = value;
  p.Data.assign(1, value ? '\x01' : '\x00');
  return p;
}

Packet NewString(Class classType, Type tagType, Tag tag, std::string value,
                 std::string description) {
  Packet p = Blank(classType, tagType, tag, std::move(description));
  // Copied before the next line moves the text into Value.
  p.Data = value;
  p.Value = std::move(value);
  return p;
}

std::string EncodeIdentifier(const Identifier& id) {
  std::string out;
  char first = char(id.ClassType | id.TagType);
  if (id.Tag < 31) {
    out += char(first | char(id.Tag));
    return out;
  }
  out += char(first | char(TagBitmask));
  // High-tag form: the number follows in groups of seven bits, highest first, with the top bit set
  // on all but the last. Tag 201 in the context class, primitive, gives 9F 81 49.
  int groups = 1;
  for (Tag t = id.Tag >> 7; t != 0; t >>= 7) ++groups;
  for (int g = groups - 1; g >= 0; --g) {
    char b = char((id.Tag >> (7 * g)) & 0x7F);
    if (g != 0) b = char(b | 0x80);
    out += b;
  }
  return out;
}

std::string EncodeLength(std::uint64_t length) {
  if (length < 128) return std::string(1, char(length));
  std::string n = EncodeUnsignedInteger(length);
  // The first byte is the number of length bytes with the top bit set: 300 gives 82 01 2C. The
  // count is at most 8, so it cannot reach that bit.
  return char(0x80 | n.size()) + n;
}

std::string EncodeInteger(std::int64_t i) {
  int n = Int64Length(i);
  std::string out(std::size_t(n), '\0');
  // Filled from the last byte backwards: -129 needs two bytes and gives FF 7F.
  for (int k = n - 1; k >= 0; --k) {
    out[std::size_t(k)] = char(i & 0xFF);
    i >>= 8;  // arithmetic shift keeps the sign
  }
  return out;
}

toolkit::Error ParseInt64(std::string_view bytes, std::int64_t& out) {
  // Checked before the loop, where a ninth byte would push the first one out of the 64 bits.
  if (bytes.size() > 8) return toolkit::Error::New("integer too large");
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) {
    // Sign-extend from the top bit of the first byte.
    int shift = 64 - 8 * int(bytes.size());
    // FF 7F gives a shift of 48, so bits 16 and up are set and the result is -129. With eight
    // bytes nothing is left to fill, and the guard avoids a shift by 64, which is undefined.
    if (shift > 0) v |= ~std::uint64_t(0) << (64 - shift);
  }
  out = static_cast<std::int64_t>(v);
  return {};
}

}  // namespace asn1ber
