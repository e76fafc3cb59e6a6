/*
 * Checks the diagnostic list helpers: appending errors and warnings, rendering the list as text,
 * joining two lists and asking whether any entry is an error. Rendering is run twice and compared
 * with a saved copy, which shows it sorts warnings ahead of errors without reordering the list
 * itself.
 */
#include "core/diag.h"

#include <gtest/gtest.h>

namespace zelkor::core {
namespace {

TEST(Diagnostics, TextFormPutsWarningsFirstAndKeepsTheList) {
    Diagnostics list;
    append_error(list, "A");
    append_warning(list, "B", "why");
    append_error(list, "C", "two\nlines");
    append_warning(list, "D");
    const Diagnostics before = list;

    // Within each kind the append order holds, and a detail follows its message after "; " even
    // when it spans lines.
    const std::string expected = "warning: B; why\nwarning: D\nerror: A\nerror: C; two\nlines\n";
    EXPECT_EQ(diagnostics_text(list), expected);
    EXPECT_EQ(diagnostics_text(list), expected);
    EXPECT_EQ(list, before);
    EXPECT_TRUE(has_errors(list));
}

TEST(Diagnostics, EdgeShapesOfOneLine) {
    EXPECT_EQ(diagnostics_text({}), "");
    std::string line;
    // An empty message still gets the "; " before its detail, while an empty detail drops the
    // separator.
    write_diagnostic(Diagnostic{"", "only detail", true}, line);
    EXPECT_EQ(line, "error: ; only detail");
    line.clear();
    write_diagnostic(Diagnostic{"no detail", "", false}, line);
    EXPECT_EQ(line, "warning: no detail");
}

TEST(Diagnostics, JoiningKeepsBothOrders) {
    Diagnostics first;
    append_warning(first, "1");
    Diagnostics second;
    append_error(second, "2");
    append_warning(second, "3");
    append_diagnostics(first, second);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].message, "1");
    EXPECT_EQ(first[1].message, "2");
    EXPECT_EQ(first[2].message, "3");
    Diagnostics warnings_only;
    append_warning(warnings_only, "w");
    EXPECT_FALSE(has_errors(warnings_only));
}

}  // namespace
}  // namespace zelkor::core
