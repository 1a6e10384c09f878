// Library error texts: "[source.object.operation] message".
#pragma once

#include <string_view>

#include "toolkit/error.h"

namespace errorlib {

toolkit::Error Error(std::string_view packageName, std::string_view objectName,
                     std::string_view operation, std::string_view errorMsg);

}  // namespace errorlib
