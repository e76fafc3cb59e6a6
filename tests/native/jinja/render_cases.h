// Table-driven rendering checks shared by the engine's test files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace zelkor::jinja::testing {

// Renders every case with the standard context, under the template name `name` (which chooses
// escaping), and compares the output.
inline void expect_renders(const std::vector<RenderCase>& cases,
                           std::string_view name = "test.yaml") {
    for (const RenderCase& c : cases) {
        RenderResult result = render_text(c.source, kStandardContext, std::string(name));
        EXPECT_TRUE(result.ok) << c.source << "\n  error: " << result.error.full_message();
        EXPECT_EQ(result.output, c.expected) << c.source;
    }
}

}  // namespace zelkor::jinja::testing
