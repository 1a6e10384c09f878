// The texts M::GetString gives of a map's fields, read in place where a
// field holds a text (nearly all do) rather than copied: for folds that read
// a dozen fields of every row.
#pragma once

#include <forward_list>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace edition {

// Every text handed out stays valid while this object and its map live
// (one made of another value is kept here).
class FieldTexts {
 public:
  explicit FieldTexts(const toolkit::M& m) : m_(m) {}
  std::string_view operator()(std::string_view key) {
    if (const toolkit::Value* v = m_.Find(key)) {
      if (const std::string* s = v->AsString()) return *s;
    }
    made_.push_front(m_.GetString(key));
    return made_.front();
  }

 private:
  const toolkit::M& m_;
  std::forward_list<std::string> made_;
};

}  // namespace edition
