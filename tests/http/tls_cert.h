// Writes a throw-away self-signed certificate and key for TLS tests.
#pragma once

#include <string>

namespace testtls {
bool WriteSelfSigned(const std::string& certPath, const std::string& keyPath);
}
