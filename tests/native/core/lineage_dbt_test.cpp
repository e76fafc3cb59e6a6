#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ast/parse.h"
#include "core/limits.h"
#include "core/lineage/dbt.h"
#include "core/lineage/dbt_text.h"

namespace zelkor::core {
namespace {

// A project "proj" (My-Proj.marts, source raw -> landing [clicks]), a macro "add(a, b)", a
// macro "audit()" that yields part of a name, a self-calling macro "loop", and three models: orders
// (table orders_tbl), customers (modelRefs and macros declared) and lonely (its own table name, no
// refs).
constexpr std::string_view kBody = R"yaml(
resources:
  proj:
    type: vexa:dbt:Project
    properties:
      gcpProject: My-Proj
      dataset: marts
      sources:
        raw:
          dataset: landing
          tables: [clicks]
        nodataset:
          tables: [x]
  add:
    type: vexa:dbt:Macro
    properties:
      sql: " a + b + a_col + 'a' + (a) {# b is 'b' #}"
      args: [a, b]
  audit:
    type: vexa:dbt:Macro
    properties:
      sql: "{#- the audit project -#} acme-logs"
  loop:
    type: vexa:dbt:Macro
    properties:
      sql: "{{ loop() }}"
  refmacro:
    type: vexa:dbt:Macro
    properties:
      sql: "{{ ref('orders_tbl') }}"
  orders:
    type: vexa:dbt:Model
    properties:
      name: orders_tbl
      sql: select 1
  customers:
    type: vexa:dbt/model:Model
    properties:
      modelRefs:
        orders: ${orders}
        ghost: ${nothing}
        skipped: plain
      macros:
        add: ${add}
        audit: ${audit}
        loop: ${loop}
        refmacro: ${refmacro}
      sql: select 1
)yaml";

struct Fixture {
    ParseResult parsed;
    DbtCollection collection;
    LineageWarnings diagnostics;
    size_t bytes_left = kMaxDbtRenderedBytesTotal;
    base::CallAllowance allowance;

    explicit Fixture(std::string_view yaml) : parsed(parse_template_source(yaml)) {
        const VariableTable table = make_variable_table(parsed.template_.variables);
        LiteralMemo memo;
        collection = collect_dbt_resources(parsed.template_.resources, StaticScope{table, memo},
                                           diagnostics);
    }

    std::string render(std::string_view model, std::string_view sql) {
        diagnostics.clear();
        return render_dbt_sql(collection, collection.models.at(std::string(model)), sql, "m.sql",
                              diagnostics, bytes_left, allowance);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : diagnostics) {
            EXPECT_FALSE(d.is_error);
            out.push_back(d.message + " | " + d.detail);
        }
        return out;
    }
};

using Messages = std::vector<std::string>;

TEST(DbtCollect, ReadsProjectsMacrosAndModels) {
    Fixture f(kBody);
    ASSERT_TRUE(f.parsed.diagnostics.empty()) << f.parsed.diagnostics[0].message;
    EXPECT_TRUE(f.diagnostics.empty());

    const DbtProject& project = f.collection.projects.at("proj");
    EXPECT_EQ(project.project, "My-Proj");
    EXPECT_EQ(project.dataset, "marts");
    ASSERT_EQ(project.sources.size(), 1u);  // a source without a dataset is not recorded
    EXPECT_EQ(project.sources.at("raw").tables, (std::set<std::string, std::less<>>{"clicks"}));

    EXPECT_EQ(f.collection.macros.at("add").args, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(f.collection.macros.at("loop").args.empty());

    // The only project of the body is the context of models without one.
    const DbtModel& orders = f.collection.models.at("orders");
    EXPECT_EQ(orders.project, "proj");
    EXPECT_EQ(orders.table, (BigQueryTableRef{"my-proj", "marts", "orders_tbl"}));
    const DbtModel& customers = f.collection.models.at("customers");
    EXPECT_EQ(customers.table, (BigQueryTableRef{"my-proj", "marts", "customers"}));
    EXPECT_EQ(customers.model_refs, (DbtReferenceMap{{"ghost", "nothing"}, {"orders", "orders"}}));
    EXPECT_EQ(customers.macros.size(), 4u);
}

TEST(DbtCollect, ModelContextForms) {
    Fixture f(R"yaml(
resources:
  p1: {type: vexa:dbt:Project, properties: {project: a, dataset: d1}}
  p2: {type: vexa:dbt:Project, properties: {project: b}}
  bynone: {type: vexa:dbt:Model}
  byref: {type: vexa:dbt:Model, properties: {context: "${p1}"}}
  byincomplete: {type: vexa:dbt:Model, properties: {context: "${p2}"}}
  byunknown: {type: vexa:dbt:Model, properties: {context: "${nope}"}}
  byinline:
    type: vexa:dbt:Model
    properties:
      context: {project: x, gcpProject: Y, dataset: z}
      name: T$1
  badtable: {type: vexa:dbt:Model, properties: {context: {project: x, dataset: "a/b"}}}
)yaml");
    const auto& models = f.collection.models;
    EXPECT_FALSE(models.at("bynone").table);
    EXPECT_FALSE(models.at("bynone").project);
    EXPECT_EQ(models.at("byref").table, (BigQueryTableRef{"a", "d1", "byref"}));
    EXPECT_EQ(models.at("byref").project, "p1");
    EXPECT_FALSE(models.at("byincomplete").table);
    EXPECT_EQ(models.at("byincomplete").project, "p2");
    EXPECT_FALSE(models.at("byunknown").project);
    // gcpProject wins over project in an inline context; the table is cut at "$".
    EXPECT_EQ(models.at("byinline").table, (BigQueryTableRef{"y", "z", "T"}));
    EXPECT_FALSE(models.at("byinline").project);
    // An identity that does not validate gives no table and no warning.
    EXPECT_FALSE(models.at("badtable").table);
    const std::string detail = "its lineage is limited to structural modelRefs edges";
    EXPECT_EQ(
        f.messages(),
        (Messages{"dbt model 'bynone' has no resolvable project/dataset context | " + detail,
                  "dbt model 'byincomplete' has no resolvable project/dataset context | " + detail,
                  "dbt model 'byunknown' has no resolvable project/dataset context | " + detail}));
}

TEST(DbtRender, SubstitutesRefsThisAndConfig) {
    Fixture f(kBody);
    const std::string unresolved_detail =
        "no matching modelRefs entry or sibling model; edge omitted";
    struct Case {
        std::string_view sql;
        std::string_view expected;
        Messages messages;
    };
    const Case cases[] = {
        {"select * from {{ ref('orders') }}", "select * from `my-proj.marts.orders_tbl`", {}},
        // Without a modelRefs entry a sibling model of the same project with that table name.
        {"select * from {{ ref(\"orders_tbl\") }}", "select * from `my-proj.marts.orders_tbl`", {}},
        // With two arguments the first names the package and the second the model; keyword
        // arguments pick a version of it.
        {"{{ ref('shop', 'orders') }} {{ ref(\"shop\", \"orders_tbl\", v=2) }}",
         "`my-proj.marts.orders_tbl` `my-proj.marts.orders_tbl`",
         {}},
        {"{{ ref('orders', version=2) }}", "`my-proj.marts.orders_tbl`", {}},
        {"{{ ref('orders_tbl', 'v2') }}",
         "`__unresolved__.__unresolved__.v2`",
         {"m.sql: unresolved dbt ref('v2') | " + unresolved_detail}},
        {"{{ ref('shop', orders) }}",
         "`__unresolved__.__unresolved__.unknown`",
         {"m.sql: unresolved dbt ref('unknown') | " + unresolved_detail}},
        // An entry that names no model falls back to the siblings, which do not match either.
        {"{{ ref('ghost') }}",
         "`__unresolved__.__unresolved__.ghost`",
         {"m.sql: unresolved dbt ref('ghost') | " + unresolved_detail}},
        {"{{ ref(orders) }}",
         "`__unresolved__.__unresolved__.unknown`",
         {"m.sql: unresolved dbt ref('unknown') | " + unresolved_detail}},
        {"{{ ref('a-b.é') }}",
         "`__unresolved__.__unresolved__.a_b__`",
         {"m.sql: unresolved dbt ref('a-b.é') | " + unresolved_detail}},
        {"{{ this }}", "`my-proj.marts.customers`", {}},
        {"a {{ config(materialized='table') }}b", "a b", {}},
        {"{% if x %}\nselect 1\n  {% endif %}\n", "select 1\n", {}},
        {"{{ {'k': '}}'} }}",
         "NULL",
         {"m.sql: unrecognized jinja expression replaced with NULL | {'k': '}}'}"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.render("customers", c.sql), c.expected) << c.sql;
        EXPECT_EQ(f.messages(), c.messages) << c.sql;
    }
}

TEST(DbtRender, UnsupportedExpressionsBecomeNull) {
    Fixture f(kBody);
    struct Case {
        std::string_view sql;
        Messages messages;
    };
    const Case cases[] = {
        {"{{ var('x') }}",
         {"m.sql: unknown jinja call 'var' replaced with NULL | declare it under the model's "
          "`macros:` map to expand it"}},
        {"{{ target.schema }}",
         {"m.sql: non-call jinja expression 'target' replaced with NULL | static lineage cannot "
          "resolve runtime variables"}},
        {"{{ 'a' }}", {"m.sql: unrecognized jinja expression replaced with NULL | 'a'"}},
        {"{{ ref('x') | upper }}",
         {"m.sql: unparseable jinja call replaced with NULL | ref('x') | upper"}},
        {"{{ source('raw') }}", {"m.sql: source() needs two string args | source('raw')"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.render("customers", c.sql), "NULL") << c.sql;
        EXPECT_EQ(f.messages(), c.messages) << c.sql;
    }
}

TEST(DbtRender, Sources) {
    Fixture f(kBody);
    // A model whose context is its project's key warns about undeclared tables.
    EXPECT_EQ(f.render("customers", "{{ source('raw','clicks') }}"), "`my-proj.landing.clicks`");
    EXPECT_TRUE(f.diagnostics.empty());
    EXPECT_EQ(f.render("customers", "{{ source('raw', 'events') }}"), "`my-proj.landing.events`");
    EXPECT_EQ(f.messages(), (Messages{"m.sql: source('raw','events') table not declared | "
                                      "substituted anyway; check the dbt project sources"}));
    EXPECT_EQ(f.render("customers", "{{ source('other', 'e v') }}"),
              "`__unresolved__.__unresolved__.e_v`");
    EXPECT_EQ(f.messages(), (Messages{"m.sql: unresolved dbt source('other','e v') | no matching "
                                      "sources declaration; edge omitted"}));

    // An inline context with the body's only project: source() uses it, without the warning.
    Fixture inline_context(R"yaml(
resources:
  proj:
    type: vexa:dbt:Project
    properties: {project: P, sources: {raw: {dataset: landing, tables: [clicks]}}}
  m:
    type: vexa:dbt:Model
    properties: {context: {project: q, dataset: d}}
)yaml");
    EXPECT_EQ(inline_context.render("m", "{{ source('raw','events') }}"), "`p.landing.events`");
    EXPECT_TRUE(inline_context.diagnostics.empty());
}

TEST(DbtRender, SourcesWithTwoProjectsAreUnresolved) {
    Fixture f(R"yaml(
resources:
  a: {type: vexa:dbt:Project, properties: {project: a, dataset: d, sources: {raw: {dataset: l}}}}
  b: {type: vexa:dbt:Project, properties: {project: b, dataset: d}}
  m: {type: vexa:dbt:Model}
)yaml");
    EXPECT_EQ(f.render("m", "{{ source('raw','t') }} {{ this }}"),
              "`__unresolved__.__unresolved__.t` `__unresolved__.__unresolved__.this`");
    ASSERT_EQ(f.diagnostics.size(), 1u);
    EXPECT_EQ(f.diagnostics[0].message, "m.sql: unresolved dbt source('raw','t')");
}

TEST(DbtRender, MacroCalls) {
    Fixture f(kBody);
    struct Case {
        std::string_view sql;
        std::string_view expected;
        Messages messages;
    };
    const Case cases[] = {
        // Only free occurrences are replaced: not inside a word, not inside quotes.
        {"{{ add(1, b='y') }}", "(1 + y + a_col + 'a' + (1))", {}},
        {"{{ add(b = \"q\", 'x,y') }}", "(x,y + q + a_col + 'a' + (x,y))", {}},
        // Fewer arguments are accepted; an unbound parameter stays as written.
        {"{{ add(f(1, 2)) }}", "(f(1, 2) + b + a_col + 'a' + (f(1, 2)))", {}},
        {"{{ add(1, 2, 3) }}",
         "NULL",
         {"m.sql: macro arity mismatch; replaced with NULL | expected 2 args, got 3"}},
        {"{{ add(1,,2) }}",  // an empty piece before a comma counts
         "NULL",
         {"m.sql: macro arity mismatch; replaced with NULL | expected 2 args, got 3"}},
        // A macro body's expressions are handled by the next pass.
        {"{{ refmacro() }}", "(`my-proj.marts.orders_tbl`)", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.render("customers", c.sql), c.expected) << c.sql;
        EXPECT_EQ(f.messages(), c.messages) << c.sql;
    }
}

TEST(DbtRender, JinjaCommentsAreDroppedFirst) {
    Fixture f(kBody);
    struct Case {
        std::string_view sql;
        std::string_view expected;
    };
    const Case cases[] = {
        // An expression inside a comment is never replaced (this one would warn).
        {"{# {{ ref('ghost') }} #}select 1", "select 1"},
        {"select a{#- multi\nline -#}, b", "select a, b"},
        {"select 1 {# never closed\n{{ ref('ghost') }}", "select 1 "},
        // A line left with only a block tag is dropped with the other block-tag lines.
        {"{# note #} {% if x %}\nselect 1\n{% endif %}{# end #}\n", "select 1\n"},
        // The template engine reads a comment inside a SQL string as a comment too.
        {"select '{# c #}', {{ ref('orders') }}", "select '', `my-proj.marts.orders_tbl`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.render("customers", c.sql), c.expected) << c.sql;
        EXPECT_TRUE(f.messages().empty()) << c.sql;
    }
}

TEST(DbtRender, ReplacementsFollowTheSqlQuoting) {
    Fixture f(kBody);
    struct Case {
        std::string_view sql;
        std::string_view expected;
    };
    const Case cases[] = {
        // A macro yields part of a name or string there, and an expression in plain SQL.
        {"from `{{ audit() }}.logs.data_access`", "from `acme-logs.logs.data_access`"},
        {"where n = '{{ audit() }}' or n = \"{{ audit() }}\"",
         "where n = 'acme-logs' or n = \"acme-logs\""},
        {"select {{ audit() }}", "select (acme-logs)"},
        // Names inside backquotes are not quoted again; inside a string they keep their quotes.
        {"`{{ ref('orders') }}` `{{ this }}_old`",
         "`my-proj.marts.orders_tbl` `my-proj.marts.customers_old`"},
        {"'{{ this }}'", "'`my-proj.marts.customers`'"},
        {"{{- ref('orders') -}}", "`my-proj.marts.orders_tbl`"},
        // Quotes in SQL comments, escaped and tripled quotes, and closed runs open nothing.
        {"-- don't\n{{ audit() }}", "-- don't\n(acme-logs)"},
        {"/* don't */ {{ audit() }} # it's", "/* don't */ (acme-logs) # it's"},
        {"'it\\'s {{ audit() }}'", "'it\\'s acme-logs'"},
        {"'''a ' {{ audit() }}'''", "'''a ' acme-logs'''"},
        {"`a` {{ audit() }} ''", "`a` (acme-logs) ''"},
        {"'{{ audit() }}' {{ audit() }}", "'acme-logs' (acme-logs)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.render("customers", c.sql), c.expected) << c.sql;
        EXPECT_TRUE(f.messages().empty()) << c.sql;
    }

    // An unresolved part of a backquoted name keeps the name out of lineage instead of naming a
    // table "NULL"; in a string NULL stays.
    EXPECT_EQ(f.render("customers", "`{{ target.project }}.d.t` '{{ target.project }}'"),
              "`__unresolved__.d.t` 'NULL'");
    EXPECT_EQ(f.diagnostics.size(), 2u);
    EXPECT_EQ(f.render("customers", "`{{ ref('ghost') }}`"),
              "`__unresolved__.__unresolved__.ghost`");
}

TEST(DbtRender, PassLimitEndsSelfExpansion) {
    Fixture f(kBody);
    const std::string depth =
        "m.sql: jinja expansion exceeded depth 8 | remaining expressions "
        "replaced with NULL";
    EXPECT_EQ(f.render("customers", "{{ loop() }}"), "((((((((NULL /* loop() */))))))))");
    EXPECT_EQ(f.messages(), Messages{depth});
    // An unclosed expression survives every pass and then opens an unterminated comment.
    EXPECT_EQ(f.render("customers", "select {{ ref('orders') }} {{ oops"),
              "select `my-proj.marts.orders_tbl` NULL /* oops");
    EXPECT_EQ(f.messages(), Messages{depth});
}

TEST(DbtRender, SizeBudgetEndsDoublingMacros) {
    // Each pass doubles a megabyte: the eighth pass would build 128 MiB.
    DbtCollection collection;
    collection.macros["twice"] = {std::string(size_t{1} << 20, 'x') + "{{ twice() }}{{ twice() }}",
                                  {}};
    DbtModel model;
    model.macros["twice"] = "twice";
    LineageWarnings diagnostics;
    size_t bytes_left = kMaxDbtRenderedBytesTotal;
    base::CallAllowance allowance;
    const std::string rendered = render_dbt_sql(collection, model, "{{ twice() }}", "m.sql",
                                                diagnostics, bytes_left, allowance);
    EXPECT_LE(rendered.size(), kMaxDbtRenderedBytes);
    EXPECT_EQ(rendered.find("{{"), std::string::npos);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "m.sql: dbt expansion exceeded its size budget");
}

TEST(DbtRender, ExportBudgetIsSharedByAllRenderings) {
    Fixture f(kBody);
    const std::string sql = "select {{ ref('orders') }}";  // renders to 33 bytes
    f.bytes_left = 50;
    EXPECT_EQ(f.render("customers", sql), "select `my-proj.marts.orders_tbl`");
    EXPECT_EQ(f.bytes_left, 17u);
    EXPECT_TRUE(f.messages().empty());
    // The next rendering no longer fits: its expressions become NULL.
    EXPECT_EQ(f.render("customers", sql), "select NULL");
    EXPECT_EQ(f.messages(), Messages{"m.sql: dbt expansion exceeded its size budget | remaining "
                                     "expressions replaced with NULL"});
    EXPECT_EQ(f.bytes_left, 6u);  // "select NULL"
}

TEST(DbtRender, ExpressionBudgetBoundsTheWarnings) {
    // 200 calls of a macro holding 1000 unsupported expressions would ask for 200,000 warnings.
    std::string noise;
    for (int i = 0; i < 1000; ++i) noise += "{{ x }}";
    DbtCollection collection;
    collection.macros["noise"] = {noise, {}};
    DbtModel model;
    model.macros["noise"] = "noise";
    std::string sql;
    for (int i = 0; i < 200; ++i) sql += "{{ noise() }}";
    LineageWarnings diagnostics;
    size_t bytes_left = kMaxDbtRenderedBytesTotal;
    base::CallAllowance allowance;
    const std::string rendered =
        render_dbt_sql(collection, model, sql, "m.sql", diagnostics, bytes_left, allowance);
    EXPECT_EQ(rendered.find("{{"), std::string::npos);
    // The 200 macro calls and the first expressions of their bodies are replaced as usual.
    ASSERT_EQ(diagnostics.size(), kMaxDbtExpressions - 200 + 1);
    EXPECT_EQ(diagnostics.front().message,
              "m.sql: non-call jinja expression 'x' replaced with NULL");
    EXPECT_EQ(diagnostics.back().message, "m.sql: dbt expansion exceeded its size budget");
}

TEST(DbtText, FindsExpressionClose) {
    struct Case {
        std::string_view text;
        std::optional<size_t> close;
    };
    const Case cases[] = {
        {"{{ a }}", 5},
        {"{{ f({'a': 1}) }}", 15},
        {"{{ 'x}}' }}", 9},
        {"{{ 'it\\'s' }}", 11},
        {"{{ } }}", 5},  // a stray "}" does not take the depth below zero
        {"{{ 'open }}", std::nullopt},
        {"{{ {a }}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_expression_close(c.text, 2), c.close) << c.text;
}

TEST(DbtText, RemovesJinjaComments) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a{# c #}b{#- d -#}c", "abc"},
        {"{#}x#}y", "y"},  // the "#" of "{#" does not close it
        {"a {# open", "a "},
        // Comment marks inside a tag belong to the tag.
        {"{{ '{#' }}{# c #}", "{{ '{#' }}"},
        {"{% set s = \"{#\" %}x{# c #}", "{% set s = \"{#\" %}x"},
        // After a tag that never closes, comments are still removed.
        {"{{ 'open {# c #} {{ x }}", "{{ 'open  {{ x }}"},
        {"{ # } {", "{ # } {"},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_jinja_comments(c.text), c.expected) << c.text;
}

// A hang guard (the HangGuard suite runs under a short ctest TIMEOUT): unclosed tags are looked
// for only once, so two million of them in 4 MB take milliseconds, where looking for the close
// of each would read terabytes.
TEST(HangGuard, UnclosedJinjaTagsAreLookedForOnce) {
    std::string tags;
    for (int i = 0; i < 1000000; ++i) tags += "{%{{";
    EXPECT_EQ(remove_jinja_comments(tags + "{# c #}"), tags);
}

TEST(DbtText, TracksSqlQuotingAcrossPieces) {
    SqlQuotingTracker tracker;
    const std::pair<std::string_view, SqlQuoting> steps[] = {
        {"select `a.", SqlQuoting::Name},
        {"b` from t where x = 'it\\'s ", SqlQuoting::String},
        {"' -- don't", SqlQuoting::Comment},
        {"\n\"\"\" \" ", SqlQuoting::String},
        {"\"\"\" /* ' ", SqlQuoting::Comment},
        {"*/ y = '\\", SqlQuoting::String},  // the backslash escapes the expression after it
        {"'", SqlQuoting::None},
    };
    for (const auto& [piece, quoting] : steps) {
        tracker.advance(piece);
        EXPECT_EQ(tracker.quoting(), quoting) << piece;
    }
}

TEST(DbtText, SplitsCallArguments) {
    using Args = std::vector<std::string_view>;
    EXPECT_EQ(split_call_arguments(""), Args{});
    EXPECT_EQ(split_call_arguments("  "), Args{});
    EXPECT_EQ(split_call_arguments(" 'a,b' , f(1, 2) ,\"c\" "),
              (Args{"'a,b'", "f(1, 2)", "\"c\""}));
    EXPECT_EQ(split_call_arguments("a,"), Args{"a"});
    EXPECT_EQ(split_call_arguments(",a"), (Args{"", "a"}));
    EXPECT_EQ(split_call_arguments("a,,b"), (Args{"a", "", "b"}));
    EXPECT_EQ(split_call_arguments("'it\\',x'"), (Args{"'it\\'", "x'"}));  // no escapes
}

TEST(DbtText, LiteralsSanitizingAndSubstitution) {
    EXPECT_TRUE(is_string_literal("''"));
    EXPECT_FALSE(is_string_literal("'"));
    EXPECT_FALSE(is_string_literal("'a\""));
    EXPECT_EQ(unquote_if_literal("\"x\""), "x");
    EXPECT_EQ(unquote_if_literal("x"), "x");
    EXPECT_EQ(sanitize_identifier("Ab_9-ü\xff"), "Ab_9___");
    EXPECT_EQ(replace_free_occurrences("a aa _a a1 \"a\" 'a (a)", "a", "X"),
              "X aa _a a1 \"a\" 'a (a)");
    EXPECT_EQ(replace_free_occurrences("x.a,a", "a", "yy"), "x.yy,yy");
}

}  // namespace
}  // namespace zelkor::core
