#include "core/lineage/sql_parser_job.h"

#include <functional>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/files.h"
#include "base/threads.h"
#include "core/lineage/sql_text.h"
#include "sql/limits.h"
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

// A stored routine's body is that routine's lineage, traced from its own resource. A temporary
// function lives only in this script, so what its body reads is read by the script that calls
// it.
bool defines_stored_routine(const sql::StatementSummary& summary) {
    return (summary.kind == sql::StatementKind::CreateFunction ||
            summary.kind == sql::StatementKind::CreateProcedure) &&
           !summary.temporary;
}

// The statements nested in these may run many times.
bool is_loop(sql::StatementKind kind) {
    switch (kind) {
        case sql::StatementKind::Loop:
        case sql::StatementKind::While:
        case sql::StatementKind::Repeat:
        case sql::StatementKind::For:
            return true;
        default:
            return false;
    }
}

// The statements nested in these may run once, many times or not at all.
bool runs_nested_conditionally(sql::StatementKind kind) {
    return kind == sql::StatementKind::If || kind == sql::StatementKind::Case || is_loop(kind);
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& entry : list) {
        if (entry == text) return true;
    }
    return false;
}

// One entry per statement, nested statements (block, branch, loop bodies) after the statement
// that holds them, so that an INSERT inside an IF is a write and not a read. A nested statement
// is a CALL when its own text starts with one.
void collect_statement_refs(const sql::StatementSummary& summary, std::optional<std::string> call,
                            std::string_view text, bool conditional,
                            std::vector<StatementTableRefs>& out) {
    if (defines_stored_routine(summary)) return;
    StatementTableRefs refs;
    if (writes_its_target(summary.kind) && summary.target) {
        std::string target = sql::dotted_name(*summary.target);
        if (!target.empty()) refs.writes.push_back(std::move(target));
    }
    refs.creates_temporary_table = summary.kind == sql::StatementKind::CreateTable &&
                                   summary.temporary && !refs.writes.empty();
    if (summary.kind == sql::StatementKind::Drop && summary.drops_table && summary.target) {
        refs.dropped_table = sql::dotted_name(*summary.target);
    }
    refs.conditional = conditional;
    if (call) refs.calls.push_back(std::move(*call));
    std::vector<std::string> names;
    append_table_names(summary.tables, names);
    for (std::string& name : names) {
        if (refs.creates_temporary_table || !contains(refs.writes, name)) {
            refs.reads.push_back(std::move(name));
        }
    }
    const size_t index = out.size();
    out.push_back(std::move(refs));
    const bool nested_conditional = conditional || runs_nested_conditionally(summary.kind);
    for (const sql::StatementSummary& nested : summary.nested) {
        collect_statement_refs(nested, called_routine_name(text.substr(nested.offset)), text,
                               nested_conditional, out);
    }
    if (is_loop(summary.kind)) out[index].loop_body_end = out.size();
}

// The call test reads the piece a top-level statement stands in (split as a script is split),
// so a text cut into pieces and the same text parsed whole find the same calls. A statement
// the split places in no piece is tested on its own text.
class PieceFinder {
public:
    explicit PieceFinder(std::string_view text) : text_(text), pieces_(split_script_pieces(text)) {}

    // Offsets must come in ascending order.
    std::string_view piece_at(size_t offset) {
        while (next_ < pieces_.size() && end_of(pieces_[next_]) <= offset) ++next_;
        if (next_ < pieces_.size() && start_of(pieces_[next_]) <= offset) return pieces_[next_];
        return text_.substr(offset);
    }

private:
    size_t start_of(std::string_view piece) const {
        return static_cast<size_t>(piece.data() - text_.data());
    }
    size_t end_of(std::string_view piece) const { return start_of(piece) + piece.size(); }

    std::string_view text_;
    std::vector<std::string_view> pieces_;
    size_t next_ = 0;
};

std::string oversize_error() {
    return "SQL exceeds " + std::to_string(MAX_SQL_BYTES) + " bytes; skipped by static lineage";
}

const char* const kThreadEndedError = "SQL parser thread terminated unexpectedly";

// Runs one job over a text on the current (parser) thread. A fault while the text is parsed is
// that text's error only; running out of memory is no fault of the text and ends the whole call.
template <typename Job>
auto run_guarded(const Job& job, std::string_view text) -> decltype(job(text)) {
    try {
        return job(text);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::string(kThreadEndedError);
    }
}

// Runs `work` on a new parser thread and joins it; the error text when it could not run to
// its end, empty when it did.
std::string run_on_parser_thread(std::function<void()>& work) {
    try {
        const int start_error =
            base::run_on_thread(PARSER_THREAD_NAME, PARSER_THREAD_STACK_SIZE, work);
        if (start_error != 0) {
            return "failed to spawn SQL parser thread: " + base::os_error_text(start_error);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return kThreadEndedError;
    }
    return {};
}

// Runs `job` over each text in order on one parser thread, which owns copies of the texts. A
// text over the limit never reaches the parser.
template <typename T>
std::vector<ParserJobResult<T>> run_parser_jobs(
    const std::vector<std::string_view>& texts,
    const std::function<ParserJobResult<T>(std::string_view)>& job) {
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
    std::function<void()> work = [&results, &slots, &job, owned = std::move(copies)]() {
        for (size_t i = 0; i < owned.size(); ++i) {
            results[slots[i]] = run_guarded(job, owned[i]);
        }
    };
    const std::string failure = run_on_parser_thread(work);
    if (!failure.empty()) {
        for (size_t slot : slots) results[slot] = failure;
    }
    return results;
}

std::string untraced_reason(sql::TraceCut cut) {
    switch (cut) {
        case sql::TraceCut::StepBound:
            return "tracing the query's columns takes more than " +
                   std::to_string(sql::kMaxTraceSteps) + " steps";
        case sql::TraceCut::Allowance:
            return "the call's allowance for analysing SQL is spent";
        case sql::TraceCut::None:
            break;
    }
    return {};
}

// Where a piece lies in the script it was cut from.
struct Span {
    size_t offset;
    size_t size;
};

}  // namespace

ParserJobResult<std::vector<StatementTableRefs>> scan_statements(std::string_view text) {
    sql::Result<sql::Script> parsed = sql::parse_script(text);
    if (!parsed) return parsed.error().to_string();
    PieceFinder pieces(text);
    std::vector<StatementTableRefs> statements;
    for (const sql::StatementSummary& summary : sql::summarize_statements(parsed.value())) {
        collect_statement_refs(summary, called_routine_name(pieces.piece_at(summary.offset)), text,
                               false, statements);
    }
    return statements;
}

ParserJobResult<ColumnAnalysis> analyze_columns(std::string_view text,
                                                base::CallAllowance& allowance, uint64_t reserve) {
    sql::Result<sql::QueryAnalysis> analysed = sql::analyze_query(text, allowance, reserve);
    if (!analysed) return analysed.error().to_string();
    ColumnAnalysis analysis;
    append_table_names(analysed.value().tables, analysis.tables);
    analysis.untraced = untraced_reason(analysed.value().cut);
    // Each list the analyser shares between columns is converted once and stays shared.
    std::unordered_map<const void*, SharedColumnSources> converted;
    for (const sql::OutputColumn& column : analysed.value().columns) {
        if (column.star) {
            analysis.has_star = true;
            continue;
        }
        if (!column.name) continue;
        SharedColumnSources& sources = converted[column.sources.identity()];
        if (!sources) {
            auto list = std::make_shared<std::vector<ColumnSource>>();
            for (const sql::ColumnSource& source : column.sources) {
                if (source.table) list->push_back(ColumnSource{*source.table, source.column});
            }
            sources = std::move(list);
        }
        analysis.columns.push_back(OutputColumn{*column.name, sources});
    }
    return analysis;
}

std::vector<ParserJobResult<std::vector<StatementTableRefs>>> run_statement_scans(
    const std::vector<std::string_view>& pieces) {
    return run_parser_jobs<std::vector<StatementTableRefs>>(pieces, &scan_statements);
}

ScriptScan run_script_scan(std::string_view script) {
    const std::string_view whole = trim_unicode_space(script);
    const std::string_view body = strip_begin_block(whole);
    ScriptScan scan;
    scan.texts = split_script_pieces(body);
    // One piece of an unwrapped script parses as the whole would.
    const bool try_whole =
        whole.size() <= MAX_SQL_BYTES && (scan.texts.size() > 1 || body.size() != whole.size());
    std::vector<Span> spans;
    for (std::string_view piece : scan.texts) {
        spans.push_back({static_cast<size_t>(piece.data() - whole.data()), piece.size()});
    }
    if (!try_whole) {
        scan.results = run_statement_scans(scan.texts);
        return scan;
    }
    using Statements = ParserJobResult<std::vector<StatementTableRefs>>;
    std::optional<Statements> whole_result;
    std::vector<Statements> piece_results(spans.size());
    std::function<void()> work = [&whole_result, &piece_results, &spans,
                                  owned = std::string(whole)]() {
        Statements result = run_guarded(&scan_statements, owned);
        if (result.index() == 0) {
            whole_result = std::move(result);
            return;
        }
        for (size_t i = 0; i < spans.size(); ++i) {
            piece_results[i] =
                spans[i].size > MAX_SQL_BYTES
                    ? Statements(oversize_error())
                    : run_guarded(&scan_statements,
                                  std::string_view(owned).substr(spans[i].offset, spans[i].size));
        }
    };
    const std::string failure = run_on_parser_thread(work);
    if (!failure.empty()) {
        scan.results.assign(scan.texts.size(), failure);
    } else if (whole_result) {
        scan.texts = {whole};
        scan.results.push_back(std::move(*whole_result));
    } else {
        scan.results = std::move(piece_results);
    }
    return scan;
}

ParserJobResult<ColumnAnalysis> run_column_analysis(std::string_view text,
                                                    base::CallAllowance& allowance,
                                                    uint64_t reserve) {
    // The caller waits for the parser thread, so the allowance is never used by two at once.
    const std::function<ParserJobResult<ColumnAnalysis>(std::string_view)> job =
        [&allowance, reserve](std::string_view owned) {
            return analyze_columns(owned, allowance, reserve);
        };
    return std::move(run_parser_jobs<ColumnAnalysis>({text}, job).front());
}

}  // namespace zelkor::core
