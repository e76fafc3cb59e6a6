// Table-driven rendering checks shared by the engine's test files.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace zelkor::jinja::testing {

// Renders every case with the standard context and compares the output.
inline void expect_renders(const std::vector<RenderCase>& cases) {
    for (const RenderCase& c : cases) {
        RenderResult result = render_text(c.source);
        EXPECT_TRUE(result.ok) << c.source << "\n  error: " << result.error.full_message();
        EXPECT_EQ(result.output, c.expected) << c.source;
    }
}

}  // namespace zelkor::jinja::testing
