// BER codec (ITU-T X.690) for the LDAP client: a tree of packets that request
// builders fill child by child, an encoder that turns a tree into bytes, a
// reader that parses one element from a byte stream, and a debug printer.
//
// The writer always produces definite lengths, minimal length and integer
// forms, and identifiers in the low-tag form up to tag 30 and the high-tag
// form above. The reader accepts definite and indefinite lengths, high-tag
// numbers of up to nine bytes and long-form lengths of up to eight bytes, and
// gives values to Boolean, Integer, Octet String, Enumerated, UTF8 String and
// Printable String only.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "toolkit/error.h"

namespace asn1ber {

// Identifier fields keep their bits where the identifier octet has them.
using Class = std::uint8_t;
using Type = std::uint8_t;
using Tag = std::uint64_t;

inline constexpr Class ClassUniversal = 0x00;
inline constexpr Class ClassApplication = 0x40;
inline constexpr Class ClassContext = 0x80;
inline constexpr Class ClassPrivate = 0xC0;
inline constexpr Class ClassBitmask = 0xC0;

inline constexpr Type TypePrimitive = 0x00;
inline constexpr Type TypeConstructed = 0x20;
inline constexpr Type TypeBitmask = 0x20;

inline constexpr Tag TagEOC = 0x00;
inline constexpr Tag TagBoolean = 0x01;
inline constexpr Tag TagInteger = 0x02;
inline constexpr Tag TagBitString = 0x03;
inline constexpr Tag TagOctetString = 0x04;
inline constexpr Tag TagNULL = 0x05;
inline constexpr Tag TagObjectIdentifier = 0x06;
inline constexpr Tag TagObjectDescriptor = 0x07;
inline constexpr Tag TagExternal = 0x08;
inline constexpr Tag TagRealFloat = 0x09;
inline constexpr Tag TagEnumerated = 0x0a;
inline constexpr Tag TagEmbeddedPDV = 0x0b;
inline constexpr Tag TagUTF8String = 0x0c;
inline constexpr Tag TagRelativeOID = 0x0d;
inline constexpr Tag TagSequence = 0x10;
inline constexpr Tag TagSet = 0x11;
inline constexpr Tag TagNumericString = 0x12;
inline constexpr Tag TagPrintableString = 0x13;
inline constexpr Tag TagT61String = 0x14;
inline constexpr Tag TagVideotexString = 0x15;
inline constexpr Tag TagIA5String = 0x16;
inline constexpr Tag TagUTCTime = 0x17;
inline constexpr Tag TagGeneralizedTime = 0x18;
inline constexpr Tag TagGraphicString = 0x19;
inline constexpr Tag TagVisibleString = 0x1a;
inline constexpr Tag TagGeneralString = 0x1b;
inline constexpr Tag TagUniversalString = 0x1c;
inline constexpr Tag TagCharacterString = 0x1d;
inline constexpr Tag TagBMPString = 0x1e;
inline constexpr Tag TagBitmask = 0x1f;

// Length of an element whose end is marked by an end-of-contents element.
inline constexpr std::int64_t LengthIndefinite = -1;

// The reader refuses elements that declare more content than this, and
// nesting deeper than kMaxDepth, before it allocates for them.
inline constexpr std::int64_t kMaxContentLength = 32 << 20;
inline constexpr int kMaxDepth = 64;

// Printed names of classes, types and universal tags (the debug printer's).
std::string_view ClassName(Class c);
std::string_view TypeName(Type t);
// Empty for universal tags without a name (14, 15, 31 and up).
std::string_view UniversalTagName(Tag t);

// When on, the reader prints its read errors to standard output.
inline std::atomic<bool> Debug{false};

// A byte string value (kept apart from text).
struct ByteString {
  std::string bytes;
  bool operator==(const ByteString&) const = default;
};

// The value a packet holds: none, a boolean, an integer in the width and
// signedness its builder was given, a text or a byte string.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t,
                               std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
                               std::uint64_t, std::string, ByteString>;

  Value() = default;
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T i) : v_(Fixed(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(ByteString b) : v_(std::move(b)) {}

  bool IsNone() const { return v_.index() == 0; }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInt64() const { return std::get_if<std::int64_t>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const ByteString* AsBytes() const { return std::get_if<ByteString>(&v_); }
  // Any signed or unsigned integer, as a signed 64-bit number (unsigned values
  // above 2^63-1 wrap). False for every other kind.
  bool GetInteger(std::int64_t& out) const;
  // Text or byte string content; false for every other kind.
  bool GetText(std::string& out) const;

  // Type name as the diagnostics print it: "int64", "uint8", "string",
  // "[]uint8", "bool", "<nil>".
  std::string TypeName() const;
  // Default form: numbers in decimal, true/false, texts as they are, byte
  // strings as [1 2 3], none as <nil>.
  std::string Format() const;
  // Plain text for the debug printer: as Format, but none is empty and a byte
  // string is its bytes.
  std::string PlainText() const;

  const Storage& storage() const { return v_; }
  bool operator==(const Value&) const = default;

 private:
  template <class T>
  static auto Fixed(T i) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return std::int8_t(i);
      else if constexpr (sizeof(T) == 2) return std::int16_t(i);
      else if constexpr (sizeof(T) == 4) return std::int32_t(i);
      else return std::int64_t(i);
    } else {
      if constexpr (sizeof(T) == 1) return std::uint8_t(i);
      else if constexpr (sizeof(T) == 2) return std::uint16_t(i);
      else if constexpr (sizeof(T) == 4) return std::uint32_t(i);
      else return std::uint64_t(i);
    }
  }
  Storage v_;
};

struct Identifier {
  Class ClassType = ClassUniversal;
  Type TagType = TypePrimitive;
  asn1ber::Tag Tag = 0;
};

// One BER element as a tree. For a constructed packet, Data is the
// concatenation of Bytes() of its children as they were when appended: build
// trees bottom-up, since changing a child afterwards does not change Data.
struct Packet : Identifier {
  asn1ber::Value Value;            // what the builder gave or the reader decoded
  std::string ByteValue;           // raw content of a decoded universal primitive
  std::string Data;                // content octets as they will be written
  std::vector<Packet> Children;
  std::string Description;         // label for the debug printer only

  // Appends the child's encoding to Data and the child to Children.
  void AppendChild(Packet child);
  // Identifier, length of Data, then Data.
  std::string Bytes() const;
};

// Builders: a new packet with the given identifier and description.
// Encode keeps the value; only a universal Octet String given a text writes
// the text's bytes to Data.
Packet Encode(Class classType, Type tagType, Tag tag, asn1ber::Value value,
              std::string description);
Packet NewBoolean(Class classType, Type tagType, Tag tag, bool value, std::string description);
Packet NewString(Class classType, Type tagType, Tag tag, std::string value,
                 std::string description);
// Data is the minimal two's-complement form of the value as a signed 64-bit
// number; Value keeps the integer's own width and signedness. Only integer
// types are accepted (checked at compile time).
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Packet NewInteger(Class classType, Type tagType, Tag tag, T value, std::string description);

// Wire pieces, exposed for tests and the message framing of the client.
std::string EncodeIdentifier(const Identifier& id);
std::string EncodeLength(std::uint64_t length);
std::string EncodeInteger(std::int64_t i);
// Reads big-endian two's-complement content of at most 8 bytes ("integer too
// large" otherwise); empty content is 0.
toolkit::Error ParseInt64(std::string_view bytes, std::int64_t& out);

// A byte stream.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads between 1 and n bytes into buf and returns how many. Returns 0 with
  // no error at the end of the stream, 0 with an error on failure.
  virtual std::size_t Read(char* buf, std::size_t n, toolkit::Error& err) = 0;
};

// A stream over bytes held in memory (not owned).
class BufferReader : public ByteReader {
 public:
  explicit BufferReader(std::string_view data) : rest_(data) {}
  std::size_t Read(char* buf, std::size_t n, toolkit::Error& err) override;
  std::string_view Remaining() const { return rest_; }

 private:
  std::string_view rest_;
};

// The error for a stream that ends before or inside an element.
const toolkit::Error& ErrUnexpectedEOF();

// Reads one identifier and length (LengthIndefinite for the indefinite form).
toolkit::Error ReadHeader(ByteReader& r, Identifier& id, std::int64_t& length);
// Reads exactly one element. On error the packet is null.
toolkit::Outcome<std::unique_ptr<Packet>> ReadPacket(ByteReader& r);
// The first element of the bytes, or null when reading failed (error dropped).
std::unique_ptr<Packet> DecodePacket(std::string_view data);

// Prints the tree to standard output, without byte dumps.
void PrintPacket(const Packet& p);
// The recursive printer behind PrintPacket.
void printPacket(std::ostream& out, const Packet& p, int indent, bool printBytes);
// Hex dump: lines of 30 bytes, each followed by a line of positions.
void PrintBytes(std::ostream& out, std::string_view bytes, std::string_view indent);

// ---- template implementation ----

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Packet NewInteger(Class classType, Type tagType, Tag tag, T value, std::string description) {
  Packet p;
  p.ClassType = classType;
  p.TagType = tagType;
  p.Tag = tag;
  p.Value = asn1ber::Value(value);
  p.Description = std::move(description);
  p.Data = EncodeInteger(static_cast<std::int64_t>(value));
  return p;
}

}  // namespace asn1ber
