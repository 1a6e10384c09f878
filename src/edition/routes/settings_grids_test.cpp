/*
 * Runs GridSortKey over a table of sort values: a plain column name comes back in lower case, with
 * a leading minus for descending, while an empty, missing or otherwise formed name gives the
 * default column passed in.
 */
#include <gtest/gtest.h>

#include "edition/routes/settings.h"
#include "toolkit/value.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

Value SortBy(const char* field, const char* dir) {
  return Value(List{Value(M{{"field", Value(field)}, {"dir", Value(dir)}})});
}

TEST(GridSortKey, OnlyPlainColumnNamesReachTheDatabase) {
  struct Case {
    Value sort;
    // Decides the direction only when dir is empty: Field_2 gives field_2 with true and -field_2
    // with false.
    bool emptyDirAscending;
    const char* want;
  } cases[] = {
      {SortBy("Title", "asc"), false, "title"},
      {SortBy("Title", "desc"), false, "-title"},
      {SortBy("Field_2", ""), true, "field_2"},
      {SortBy("Field_2", ""), false, "-field_2"},
      {Value(), false, "-receivercountry"},
      {SortBy("", "asc"), false, "receivercountry"},
      // Operators, paths and anything else sort by the grid's own key.
      {SortBy("$where", "asc"), false, "receivercountry"},
      {SortBy("$natural", "desc"), false, "-receivercountry"},
      {SortBy("a.b", "asc"), false, "receivercountry"},
      {SortBy("name\n", "asc"), false, "receivercountry"},
      {SortBy("na me", "asc"), false, "receivercountry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(edition::routes::GridSortKey(c.sort, "receivercountry", c.emptyDirAscending), c.want);
  }
}

}  // namespace
