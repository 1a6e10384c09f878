/*
 * Decodes BER from a ByteReader into a tree of packets. ReadPacket starts ReadElement at depth 0,
 * which reads a header and then either calls itself for each child or reads the content and
 * derives a value from it. Every step adds the bytes it consumed to a counter passed by reference,
 * and a constructed element uses its children's counts to know when its declared length is used
 * up. The first error ends the whole read.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "asn1ber/ber.h"
#include "toolkit/fmt.h"

namespace asn1ber {

// One object, built on first use, so that callers can recognise this error with Is instead of
// comparing text.
const toolkit::Error& ErrUnexpectedEOF() {
  static const toolkit::Error e = toolkit::Error::New("unexpected EOF");
  return e;
}

// Gives fewer than n bytes when less is left. At the end it returns 0 with no error, which
// ReadByte and ReadFull turn into the unexpected end.
std::size_t BufferReader::Read(char* buf, std::size_t n, toolkit::Error& err) {
  err = {};
  std::size_t k = std::min(n, rest_.size());
  if (k) std::memcpy(buf, rest_.data(), k);
  rest_.remove_prefix(k);
  return k;
}

namespace {

void DebugLine(const std::string& line) {
  // Relaxed order is enough because the flag just switches output on and protects no other data.
  if (Debug.load(std::memory_order_relaxed)) std::fputs(line.c_str(), stdout);
}

// One byte; a plain end of stream becomes an unexpected end of stream.
toolkit::Error ReadByte(ByteReader& r, std::uint8_t& b) {
  char c = 0;
  toolkit::Error err;
  if (r.Read(&c, 1, err) == 1) {
    b = static_cast<std::uint8_t>(c);
    return {};
  }
  return err ? err : ErrUnexpectedEOF();
}

// Exactly n bytes appended to out, read in bounded chunks so that a large
// declared length costs memory only as the bytes arrive.
toolkit::Error ReadFull(ByteReader& r, std::size_t n, std::string& out) {
  constexpr std::size_t kChunk = 64 * 1024;
  while (n > 0) {
    std::size_t want = std::min(n, kChunk);
    std::size_t at = out.size();
    out.resize(at + want);
    toolkit::Error err;
    std::size_t got = r.Read(out.data() + at, want, err);
    // Cuts the buffer back to what arrived, so a short read simply leads to another round. A read
    // of 0 bytes must leave the loop, or it would never end.
    out.resize(at + got);
    if (got == 0) return err ? err : ErrUnexpectedEOF();
    n -= got;
  }
  return {};
}

toolkit::Error ReadIdentifier(ByteReader& r, Identifier& id, std::int64_t& read) {
  std::uint8_t b = 0;
  if (auto err = ReadByte(r, b)) {
    DebugLine(toolkit::Sprintf("error reading identifier byte: %v\n", err.Text()));
    return err;
  }
  ++read;
  id.ClassType = Class(b & ClassBitmask);
  id.TagType = Type(b & TypeBitmask);
  Tag tag = b & TagBitmask;
  // Five one bits announce that the tag number follows in bytes of seven bits each. For 81 00 the
  // tag becomes 1, then 1 * 128 + 0 = 128.
  if (tag == TagBitmask) {
    tag = 0;
    for (int tagBytes = 0;;) {
      if (auto err = ReadByte(r, b)) {
        DebugLine(toolkit::Sprintf("error reading high-tag-number tag byte %d: %v\n", tagBytes,
                                   err.Text()));
        return err;
      }
      ++tagBytes;
      ++read;
      tag = (tag << 7) | (b & 0x7F);
      // A first group of zero is refused, whether it is a padding byte 80 or a lone 00.
      if (tagBytes == 1 && tag == 0) {
        return toolkit::Error::New("invalid first high-tag-number tag byte");
      }
      // Nine groups make 63 bits. This test comes before the one for the last byte, so a tenth
      // byte fails even if it would end the number.
      if (tagBytes > 9) return toolkit::Error::New("high-tag-number tag overflow");
      if ((b & 0x80) == 0) break;
    }
  }
  id.Tag = tag;
  return {};
}

toolkit::Error ReadLength(ByteReader& r, std::int64_t& length, std::int64_t& read) {
  std::uint8_t b = 0;
  if (auto err = ReadByte(r, b)) {
    DebugLine(toolkit::Sprintf("error reading length byte: %v\n", err.Text()));
    return err;
  }
  ++read;
  if (b == 0xFF) return toolkit::Error::New("invalid length byte 0xff");
  if (b == 0x80) {
    length = LengthIndefinite;
    return {};
  }
  if ((b & 0x80) == 0) {
    length = b & 0x7F;
    return {};
  }
  int lengthBytes = b & 0x7F;
  if (lengthBytes > 8) return toolkit::Error::New("long-form length overflow");
  std::uint64_t v = 0;
  for (int i = 0; i < lengthBytes; ++i) {
    if (auto err = ReadByte(r, b)) {
      DebugLine(toolkit::Sprintf("error reading long-form length byte %d: %v\n", i, err.Text()));
      return err;
    }
    ++read;
    // Big-endian: 82 01 00 gives 1, then 1 * 256 + 0 = 256. Eight bytes with the top bit set turn
    // negative in the cast below and are refused there.
    v = (v << 8) | b;
  }
  length = static_cast<std::int64_t>(v);
  if (length < 0) return toolkit::Error::New(toolkit::Sprintf("invalid length %d", length));
  return {};
}

toolkit::Error ReadHeaderCounted(ByteReader& r, Identifier& id, std::int64_t& length,
                                 std::int64_t& read) {
  if (auto err = ReadIdentifier(r, id, read)) return err;
  if (auto err = ReadLength(r, length, read)) return err;
  if (id.TagType == TypePrimitive && length == LengthIndefinite) {
    return toolkit::Error::New("indefinite length used with primitive type");
  }
  // Checked before any content is read, so an oversized length costs no memory.
  if (length > kMaxContentLength) {
    return toolkit::Error::New(toolkit::Sprintf("length %d exceeds the limit of %d bytes", length,
                                                kMaxContentLength));
  }
  return {};
}

// Looking at ByteValue is enough for the content, since ReadElement fills it for universal
// primitive elements.
bool IsEOC(const Packet& p) {
  return p.ClassType == ClassUniversal && p.TagType == TypePrimitive && p.Tag == TagEOC &&
         p.ByteValue.empty() && p.Children.empty();
}

toolkit::Error ReadElement(ByteReader& r, Packet& p, std::int64_t& read, int depth) {
  if (depth > kMaxDepth) {
    return toolkit::Error::New(toolkit::Sprintf("elements nested deeper than %d levels", kMaxDepth));
  }
  std::int64_t length = 0;
  if (auto err = ReadHeaderCounted(r, p, length, read)) return err;
  p.Children.reserve(2);

  if (p.TagType == TypeConstructed) {
    std::int64_t contentRead = 0;
    for (;;) {
      // Tested before each child, so a length of 0 ends at once without reading one.
      if (length != LengthIndefinite) {
        if (contentRead == length) break;
        if (contentRead > length) {
          return toolkit::Error::New(
              toolkit::Sprintf("expected to read %d bytes, read %d", length, contentRead));
        }
      }
      Packet child;
      std::int64_t n = 0;
      if (auto err = ReadElement(r, child, n, depth + 1)) return err;
      // The count includes the child's header and, for a child of indefinite length, its end
      // marker. A parent with a definite length needs both to add up.
      contentRead += n;
      read += n;
      if (IsEOC(child)) {
        if (length == LengthIndefinite) break;
        return toolkit::Error::New("eoc child not allowed with definite length");
      }
      // The child is complete here, as it must be, because AppendChild copies its encoding into
      // the parent.
      p.AppendChild(std::move(child));
    }
    return {};
  }

  std::string content;
  if (length > 0) {
    if (auto err = ReadFull(r, std::size_t(length), content)) return err;
    read += length;
  }
  // Data is set for every class; ByteValue and Value are filled for the universal class alone,
  // where the tag number tells the type.
  p.Data = content;
  if (p.ClassType != ClassUniversal) return {};
  p.ByteValue = content;
  switch (p.Tag) {
    case TagBoolean: {
      std::int64_t v = 0;
      bool ok = !ParseInt64(content, v);
      p.Value = ok && v != 0;
      break;
    }
    case TagInteger:
    case TagEnumerated: {
      std::int64_t v = 0;
      // Content that does not parse as a 64-bit integer becomes 0 instead of failing the packet.
      if (ParseInt64(content, v)) v = 0;
      p.Value = v;
      break;
    }
    case TagOctetString:
    case TagUTF8String:
    case TagPrintableString:
      p.Value = std::move(content);
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

toolkit::Error ReadHeader(ByteReader& r, Identifier& id, std::int64_t& length) {
  std::int64_t read = 0;
  return ReadHeaderCounted(r, id, length, read);
}

toolkit::Outcome<std::unique_ptr<Packet>> ReadPacket(ByteReader& r) {
  auto p = std::make_unique<Packet>();
  std::int64_t read = 0;
  // On failure the partly built tree is dropped and the caller gets a null packet with the error.
  if (auto err = ReadElement(r, *p, read, 0)) return {nullptr, err};
  return {std::move(p), {}};
}

std::unique_ptr<Packet> DecodePacket(std::string_view data) {
  BufferReader r(data);
  return ReadPacket(r).value;
}

}  // namespace asn1ber
