// Parsing SQL for lineage on a short-lived thread with a large stack, so that deep SQL never
// strains the caller's stack and a fault inside the parser comes back as an error text instead
// of reaching the caller. The pieces of one script share one thread: starting a thread with a
// 64 MiB stack costs about a millisecond, so a thread per piece would let a script of many
// short statements keep the caller waiting for minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/call_allowance.h"

namespace zelkor::core {

// Longer texts are not parsed (the textual scan still runs); exactly this many bytes are.
inline constexpr size_t MAX_SQL_BYTES = 1048576;
// The parser bounds its own nesting, but a 1 MiB statement of nested expressions still needs
// far more stack than a caller's thread is guaranteed to have.
inline constexpr size_t PARSER_THREAD_STACK_SIZE = size_t{64} << 20;
inline constexpr std::string_view PARSER_THREAD_NAME = "sql-lineage-parser";

// What one statement reads, writes and calls, as dotted names.
struct StatementTableRefs {
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::vector<std::string> calls;
    // CREATE TEMP TABLE: the table in `writes` lives in the script's session, not in a dataset.
    // Its query runs before the table exists, so a read of the same name is another table.
    bool creates_temporary_table = false;
    // DROP TABLE: the dropped table as written; empty for any other statement.
    std::string dropped_table;
    // The statement runs only when a branch is taken or a loop body runs, so a table it makes
    // afresh or drops may still be what it was before.
    bool conditional = false;
    // For a loop: the index, in its script's list, one past the last statement of its body,
    // which follows it; 0 for any other statement.
    size_t loop_body_end = 0;

    bool operator==(const StatementTableRefs&) const = default;
};

struct ColumnSource {
    std::string table;
    std::string column;

    bool operator==(const ColumnSource&) const = default;
};

// Columns that read the same list of sources share one copy of it.
using SharedColumnSources = std::shared_ptr<const std::vector<ColumnSource>>;

struct OutputColumn {
    std::string name;
    SharedColumnSources sources;  // never null

    bool operator==(const OutputColumn& other) const {
        return name == other.name && *sources == *other.sources;
    }
};

struct ColumnAnalysis {
    std::vector<std::string> tables;
    std::vector<OutputColumn> columns;
    bool has_star = false;  // a star projection was left out of `columns`
    // Why the columns were not traced (a bound of the tracing), with `columns` left empty and
    // `tables` complete; empty when they were traced.
    std::string untraced;
};

// The job's value, or an error text.
template <typename T>
using ParserJobResult = std::variant<T, std::string>;

// The statements of a script text with their reads, writes and calls, those nested in blocks,
// branches and loops right after the statement that holds them. A routine the script defines
// (not a temporary function) gives no entry: defining it runs none of its body. The thread that
// runs a job owns the text it is given.
ParserJobResult<std::vector<StatementTableRefs>> scan_statements(std::string_view text);

// The tables and output columns of a text holding one query; the tracing of its columns pays
// from `allowance` while that keeps `reserve` units, and past that, or past the analyser's own
// step bound, only the tables are answered.
ParserJobResult<ColumnAnalysis> analyze_columns(std::string_view text,
                                                base::CallAllowance& allowance,
                                                uint64_t reserve = 0);

// Runs scan_statements on each piece of one script, in order, on a parser thread that owns
// copies of the pieces; one result per piece.
std::vector<ParserJobResult<std::vector<StatementTableRefs>>> run_statement_scans(
    const std::vector<std::string_view>& pieces);

// The statements of one script: `texts` holds the whole script when it parses as one text, else
// its pieces (split_script_pieces of its BEGIN ... END body); one result per text.
struct ScriptScan {
    std::vector<std::string_view> texts;  // views into the script that was scanned
    std::vector<ParserJobResult<std::vector<StatementTableRefs>>> results;
};

// Scans the script whole on a parser thread, so that the statements inside its blocks, branches
// and loops, which a split at ";" would cut apart, are read; when it does not parse, scans its
// pieces on the same thread instead.
ScriptScan run_script_scan(std::string_view script);

// Runs analyze_columns on a parser thread over a copy of `text`.
ParserJobResult<ColumnAnalysis> run_column_analysis(std::string_view text,
                                                    base::CallAllowance& allowance,
                                                    uint64_t reserve = 0);

}  // namespace zelkor::core
