// A small MIME writer for outgoing mail: one HTML body and any number of
// attached files, composed into RFC 5322 message text with CRLF line ends.
//
// Header texts that are not plain ASCII are written as RFC 2047 encoded
// words (UTF-8, base64); attachment file names use RFC 2231 parameters as
// well. A header value (subject, address, display name, file name) holding
// a carriage return or a line feed is refused, so no caller can add headers
// of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace office {

struct MailAddress {
  std::string address;  // local@domain, plain ASCII
  std::string name;     // display name; empty for none
};

struct MailAttachment {
  std::string fileName;     // the name the receiver sees
  std::string contentType;  // empty: guessed from the file name's extension
  std::string data;         // the file's bytes
};

struct MailMessage {
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  // Writes an empty Cc header when cc is empty (otherwise the header is left
  // out then).
  bool emptyCcHeader = false;
  std::string subject;
  std::string htmlBody;  // UTF-8
  std::vector<MailAttachment> attachments;
};

// Reads the file at path as an attachment named after the file's own name.
toolkit::Outcome<MailAttachment> AttachmentFromFile(const std::string& path);

// The content type the writer uses for a file name ("application/pdf" for
// "a.PDF", "application/octet-stream" for unknown extensions).
std::string ContentTypeFor(std::string_view fileName);

// Checks the header values of msg (line breaks, address syntax) without
// composing anything.
toolkit::Error CheckHeaders(const MailMessage& msg);

// Composes the message text. The Date header is taken from now, the
// Message-ID and the part boundary are made from the OS's secure random
// source. Fails when a header value is refused (see CheckHeaders).
toolkit::Outcome<std::string> ComposeMime(
    const MailMessage& msg,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The pieces, for callers and tests that need them on their own.
// An unstructured header text as it follows "Name: ": kept as it is when it is
// printable ASCII, else as encoded words, folded so that no line exceeds 76
// characters. headerNameLength is the length of "Name: " on the first line.
std::string EncodeHeaderText(std::string_view text, std::size_t headerNameLength);
// One mailbox: "addr", or "name <addr>" with the name quoted or encoded as
// needed.
std::string FormatAddress(const MailAddress& a);
// Base64 with lines of 76 characters, each ended by CRLF.
std::string Base64Lines(std::string_view data);
// Quoted-printable (RFC 2045) with CRLF line ends; lone LF become CRLF.
std::string QuotedPrintable(std::string_view text);
// The RFC 5322 date form of t in the local zone, e.g.
// "Mon, 02 Jan 2006 15:04:05 +0100".
std::string MailDate(std::chrono::system_clock::time_point t);

}  // namespace office
