// The static rendering of dbt model SQL: Jinja comment removal, the dropping of block-tag lines
// and the passes that substitute refs, sources, config and macro calls, with the text helpers
// the passes use. The input is the SQL of a model whose project declares sources, model refs and
// macros (one taking arguments, one calling itself, one doubling its text), so every kind of
// expression has something to resolve to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/parse.h"
#include "core/lineage/dbt.h"
#include "core/lineage/dbt_text.h"

namespace {

using namespace zelkor::core;

constexpr std::string_view kProject = R"yaml(
resources:
  proj:
    type: vexa:dbt:Project
    properties:
      gcpProject: My-Proj
      dataset: marts
      sources:
        raw:
          dataset: landing
          tables: [clicks, views]
  add:
    type: vexa:dbt:Macro
    properties:
      sql: " a + b + a_col + 'a' + (a) {# b is 'b' #}"
      args: [a, b]
  loop:
    type: vexa:dbt:Macro
    properties:
      sql: "{{ loop() }}"
  twice:
    type: vexa:dbt:Macro
    properties:
      sql: "{{ twice() }} {{ twice() }}"
  orders:
    type: vexa:dbt:Model
    properties:
      name: orders_tbl
      sql: select 1
  model:
    type: vexa:dbt:Model
    properties:
      context: ${proj}
      modelRefs:
        orders: ${orders}
      macros:
        add: ${add}
        loop: ${loop}
        twice: ${twice}
      sql: select 1
)yaml";

// The export's budget is 512 MiB; a doubling macro reaches any budget, so a smaller one keeps
// each input quick once instrumented while every pass still runs into it.
constexpr size_t kFuzzRenderedBytes = size_t{4} << 20;

struct Project {
    ParseResult parsed = parse_template_source(kProject);
    DbtCollection collection;

    Project() {
        const VariableTable table = make_variable_table(parsed.template_.variables);
        LiteralMemo memo;
        LineageWarnings diagnostics;
        const StaticScope variables{table, memo};
        collection = collect_dbt_resources(parsed.template_.resources, variables, diagnostics);
        if (!collection.models.contains("model")) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Project project;
    const std::string_view sql(reinterpret_cast<const char*>(data), size);

    // Comments are only ever dropped.
    if (remove_jinja_comments(sql).size() > sql.size()) __builtin_trap();
    if (std::optional<size_t> close = find_expression_close(sql, 0)) {
        if (*close + 2 > sql.size() || sql.substr(*close, 2) != "}}") __builtin_trap();
    }
    SqlQuotingTracker quoting;
    for (size_t start = 0; start < sql.size(); start += 7) {
        quoting.advance(sql.substr(start, 7));
    }
    for (const std::string_view argument : split_call_arguments(sql)) {
        unquote_if_literal(argument);
    }
    sanitize_identifier(sql);
    replace_free_occurrences(sql, "a", "`x.y`");

    LineageWarnings diagnostics;
    size_t bytes_left = kFuzzRenderedBytes;
    zelkor::base::CallAllowance allowance;
    render_dbt_sql(project.collection, project.collection.models.at("model"), sql, "model.sql",
                   diagnostics, bytes_left, allowance);
    return 0;
}
