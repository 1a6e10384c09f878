/*
 * Keeps error texts behind shared pointers, so copies of one Error stay identical for Is.
 */
#include "toolkit/error.h"

#include "toolkit/bytes.h"

namespace toolkit {

Error Error::New(std::string text) {
  Error e;
  e.p_ = std::make_shared<const std::string>(std::move(text));
  return e;
}

const std::string& Error::Text() const {
  static const std::string empty;
  return p_ ? *p_ : empty;
}

const Error& ErrorPathNotFound() {
  // Made once, so Is recognises every copy of it.
  static const Error e = Error::New("Path requested is not available");
  return e;
}

}  // namespace toolkit
