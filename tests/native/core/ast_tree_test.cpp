/*
 * Checks the parsed template tree: that copying it is deep, that a default Template is empty, that
 * expression kind numbers and builtin keys stay fixed, and that the deepest expression the parser
 * accepts can be copied. Each test parses YAML through parse_template_source and inspects the
 * ParseResult's template_ and diagnostics.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/limits.h"
#include "core/ast/parse.h"

namespace zelkor::core {
namespace {

TEST(SyntaxTree, CopiesShareNothingWithTheSource) {
    // Held through unique_ptr so the source can be freed below while the copy lives on.
    auto source = std::make_unique<ParseResult>(parse_template_source(
        "name: n\n"
        "variables:\n"
        "  v: {fn::join: [',', [{a: [1, {fn::secret: '${x.y[0]}'}]}]]}\n"
        "resources:\n"
        "  r: {type: t, properties: {p: {fn::invoke: {function: a:b, arguments: {k: v}}}}}\n"
        "config: {c: {items: {type: string}}}\n"));
    ASSERT_TRUE(source->diagnostics.empty());
    const Template copy = source->template_;
    EXPECT_EQ(copy, source->template_);
    // Changing and freeing the source leaves the copy as it was.
    Template reference = copy;
    // Clearing the Join's values touches the source tree only; if the copy then still equalled the
    // source, the two would share nodes.
    source->template_.variables[0].value.as<expr::Join>()->values.reset();
    EXPECT_NE(copy, source->template_);
    // Destroying the source would leave any shared node dangling, so comparing the copy afterwards
    // also checks that it owns its nodes.
    source.reset();
    EXPECT_EQ(copy, reference);
    EXPECT_EQ(copy.variables[0].value.kind(), ExprKind::Join);
}

TEST(SyntaxTree, EmptyTemplate) {
    const Template empty;
    EXPECT_FALSE(empty.name || empty.namespace_ || empty.description || empty.requiredversion);
    EXPECT_TRUE(empty.config.empty() && empty.variables.empty() && empty.resources.empty() &&
                empty.outputs.empty() && empty.components.empty() && empty.starlark.empty());
}

TEST(SyntaxTree, KindNumbersAndBuiltinNames) {
    // The enum numbers are pinned, so reordering ExprKind fails here.
    EXPECT_EQ(static_cast<int>(ExprKind::Invoke), 8);
    EXPECT_EQ(static_cast<int>(ExprKind::Substring), 23);
    EXPECT_EQ(static_cast<int>(ExprKind::Starlark), 35);
    EXPECT_EQ(expr_kind_name(ExprKind::ToJSON), "ToJSON");
    EXPECT_EQ(builtin_key(ExprKind::RemoteArchive), "fn::remoteArchive");
    // Object is not a builtin call, so it has no fn:: key and gets the empty text.
    EXPECT_EQ(builtin_key(ExprKind::Object), "");
    EXPECT_TRUE(is_asset_or_archive(ExprKind::StringAsset));
    EXPECT_TRUE(is_asset_or_archive(ExprKind::AssetArchive));
    EXPECT_FALSE(is_asset_or_archive(ExprKind::Starlark));
    EXPECT_EQ(builtin_names().size(), 29u);  // 28 calls and fn::stackReference
}

TEST(SyntaxTree, TheDeepestAcceptedTreeCopiesAndFrees) {
    // Every level is a builtin call around a list: the deepest Expr the YAML layer lets through.
    std::string text = "variables:\n  v: ";
    // Each level adds a mapping and a list, two YAML nesting levels, so halving what remains after
    // three levels for the surrounding document gives the most levels that still parse without a
    // diagnostic.
    const size_t levels = (base::kMaxYamlDepth - 3) / 2;
    for (size_t i = 0; i < levels; ++i) {
        text += "{fn::toJSON: [";
    }
    text += "x";
    for (size_t i = 0; i < levels; ++i) {
        text += "]}";
    }
    const ParseResult result = parse_template_source(text);
    ASSERT_TRUE(result.diagnostics.empty()) << diagnostics_text(result.diagnostics);
    const Template copy = result.template_;
    EXPECT_EQ(copy, result.template_);
}

}  // namespace
}  // namespace zelkor::core
