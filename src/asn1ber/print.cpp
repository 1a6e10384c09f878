/*
 * Renders a packet tree as text, one line per element with its children below it, one space
 * deeper. PrintPacket collects the whole text before sending it to stdout, and printPacket walks
 * the tree depth first, calling PrintBytes after an element's line when a dump is wanted.
 */
#include <cstdio>
#include <iostream>
#include <sstream>

#include "asn1ber/ber.h"
#include "toolkit/fmt.h"

namespace asn1ber {

void PrintPacket(const Packet& p) {
  std::ostringstream out;
  printPacket(out, p, 0, false);
  std::fputs(out.str().c_str(), stdout);
}

void printPacket(std::ostream& out, const Packet& p, int indent, bool printBytes) {
  // A negative indent counts as 0; converted to an unsigned size it would ask for an enormous
  // string.
  std::string indentStr(std::size_t(indent < 0 ? 0 : indent), ' ');
  std::string tagName;
  if (p.ClassType == ClassUniversal) {
    tagName = std::string(UniversalTagName(p.Tag));
  } else {
    char buf[32];
    // At least two digits: tag 3 gives 0x03 and tag 200 gives 0xC8.
    std::snprintf(buf, sizeof buf, "0x%02llX", static_cast<unsigned long long>(p.Tag));
    tagName = buf;
  }
  std::string description = p.Description.empty() ? std::string() : p.Description + ": ";
  out << toolkit::Sprintf("%s%s(%s, %s, %s) Len=%d %q\n", indentStr, description,
                          std::string(ClassName(p.ClassType)), std::string(TypeName(p.TagType)),
                          tagName, static_cast<std::int64_t>(p.Data.size()), p.Value.PlainText());
  if (printBytes) PrintBytes(out, p.Bytes(), indentStr);
  for (const Packet& child : p.Children) printPacket(out, child, indent + 1, printBytes);
}

void PrintBytes(std::ostream& out, std::string_view bytes, std::string_view indent) {
  constexpr std::size_t kPerLine = 30;
  // The extra row holds the remainder: 29 bytes give one row, 30 give a full row and an empty one,
  // and no bytes give one empty row.
  std::size_t lines = bytes.size() / kPerLine + 1;
  char buf[8];
  for (std::size_t line = 0; line < lines; ++line) {
    std::size_t start = line * kPerLine;
    std::size_t end = std::min(start + kPerLine, bytes.size());
    out << indent;
    for (std::size_t i = start; i < end; ++i) {
      std::snprintf(buf, sizeof buf, "%02x ", static_cast<unsigned char>(bytes[i]));
      out << buf;
    }
    out << '\n' << indent;
    for (std::size_t i = start; i < end; ++i) {
      std::snprintf(buf, sizeof buf, "%02d ", int((i + 1) % 100));
      out << buf;
    }
    out << "\n\n";
  }
}

}  // namespace asn1ber
