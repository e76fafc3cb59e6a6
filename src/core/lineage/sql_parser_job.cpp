#include "core/lineage/sql_parser_job.h"

#include <functional>
#include <new>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/threads.h"
#include "core/lineage/sql_text.h"
#include "sql/sql.h"

namespace zelkor::core {

namespace {

bool writes_its_target(sql::StatementKind kind) {
    switch (kind) {
        case sql::StatementKind::Insert:
        case sql::StatementKind::Update:
        case sql::StatementKind::Delete:
        case sql::StatementKind::Merge:
        case sql::StatementKind::CreateTable:
        case sql::StatementKind::CreateView:
        // A materialized view is written by its own query like a view.
        case sql::StatementKind::CreateMaterializedView:
            return true;
        default:
            return false;
    }
}

// Only real tables count as reads: names that a WITH clause defines and paths through an
// earlier FROM item name no table.
void append_table_names(const std::vector<sql::TableRef>& refs, std::vector<std::string>& out) {
    for (const sql::TableRef& ref : refs) {
        if (ref.kind != sql::TableRefKind::Table) continue;
        std::string name = sql::dotted_name(ref.name);
        if (!name.empty()) out.push_back(std::move(name));
    }
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& entry : list) {
        if (entry == text) return true;
    }
    return false;
}

// One entry per statement, nested statements (block, branch, loop bodies) after the statement
// that holds them, so that an INSERT inside an IF is a write and not a read.
void collect_statement_refs(const sql::StatementSummary& summary,
                            const std::optional<std::string>& call,
                            std::vector<StatementTableRefs>& out) {
    StatementTableRefs refs;
    if (writes_its_target(summary.kind) && summary.target) {
        std::string target = sql::dotted_name(*summary.target);
        if (!target.empty()) refs.writes.push_back(std::move(target));
    }
    if (call) refs.calls.push_back(*call);
    std::vector<std::string> names;
    append_table_names(summary.tables, names);
    for (std::string& name : names) {
        if (!contains(refs.writes, name)) refs.reads.push_back(std::move(name));
    }
    out.push_back(std::move(refs));
    for (const sql::StatementSummary& nested : summary.nested) {
        collect_statement_refs(nested, std::nullopt, out);
    }
}

std::string oversize_error() {
    return "SQL exceeds " + std::to_string(MAX_SQL_BYTES) + " bytes; skipped by static lineage";
}

// Runs `job` over each text in order on one parser thread, which owns copies of the texts. A
// text over the limit never reaches the parser, and a fault while one text is parsed is that
// text's error only; running out of memory is no fault of the text and ends the whole call.
template <typename T>
std::vector<ParserJobResult<T>> run_parser_jobs(const std::vector<std::string_view>& texts,
                                                ParserJobResult<T> (*job)(std::string text)) {
    std::vector<ParserJobResult<T>> results(texts.size());
    std::vector<std::string> copies;
    std::vector<size_t> slots;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].size() > MAX_SQL_BYTES) {
            results[i] = oversize_error();
            continue;
        }
        copies.emplace_back(texts[i]);
        slots.push_back(i);
    }
    if (copies.empty()) return results;
    std::function<void()> work = [&results, &slots, job, owned = std::move(copies)]() mutable {
        for (size_t i = 0; i < owned.size(); ++i) {
            try {
                results[slots[i]] = job(std::move(owned[i]));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                results[slots[i]] = std::string("SQL parser thread terminated unexpectedly");
            }
        }
    };
    std::string failure;
    try {
        const int start_error =
            base::run_on_thread(PARSER_THREAD_NAME, PARSER_THREAD_STACK_SIZE, work);
        if (start_error != 0) {
            failure = "failed to spawn SQL parser thread: " + base::os_error_text(start_error);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        failure = "SQL parser thread terminated unexpectedly";
    }
    if (!failure.empty()) {
        for (size_t slot : slots) results[slot] = failure;
    }
    return results;
}

}  // namespace

ParserJobResult<std::vector<StatementTableRefs>> scan_statements(std::string text) {
    sql::Result<sql::Script> parsed = sql::parse_script(text);
    if (!parsed) return parsed.error().to_string();
    // The call test looks at the whole text, as a script piece holds one statement.
    std::optional<std::string> call = called_routine_name(text);
    std::vector<StatementTableRefs> statements;
    for (const sql::StatementSummary& summary : sql::summarize_statements(parsed.value())) {
        collect_statement_refs(summary, call, statements);
    }
    return statements;
}

ParserJobResult<ColumnAnalysis> analyze_columns(std::string text) {
    sql::Result<sql::QueryAnalysis> analysed = sql::analyze_query(text);
    if (!analysed) return analysed.error().to_string();
    ColumnAnalysis analysis;
    append_table_names(analysed.value().tables, analysis.tables);
    for (const sql::OutputColumn& column : analysed.value().columns) {
        if (column.star) {
            analysis.has_star = true;
            continue;
        }
        if (!column.name) continue;
        OutputColumn output{*column.name, {}};
        for (const sql::ColumnSource& source : column.sources) {
            if (source.table) output.sources.push_back(ColumnSource{*source.table, source.column});
        }
        analysis.columns.push_back(std::move(output));
    }
    return analysis;
}

std::vector<ParserJobResult<std::vector<StatementTableRefs>>> run_statement_scans(
    const std::vector<std::string_view>& pieces) {
    return run_parser_jobs<std::vector<StatementTableRefs>>(pieces, &scan_statements);
}

ParserJobResult<ColumnAnalysis> run_column_analysis(std::string_view text) {
    return std::move(run_parser_jobs<ColumnAnalysis>({text}, &analyze_columns).front());
}

}  // namespace zelkor::core
