/*
 * Pins the BER encoder, decoder and printer to literal byte strings written as spaced hex. Hex and
 * Bin convert between that notation and raw bytes, and Read runs a hex string through a
 * BufferReader into ReadPacket. The encoding tests build packets and compare their bytes, often
 * decoding them again to show that nothing is lost. The reading tests go the other way and also
 * check the exact error text, so rewording an error in the decoder means changing the table here.
 * The last test fixes the layout of the printed tree and of the byte dump.
 */
#include "asn1ber/ber.h"

#include <gtest/gtest.h>

#include <sstream>

namespace asn1ber {
namespace {

// The cast to unsigned char comes before the shift because a plain char may be signed: 0xC8 would
// then be negative and index outside the digit table. With the cast it gives d[12] and d[8], "C8".
std::string Hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out += ' ';
    out += d[static_cast<unsigned char>(b[i]) >> 4];
    out += d[static_cast<unsigned char>(b[i]) & 0xF];
  }
  return out;
}

// Spaces are dropped first, so digits pair up however they are grouped. A lone digit at the end is
// ignored, as the loop needs two: "30 0" becomes the single byte 0x30. Text that does not start a
// pair with a hex digit makes std::stoi throw.
std::string Bin(std::string_view hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// Hands back the packet together with the error, so a test can examine either; DecodePacket would
// give the packet alone.
toolkit::Outcome<std::unique_ptr<Packet>> Read(std::string_view hex) {
  std::string bytes = Bin(hex);
  BufferReader r(bytes);
  return ReadPacket(r);
}

TEST(BerEncode, IdentifiersLowAndHighTagForm) {
  // A tag below 31 fits in the low five bits of the first byte. From 31 on those bits are all ones
  // and the number follows in groups of seven bits, with the top bit set on every group but the
  // last. So 128 is 1 * 128 + 0, written 81 00, and 0x3FFF is two full groups, FF 7F.
  struct Case {
    Identifier id;
    std::string hex;
  } cases[] = {
      {{ClassContext, TypePrimitive, 30}, "9E"},
      {{ClassUniversal, TypePrimitive, 31}, "1F 1F"},
      {{ClassApplication, TypeConstructed, 31}, "7F 1F"},
      {{ClassContext, TypePrimitive, 128}, "9F 81 00"},
      {{ClassPrivate, TypeConstructed, 0x3FFF}, "FF FF 7F"},
      {{ClassUniversal, TypeConstructed, TagSequence}, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Hex(EncodeIdentifier(c.id)), c.hex);
    // Reading the element back gives the same identifier.
    Packet p;
    // Assigns just the Identifier part of the packet and leaves its content empty, so the encoding
    // is the identifier followed by a zero length.
    static_cast<Identifier&>(p) = c.id;
    auto back = DecodePacket(p.Bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ClassType, c.id.ClassType);
    EXPECT_EQ(back->TagType, c.id.TagType);
    EXPECT_EQ(back->Tag, c.id.Tag);
  }
}

TEST(BerEncode, LengthsAndIntegersAreMinimal) {
  // Up to 127 the length is its own single byte. From 128 on, the first byte is 0x80 plus the
  // number of length bytes that follow, so 256 needs two of them: 82 01 00.
  struct L {
    std::uint64_t n;
    std::string hex;
  } lengths[] = {{0, "00"}, {127, "7F"}, {128, "81 80"}, {255, "81 FF"},
                 {256, "82 01 00"}, {0x1000000, "84 01 00 00 00"}};
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Hex(EncodeLength(c.n)), c.hex);
  }
  // Content is two's complement in the fewest bytes that keep the sign. 128 needs a leading 00
  // because 80 alone reads as -128, and -129 needs two bytes because 7F alone reads as 127.
  struct I {
    std::int64_t v;
    std::string hex;
  } ints[] = {{0, "00"},        {127, "7F"},       {128, "00 80"},       {-128, "80"},
              {-129, "FF 7F"},  {256, "01 00"},    {-1, "FF"},
              {INT64_MAX, "7F FF FF FF FF FF FF FF"}, {INT64_MIN, "80 00 00 00 00 00 00 00"}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(Hex(EncodeInteger(c.v)), c.hex);
    std::int64_t back = 0;
    // ParseInt64 returns an error, which tests false on success, hence ASSERT_FALSE for a good
    // parse.
    ASSERT_FALSE(ParseInt64(EncodeInteger(c.v), back));
    EXPECT_EQ(back, c.v);
  }
}

TEST(BerEncode, BuildersSetDataAndKeepValueKind) {
  EXPECT_EQ(Hex(NewBoolean(ClassUniversal, TypePrimitive, TagBoolean, true, "").Bytes()),
            "01 01 01");
  EXPECT_EQ(Hex(NewBoolean(ClassUniversal, TypePrimitive, TagBoolean, false, "").Bytes()),
            "01 01 00");

  // Value keeps the C++ type it was given while Data holds the encoded content. 200 is C8, whose
  // top bit would mean a negative number, so a 00 goes in front.
  Packet u8 = NewInteger(ClassUniversal, TypePrimitive, TagInteger, std::uint8_t(200), "");
  EXPECT_EQ(u8.Value.TypeName(), "uint8");
  EXPECT_EQ(Hex(u8.Data), "00 C8");
  // An unsigned value above 2^63-1 encodes as the negative number it wraps to.
  Packet big = NewInteger(ClassUniversal, TypePrimitive, TagInteger, UINT64_MAX, "");
  EXPECT_EQ(big.Value.TypeName(), "uint64");
  EXPECT_EQ(Hex(big.Data), "FF");
  Packet i64 = NewInteger(ClassUniversal, TypePrimitive, TagInteger, std::int64_t(5), "Message ID");
  ASSERT_TRUE(i64.Value.AsInt64());
  EXPECT_EQ(i64.Description, "Message ID");

  EXPECT_EQ(NewString(ClassContext, TypePrimitive, 0, "pw", "").Data, "pw");
  // Encode writes Data only for a universal Octet String given a text.
  EXPECT_EQ(Encode(ClassUniversal, TypePrimitive, TagOctetString, "abc", "").Data, "abc");
  // Two near misses: the same tag number under another class, and another string tag of the
  // universal class. Neither fills Data.
  EXPECT_EQ(Encode(ClassContext, TypePrimitive, TagOctetString, "abc", "").Data, "");
  EXPECT_EQ(Encode(ClassUniversal, TypePrimitive, TagUTF8String, "abc", "").Data, "");
  // Value and Data are independent here: the text can still be read from Value although no content
  // was written.
  Packet keep = Encode(ClassContext, TypePrimitive, 0, "abc", "");
  ASSERT_TRUE(keep.Value.AsString());
  EXPECT_EQ(*keep.Value.AsString(), "abc");
}

TEST(BerEncode, AppendChildCopiesTheChildEncodingAtThatMoment) {
  Packet seq = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  Packet i = NewInteger(ClassUniversal, TypePrimitive, TagInteger, 5, "");
  // A child has to be complete before it is appended, since the parent takes over its bytes at
  // this point. The length 07 is 3 bytes for the integer plus 4 for the string.
  seq.AppendChild(i);
  seq.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "ab", ""));
  EXPECT_EQ(Hex(seq.Bytes()), "30 07 02 01 05 04 02 61 62");
  seq.Children[0].Data = "\x06";  // a later change is not seen in the parent
  EXPECT_EQ(Hex(seq.Bytes()), "30 07 02 01 05 04 02 61 62");
  // A content of 200 bytes needs the long length form.
  Packet big = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  big.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, std::string(200, 'x'), ""));
  // CB is 203: the 200 content bytes plus the child's own three header bytes, 04 81 C8.
  EXPECT_EQ(Hex(big.Bytes().substr(0, 6)), "30 81 CB 04 81 C8");
}

TEST(BerRead, DecodesValuesByUniversalTag) {
  auto b = Read("01 01 FF");
  ASSERT_TRUE(b.value);
  ASSERT_TRUE(b.value->Value.AsBool());
  EXPECT_TRUE(*b.value->Value.AsBool());

  auto i = Read("02 02 FF 7F");
  ASSERT_TRUE(i.value);
  ASSERT_TRUE(i.value->Value.AsInt64());
  EXPECT_EQ(*i.value->Value.AsInt64(), -129);
  EXPECT_EQ(Hex(i.value->ByteValue), "FF 7F");

  // The content byte 0x31 is read as the number 49, not as the character "1".
  auto e = Read("0A 01 31");
  ASSERT_TRUE(e.value && e.value->Value.AsInt64());
  EXPECT_EQ(*e.value->Value.AsInt64(), 49);

  // The tags are Octet String, UTF8 String and Printable String, which share one decoding branch.
  for (std::string hex : {"04 03 61 62 63", "0C 03 61 62 63", "13 03 61 62 63"}) {
    SCOPED_TRACE(hex);
    auto s = Read(hex);
    ASSERT_TRUE(s.value && s.value->Value.AsString());
    EXPECT_EQ(*s.value->Value.AsString(), "abc");
  }
  // Other universal tags keep the bytes but no value.
  auto oid = Read("06 03 2A 03 04");
  ASSERT_TRUE(oid.value);
  EXPECT_TRUE(oid.value->Value.IsNone());
  EXPECT_EQ(oid.value->ByteValue.size(), 3u);

  // Content under another class goes to Data only.
  auto ctx = Read("80 03 61 62 63");
  ASSERT_TRUE(ctx.value);
  EXPECT_EQ(ctx.value->Data, "abc");
  EXPECT_TRUE(ctx.value->Value.IsNone());
  EXPECT_TRUE(ctx.value->ByteValue.empty());

  // Nine content bytes are too many for an integer: value 0, no error.
  auto nine = Read("02 09 01 00 00 00 00 00 00 00 00");
  ASSERT_TRUE(nine.value) << nine.err.Text();
  EXPECT_EQ(*nine.value->Value.AsInt64(), 0);
  // A boolean goes through the same integer parse, so content that is too long reads as false even
  // though one of its bytes is not zero.
  auto nineBool = Read("01 09 01 00 00 00 00 00 00 00 00");
  ASSERT_TRUE(nineBool.value);
  EXPECT_FALSE(*nineBool.value->Value.AsBool());
}

TEST(BerRead, ConstructedDefiniteIndefiniteAndHighTag) {
  auto empty = Read("30 00");
  ASSERT_TRUE(empty.value);
  EXPECT_EQ(empty.value->TagType, TypeConstructed);
  EXPECT_TRUE(empty.value->Children.empty());

  // Length byte 80 leaves the end open until the pair 00 00. That marker closes the element
  // without becoming a child, and encoding again writes a definite length of 3.
  auto indef = Read("30 80 02 01 05 00 00");
  ASSERT_TRUE(indef.value) << indef.err.Text();
  ASSERT_EQ(indef.value->Children.size(), 1u);
  EXPECT_EQ(*indef.value->Children[0].Value.AsInt64(), 5);
  EXPECT_EQ(Hex(indef.value->Bytes()), "30 03 02 01 05");

  // The first 00 00 closes the inner set, and the integer after it therefore belongs to the outer
  // sequence. Encoded again, the set takes 5 bytes and the integer 3, which makes the outer length
  // 08.
  auto nested = Read("30 80 31 80 04 01 61 00 00 02 01 07 00 00");
  ASSERT_TRUE(nested.value) << nested.err.Text();
  ASSERT_EQ(nested.value->Children.size(), 2u);
  EXPECT_EQ(nested.value->Children[0].Children.size(), 1u);
  EXPECT_EQ(Hex(nested.value->Bytes()), "30 08 31 03 04 01 61 02 01 07");

  auto high = Read("9F 81 00 01 41");
  ASSERT_TRUE(high.value);
  EXPECT_EQ(high.value->Tag, 128u);
  EXPECT_EQ(high.value->ClassType, ClassContext);
  // A high-tag form that spells a number below 31 is accepted.
  auto lowInHigh = Read("1F 02 01 05");
  ASSERT_TRUE(lowInHigh.value);
  // The spelling is not remembered: tag 2 is written back in its one-byte form.
  EXPECT_EQ(lowInHigh.value->Tag, TagInteger);
  EXPECT_EQ(Hex(lowInHigh.value->Bytes()), "02 01 05");

  // Only the first element is read.
  BufferReader r(Bin("02 01 01 02 01 02"));
  auto first = ReadPacket(r);
  ASSERT_TRUE(first.value);
  EXPECT_EQ(r.Remaining().size(), 3u);
}

TEST(BerRead, MalformedInputFailsWithItsError) {
  // In the first row the child takes 4 bytes, two of header and two of content, against a declared
  // 3; the overrun shows once the child has been read. Of the two tag overflow rows, one ends its
  // number on the tenth tag byte and the other continues past it, and both fail there. The length
  // starting with 80 sets the sign bit of a 64-bit number, which is why the message shows a
  // negative value.
  struct Case {
    std::string hex;
    std::string err;
  } cases[] = {
      {"30 03 02 02 00 01", "expected to read 3 bytes, read 4"},
      {"30 04 00 00 02 00", "eoc child not allowed with definite length"},
      {"04 80", "indefinite length used with primitive type"},
      {"04 FF", "invalid length byte 0xff"},
      {"04 89", "long-form length overflow"},
      {"1F 80 01 00", "invalid first high-tag-number tag byte"},
      {"1F 81 81 81 81 81 81 81 81 81 01 00", "high-tag-number tag overflow"},
      {"1F 81 81 81 81 81 81 81 81 81 81 01 00", "high-tag-number tag overflow"},
      {"04 88 80 00 00 00 00 00 00 00", "invalid length -9223372036854775808"},
      {"", "unexpected EOF"},
      {"30", "unexpected EOF"},
      {"04 05 61 62", "unexpected EOF"},
      {"30 80 02 01 05", "unexpected EOF"},
      {"1F 81", "unexpected EOF"},
      {"04 82 01", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto res = Read(c.hex);
    EXPECT_FALSE(res.value);
    EXPECT_EQ(res.err.Text(), c.err);
  }
  // The unexpected end is one error value, comparable by identity.
  EXPECT_TRUE(Read("30").err.Is(ErrUnexpectedEOF()));
  // DecodePacket drops the error text, so a null pointer is the whole report of a failure.
  EXPECT_EQ(DecodePacket(Bin("04 FF")), nullptr);
}

TEST(BerRead, HugeLengthsAndDeepNestingFailWithoutCrashing) {
  // A declared length far beyond the input is refused before any allocation.
  auto huge = Read("04 88 7F FF FF FF FF FF FF FF 61");
  EXPECT_FALSE(huge.value);
  EXPECT_NE(huge.err.Text().find("exceeds the limit"), std::string::npos) << huge.err.Text();
  // Just under the limit but with the content missing: an unexpected end.
  auto missing = Read("04 84 01 00 00 00 61 62");
  // The header declares 16,777,216 bytes and two are there. The reader takes content in chunks, so
  // it meets the end long before it would hold that much memory.
  EXPECT_FALSE(missing.value);
  EXPECT_TRUE(missing.err.Is(ErrUnexpectedEOF()));

  std::string deepIndef;
  // Each pair opens another sequence of indefinite length, so no length check can stop the
  // descent; the depth limit has to.
  for (int i = 0; i < 100000; ++i) deepIndef += "\x30\x80";
  BufferReader r1(deepIndef);
  auto d1 = ReadPacket(r1);
  EXPECT_FALSE(d1.value);
  EXPECT_NE(d1.err.Text().find("nested deeper"), std::string::npos) << d1.err.Text();

  // Nesting within the limit reads fine.
  std::string ok("\x05\x00", 2);
  // Builds from the inside out, as every header needs the size of what it wraps. The innermost
  // element ends up at depth kMaxDepth exactly, the deepest level still accepted.
  for (int i = 0; i < kMaxDepth; ++i) ok = "\x30" + EncodeLength(ok.size()) + ok;
  auto d2 = DecodePacket(ok);
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->Bytes(), ok);
}

TEST(BerRead, EveryTruncationOfAMessageFailsCleanly) {
  Packet msg = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  msg.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, 300, ""));
  Packet op = Encode(ClassApplication, TypeConstructed, 4, {}, "");
  op.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, "cn=x", ""));
  Packet attrs = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "");
  attrs.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, std::string(300, 'v'), ""));
  // Appending runs from the innermost packet outwards: attrs must be filled before it goes into
  // op, and op before it goes into msg, or the later bytes would be missing.
  op.AppendChild(attrs);
  msg.AppendChild(op);
  // Tag 200 takes the high-tag form, 9F 81 48, so some of the cuts below fall inside an
  // identifier.
  msg.AppendChild(Encode(ClassContext, TypePrimitive, 200, {}, ""));
  std::string bytes = msg.Bytes();
  auto full = DecodePacket(bytes);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Bytes(), bytes);
  // Covers every proper prefix, starting with the empty one. Each must report the unexpected end
  // and no other error, wherever the cut falls.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    BufferReader r(std::string_view(bytes).substr(0, n));
    auto res = ReadPacket(r);
    ASSERT_FALSE(res.value) << n;
    ASSERT_TRUE(res.err.Is(ErrUnexpectedEOF())) << n << ": " << res.err.Text();
  }
}

TEST(BerRead, StreamErrorsArePassedOn) {
  // Returns no bytes but an error of its own. The decoder must hand that error on and use the
  // unexpected end only when the stream gives none.
  struct Failing : ByteReader {
    std::size_t Read(char*, std::size_t, toolkit::Error& err) override {
      err = toolkit::Error::New("connection reset");
      return 0;
    }
  } failing;
  auto res = ReadPacket(failing);
  EXPECT_FALSE(res.value);
  EXPECT_EQ(res.err.Text(), "connection reset");
}

TEST(BerPrint, LinesAndHexDump) {
  // Len=8 is the size of the children's encodings, 3 for the integer and 5 for the string. A
  // packet without a description loses the colon too, and one without a value prints an empty
  // quoted text.
  Packet seq = Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "LDAP Request");
  seq.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, std::int64_t(1), "Message ID"));
  seq.AppendChild(NewString(ClassContext, TypePrimitive, 3, "a\"b", ""));
  std::ostringstream out;
  printPacket(out, seq, 0, false);
  EXPECT_EQ(out.str(),
            "LDAP Request: (Universal, Constructed, Sequence and Sequence of) Len=8 \"\"\n"
            " Message ID: (Universal, Primitive, Integer) Len=1 \"1\"\n"
            " (Context, Primitive, 0x03) Len=3 \"a\\\"b\"\n");

  std::ostringstream dump30;
  PrintBytes(dump30, std::string(30, '\x01'), "");
  std::string line1, pos1, blank1, line2, pos2;
  std::istringstream in(dump30.str());
  std::getline(in, line1);
  std::getline(in, pos1);
  std::getline(in, blank1);
  std::getline(in, line2);
  std::getline(in, pos2);
  // Every byte takes three characters, two digits and a space, so 30 bytes fill 90. The 29th
  // position therefore starts at offset 84.
  EXPECT_EQ(line1.size(), 90u);
  EXPECT_EQ(pos1.substr(0, 9), "01 02 03 ");
  EXPECT_EQ(pos1.substr(84), "29 30 ");
  EXPECT_TRUE(blank1.empty());
  EXPECT_TRUE(line2.empty());  // a multiple of 30 ends with an empty pair
  EXPECT_TRUE(pos2.empty());

  std::ostringstream dump100;
  PrintBytes(dump100, std::string(100, '\x02'), " ");
  std::string s = dump100.str();
  // Positions run modulo 100: the 100th byte is 00.
  EXPECT_NE(s.find("98 99 00 \n"), std::string::npos);
}

}  // namespace
}  // namespace asn1ber
