// The public entry points: parsing, statement summaries and query analysis.
#include "sql/sql.h"

#include <algorithm>
#include <array>

#include "sql/analyzer.h"
#include "sql/limits.h"
#include "sql/parser.h"

namespace zelkor::sql {
namespace {

// Pairs a statement kind with the upper-case name that statement_kind_name prints for it.
struct KindName {
    StatementKind kind;
    std::string_view name;
};

// The declared size has to keep pace with the list: more entries than 40 fail to compile. A kind
// that has no entry prints as OTHER.
constexpr std::array<KindName, 40> kKindNames{{
    {StatementKind::Query, "QUERY"},
    {StatementKind::Insert, "INSERT"},
    {StatementKind::Update, "UPDATE"},
    {StatementKind::Delete, "DELETE"},
    {StatementKind::Merge, "MERGE"},
    {StatementKind::CreateTable, "CREATE TABLE"},
    {StatementKind::CreateView, "CREATE VIEW"},
    {StatementKind::CreateMaterializedView, "CREATE MATERIALIZED VIEW"},
    {StatementKind::CreateFunction, "CREATE FUNCTION"},
    {StatementKind::CreateProcedure, "CREATE PROCEDURE"},
    {StatementKind::CreateSchema, "CREATE SCHEMA"},
    {StatementKind::CreateModel, "CREATE MODEL"},
    {StatementKind::CreateOther, "CREATE"},
    {StatementKind::Drop, "DROP"},
    {StatementKind::Alter, "ALTER"},
    {StatementKind::Truncate, "TRUNCATE"},
    {StatementKind::Declare, "DECLARE"},
    {StatementKind::Set, "SET"},
    {StatementKind::Call, "CALL"},
    {StatementKind::ExecuteImmediate, "EXECUTE IMMEDIATE"},
    {StatementKind::ExportData, "EXPORT DATA"},
    {StatementKind::ExportModel, "EXPORT MODEL"},
    {StatementKind::LoadData, "LOAD DATA"},
    {StatementKind::Assert, "ASSERT"},
    {StatementKind::Raise, "RAISE"},
    {StatementKind::BeginTransaction, "BEGIN TRANSACTION"},
    {StatementKind::Commit, "COMMIT"},
    {StatementKind::Rollback, "ROLLBACK"},
    {StatementKind::Block, "BLOCK"},
    {StatementKind::If, "IF"},
    {StatementKind::Loop, "LOOP"},
    {StatementKind::While, "WHILE"},
    {StatementKind::Repeat, "REPEAT"},
    {StatementKind::For, "FOR"},
    {StatementKind::Case, "CASE"},
    {StatementKind::Break, "BREAK"},
    {StatementKind::Continue, "CONTINUE"},
    {StatementKind::Return, "RETURN"},
    {StatementKind::Grant, "GRANT"},
    {StatementKind::Revoke, "REVOKE"},
}};

}  // namespace

std::string Error::to_string() const {
    return message + " at line " + std::to_string(position.line) + ", column " +
           std::to_string(position.column);
}

Result<Script> parse_script(std::string_view text) {
    // The length is checked before any lexing. The error carries a default position, since no
    // token was read.
    if (text.size() > kMaxTextBytes) {
        return Error{"SQL text longer than " + std::to_string(kMaxTextBytes) + " bytes", {}};
    }
    Script script;
    // The parser builds every node in the Script's arena, reached through a pointer, so moving
    // script out at the end keeps the nodes' addresses valid.
    Parser parser(text, *script.arena_);
    if (!parser.parse_script(script.statements_)) {
        return Error{parser.error().message, parser.error().position};
    }
    return script;
}

// Joins the parts with dots and adds no quoting; a part whose text already holds dots keeps them,
// so parts "p" and "d.t" give "p.d.t". An empty path gives "".
std::string dotted_name(const PathName& name) {
    std::string dotted;
    for (const Identifier& part : name.parts) {
        if (!dotted.empty()) {
            dotted += '.';
        }
        dotted += part.text;
    }
    return dotted;
}

// A linear scan of kKindNames; a kind with no entry gets "OTHER" rather than an error.
std::string_view statement_kind_name(StatementKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "OTHER";
}

// Each statement gets its own untracing Analyzer. Statements nested inside it are not walked by
// this analyzer but returned in `nested`, and each is summarized recursively into summary.nested.
StatementSummary summarize_statement(const Statement& statement) {
    StatementSummary summary;
    summary.kind = statement.kind;
    summary.position = statement.position;
    summary.offset = statement.offset;
    summary.temporary = statement.temporary;
    summary.drops_table = statement.drops_table;
    // target is copied only when set, so an untargeted statement keeps the summary's default.
    if (!statement.target.empty()) {
        summary.target = statement.target;
    }
    Analyzer analyzer(false);
    std::vector<const Statement*> nested;
    analyzer.analyze(statement, nested);
    summary.tables = analyzer.take_tables();
    // Recursion follows statement nesting, which the parser bounds.
    for (const Statement* child : nested) {
        summary.nested.push_back(summarize_statement(*child));
    }
    return summary;
}

namespace {

// Pre-order: a statement's own tables come before those of its nested statements, which fixes the
// tie order for the stable sort below.
void collect_tables(const StatementSummary& summary, std::vector<TableRef>& out) {
    out.insert(out.end(), summary.tables.begin(), summary.tables.end());
    for (const StatementSummary& child : summary.nested) {
        collect_tables(child, out);
    }
}

}  // namespace

std::vector<TableRef> tables_read(const StatementSummary& summary) {
    std::vector<TableRef> tables;
    collect_tables(summary, tables);
    // Sorts by name.offset into text order; for example, a nested statement's table at offset 12
    // moves ahead of its parent's table at offset 40. Being stable, the sort keeps collection
    // order for equal offsets.
    std::stable_sort(tables.begin(), tables.end(), [](const TableRef& a, const TableRef& b) {
        return a.name.offset < b.name.offset;
    });
    return tables;
}

std::vector<StatementSummary> summarize_statements(const Script& script) {
    std::vector<StatementSummary> summaries;
    summaries.reserve(script.statements().size());
    for (const Statement* statement : script.statements()) {
        summaries.push_back(summarize_statement(*statement));
    }
    return summaries;
}

namespace {

// The tables a query reads, found without tracing any column: a walk that follows no name.
std::vector<TableRef> tables_of(const Query& query) {
    Analyzer analyzer(false);
    analyzer.analyze(query, nullptr);
    return analyzer.take_tables();
}

// With no allowance, running out of steps is an error. With one, the caller instead gets a partial
// result that lists the tables, has no columns and records reached.cut.
Result<QueryAnalysis> trace_query(const Query& query, Position position,
                                  base::CallAllowance* allowance, uint64_t reserve) {
    Analyzer analyzer(true, allowance, reserve);
    QueryAnalysis analysis;
    // TraceLimitReached can come from the analysis itself or from flattening the column sources,
    // so both stay inside the try.
    try {
        const Shape& shape = analyzer.analyze(query, nullptr);
        SourceFlattener flatten(analyzer);
        analysis.columns.reserve(shape.columns.size());
        for (const ShapeColumn& column : shape.columns) {
            analysis.columns.push_back(OutputColumn{column.name, column.star, column.star_relation,
                                                    flatten.flatten(column.sources)});
        }
    } catch (const TraceLimitReached& reached) {
        if (!allowance) {
            return Error{"tracing the query's columns takes more than " +
                             std::to_string(kMaxTraceSteps) + " steps",
                         position};
        }
        // The tables are those a walk meets in text order; the cut walk met only some.
        QueryAnalysis untraced;
        untraced.tables = tables_of(query);
        untraced.cut = reached.cut;
        return untraced;
    }
    // Tables are taken only after flattening has succeeded, so a cut trace never mixes them with
    // partial columns.
    analysis.tables = analyzer.take_tables();
    return analysis;
}

// The one query of a text, or why the text holds none.
Result<const Statement*> single_query(const Result<Script>& parsed) {
    if (!parsed) {
        return parsed.error();
    }
    const std::vector<Statement*>& statements = parsed.value().statements();
    // Rejects an empty text, several statements, or a single statement that is not a query. The
    // error points at the first statement, or at a default position when there is none.
    if (statements.size() != 1 || statements[0]->kind != StatementKind::Query) {
        Position position = statements.empty() ? Position{} : statements[0]->position;
        return Error{"expected exactly one query", position};
    }
    return statements[0];
}

}  // namespace

// Passes no allowance, so the step limit becomes an Error, not a partial result.
Result<QueryAnalysis> analyze_query(const Query& query, Position position) {
    return trace_query(query, position, nullptr, 0);
}

Result<QueryAnalysis> analyze_query(std::string_view text) {
    Result<Script> parsed = parse_script(text);
    Result<const Statement*> statement = single_query(parsed);
    if (!statement) {
        return statement.error();
    }
    // Relies on the first item of a Query statement carrying its query.
    return analyze_query(*statement.value()->items[0].query, statement.value()->position);
}

Result<QueryAnalysis> analyze_query(std::string_view text, base::CallAllowance& allowance,
                                    uint64_t reserve) {
    Result<Script> parsed = parse_script(text);
    Result<const Statement*> statement = single_query(parsed);
    if (!statement) {
        return statement.error();
    }
    // Unlike the text-only overload, hitting the step limit here yields the partial, table-only
    // analysis.
    return trace_query(*statement.value()->items[0].query, statement.value()->position, &allowance,
                       reserve);
}

}  // namespace zelkor::sql
