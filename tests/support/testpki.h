// Test certificates and loopback helpers shared by the whole-system tests.
#pragma once

#include <string>

namespace testsupport {

// Writes, with OpenSSL, a test authority and a server certificate for
// "localhost" and 127.0.0.1 signed by it, plus an unrelated authority with the
// same name (for "untrusted" cases):
//   caFile, otherCaFile, certFile, keyFile (PEM). False on any failure.
// `org` is the organisation written into the names.
bool WriteTestPki(const std::string& org, const std::string& caFile,
                  const std::string& otherCaFile, const std::string& certFile,
                  const std::string& keyFile);

// A loopback TCP port that was free a moment ago.
int FreePort();

// Whether something accepts connections on 127.0.0.1:port.
bool CanConnect(int port);

}  // namespace testsupport
