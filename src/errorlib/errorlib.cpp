/*
 * Joins four text parts into one bracketed error text and hands it to toolkit as an error.
 */
#include "errorlib/errorlib.h"

#include <string>

namespace errorlib {

toolkit::Error Error(std::string_view packageName, std::string_view objectName,
                     std::string_view operation, std::string_view errorMsg) {
  std::string text;
  // The 5 counts the added characters: "[", two points and "] ".
  text.reserve(packageName.size() + objectName.size() + operation.size() + errorMsg.size() + 5);
  text += '[';
  text += packageName;
  text += '.';
  text += objectName;
  text += '.';
  text += operation;
  text += "] ";
  text += errorMsg;
  return toolkit::Error::New(std::move(text));
}

}  // namespace errorlib
