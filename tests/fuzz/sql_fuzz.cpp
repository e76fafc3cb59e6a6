// The SQL parser and analyser: the text as a script (every statement summarised with the tables
// it reads) and as one query traced to its output columns. Names are views into the text, so
// every part of every name returned must lie inside it; and a text that analyses as a query is
// a script of that one query, so it must parse as a script too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sql/sql.h"

namespace {

void check_inside(const zelkor::sql::PathName& name, std::string_view text) {
    for (const zelkor::sql::Identifier& part : name.parts) {
        if (part.text.data() < text.data() ||
            part.text.data() + part.text.size() > text.data() + text.size()) {
            __builtin_trap();
        }
    }
}

void check_summary(const zelkor::sql::StatementSummary& summary, std::string_view text) {
    if (summary.target) check_inside(*summary.target, text);
    for (const zelkor::sql::TableRef& table : summary.tables) check_inside(table.name, text);
    for (const zelkor::sql::StatementSummary& nested : summary.nested) check_summary(nested, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto script = zelkor::sql::parse_script(text);
    if (script) {
        for (const zelkor::sql::StatementSummary& summary :
             zelkor::sql::summarize_statements(script.value())) {
            check_summary(summary, text);
            zelkor::sql::tables_read(summary);
        }
    } else {
        script.error().to_string();
    }

    auto analysis = zelkor::sql::analyze_query(text);
    if (analysis) {
        if (!script) __builtin_trap();
        for (const zelkor::sql::TableRef& table : analysis.value().tables) {
            check_inside(table.name, text);
            zelkor::sql::dotted_name(table.name);
        }
    }

    // Tracing paid from a small allowance is cut, never failed: the query keeps its tables.
    zelkor::base::CallAllowance allowance(4096);
    auto bounded = zelkor::sql::analyze_query(text, allowance, 1024);
    if (analysis && !bounded) __builtin_trap();
    if (bounded) {
        if (!script) __builtin_trap();
        if (bounded.value().cut != zelkor::sql::TraceCut::None && !bounded.value().columns.empty())
            __builtin_trap();
        if (allowance.left() < 1024) __builtin_trap();
        for (const zelkor::sql::TableRef& table : bounded.value().tables) {
            check_inside(table.name, text);
        }
    }
    return 0;
}
