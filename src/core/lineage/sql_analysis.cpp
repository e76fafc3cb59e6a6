#include "core/lineage/sql_analysis.h"

#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/limits.h"
#include "core/lineage/properties.h"
#include "core/lineage/sql_parser_job.h"
#include "core/lineage/sql_temp_tables.h"
#include "core/lineage/sql_text.h"
#include "core/packages.h"
#include "sql/limits.h"

namespace zelkor::core {

namespace {

// What every edge of one analysis carries besides its resolution.
struct EdgeStamp {
    SqlRole role;
    std::optional<SqlProvenance> provenance;

    LineageEdgeAttributes with(LineageResolution resolution,
                               std::optional<std::string> via = std::nullopt) const {
        return LineageEdgeAttributes{resolution, role, provenance, std::move(via)};
    }
};

// A name that makes a table identity, other than the placeholder of an unplaced dbt table.
std::optional<BigQueryTableRef> usable_table(std::string_view name,
                                             const std::optional<std::string>& default_project,
                                             const std::optional<std::string>& default_dataset) {
    std::optional<BigQueryTableRef> ref = parse_table_name(name, default_project, default_dataset);
    if (ref && ref->project == UNRESOLVED_PROJECT) return std::nullopt;
    return ref;
}

bool first_plain_table(LineageBuilder& builder, const std::string& id);

// Adds the table and returns its id. A table the SQL analysis added before is passed over: adding
// the same plain node and its contains edges again changes nothing, as the graph keeps what a node
// or edge first had and only completes it, yet it costs a text shared by many places a few map
// inserts per table at each of them.
std::string add_table(LineageBuilder& builder, const BigQueryTableRef& ref) {
    std::string id = table_node_id(ref);
    if (first_plain_table(builder, id)) {
        ensure_table_node(builder, ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
    }
    return id;
}

struct ScriptContext {
    LineageBuilder& builder;
    std::string_view owner_id;
    const std::optional<std::string>& default_project;
    const std::optional<std::string>& default_dataset;
    EdgeStamp stamp;

    std::optional<BigQueryTableRef> table(std::string_view name) const {
        return usable_table(name, default_project, default_dataset);
    }
};

// Each name read is placed, and its table added, once per statement, however many tables the
// statement writes: a read of a temporary table stands for many names.
void add_statement_edges(const ScriptContext& context, const StatementTableRefs& statement) {
    LineageBuilder& builder = context.builder;
    const std::string owner(context.owner_id);
    std::vector<std::string> read_ids;
    read_ids.reserve(statement.reads.size());
    for (const std::string& read : statement.reads) {
        if (std::optional<BigQueryTableRef> source = context.table(read)) {
            read_ids.push_back(add_table(builder, *source));
        }
    }
    for (const std::string& write : statement.writes) {
        std::optional<BigQueryTableRef> written = context.table(write);
        if (!written) continue;
        std::string written_id = add_table(builder, *written);
        insert_lineage_edge(builder, owner, written_id, LineageRelationship::WritesTo,
                            context.stamp.with(LineageResolution::Parsed));
        for (const std::string& read_id : read_ids) {
            insert_lineage_edge(builder, written_id, read_id, LineageRelationship::DerivesFrom,
                                context.stamp.with(LineageResolution::Parsed, owner));
        }
    }
    for (const std::string& read_id : read_ids) {
        insert_lineage_edge(builder, owner, read_id, LineageRelationship::DerivesFrom,
                            context.stamp.with(LineageResolution::Parsed));
    }
    for (const std::string& call : statement.calls) {
        std::vector<std::string_view> parts = split_on_char(call, '.');
        if (parts.size() != 3) continue;
        if (std::optional<std::string> routine = routine_node_id(parts[0], parts[1], parts[2])) {
            insert_lineage_edge(builder, owner, std::move(*routine), LineageRelationship::Calls,
                                context.stamp.with(LineageResolution::Parsed));
        }
    }
}

// A loop body's first round reads what existed before the loop; a later round also reads the
// temporary tables the rounds before it made. So the body of a loop that makes one is resolved a
// second time after its first round, as written, which adds what a name read before its table
// is made stands for in a later round. Loops nested in it run again with it, so no statement is
// resolved more than twice.
bool body_makes_temporary_table(const std::vector<StatementTableRefs>& statements, size_t loop) {
    for (size_t i = loop + 1; i < statements[loop].loop_body_end; ++i) {
        if (statements[i].creates_temporary_table) return true;
    }
    return false;
}

void add_parsed_statements(const ScriptContext& context, TemporaryTables& temporary_tables,
                           std::vector<StatementTableRefs>& statements) {
    std::vector<StatementTableRefs> second_round;
    size_t outer_loop_end = 0;  // one past the body of the outermost loop met last
    for (size_t i = 0; i < statements.size(); ++i) {
        if (i >= outer_loop_end && statements[i].loop_body_end > i + 1) {
            outer_loop_end = statements[i].loop_body_end;
            if (body_makes_temporary_table(statements, i)) {
                second_round.assign(
                    statements.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    statements.begin() + static_cast<std::ptrdiff_t>(outer_loop_end));
            }
        }
        temporary_tables.resolve(statements[i]);
        add_statement_edges(context, statements[i]);
        if (i + 1 == outer_loop_end) {
            for (StatementTableRefs& statement : second_round) {
                temporary_tables.resolve(statement);
                add_statement_edges(context, statement);
            }
            second_round.clear();
        }
    }
}

void add_heuristic_script_edges(const ScriptContext& context,
                                const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::optional<BigQueryTableRef> source = context.table(name);
        if (!source) continue;
        insert_lineage_edge(context.builder, std::string(context.owner_id),
                            add_table(context.builder, *source), LineageRelationship::DerivesFrom,
                            context.stamp.with(LineageResolution::Heuristic));
    }
}

// A column known only by its name: the SQL says nothing of its type, mode or description.
ColumnSpec named_column(const std::string& name) {
    ColumnSpec spec;
    spec.name = name;
    return spec;
}

// Columns share their source lists, so n columns read from a STRUCT of n fields hold n*n
// column/source pairs in lists of n. Columns of one name that share a list make the same edges,
// so each such pair of name and list is walked once; and once an edge is left out for the
// export's bound the rest of the query is passed over whole. The work stays that of the edges
// kept and the columns seen.
void add_column_edges(LineageBuilder& builder, const ColumnAnalysis& analysis,
                      const BigQueryTableRef& target, const EdgeStamp& stamp) {
    // Ids are the input's choice, so they key an ordered set, which no chosen names can slow.
    std::set<std::pair<std::string, const void*>> walked;
    for (const OutputColumn& column : analysis.columns) {
        const auto [walk, fresh] =
            walked.emplace(column_node_id(target, column.name), column.sources.get());
        if (!fresh) continue;
        const std::string& target_id = walk->first;
        bool target_added = false;
        for (const ColumnSource& source : *column.sources) {
            std::optional<BigQueryTableRef> source_table =
                usable_table(source.table, target.project, target.dataset);
            if (!source_table) continue;
            // An edge left out names no column either.
            if (!insert_lineage_edge(
                    builder, target_id, column_node_id(*source_table, source.column),
                    LineageRelationship::ColumnDerivesFrom, stamp.with(LineageResolution::Parsed)))
                return;
            if (!target_added) {
                add_column_nodes(builder, target, {named_column(column.name)});
                target_added = true;
            }
            add_column_nodes(builder, *source_table, {named_column(source.column)});
        }
    }
}

void add_parsed_query_lineage(LineageBuilder& builder, const ColumnAnalysis& analysis,
                              const BigQueryTableRef& target, const EdgeStamp& stamp,
                              std::string_view label) {
    const std::string target_id = table_node_id(target);
    for (const std::string& name : analysis.tables) {
        std::optional<BigQueryTableRef> source = usable_table(name, target.project, target.dataset);
        if (!source) continue;
        insert_lineage_edge(builder, target_id, add_table(builder, *source),
                            LineageRelationship::DerivesFrom,
                            stamp.with(LineageResolution::Parsed));
    }
    if (!analysis.untraced.empty()) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": column lineage left out; tables only",
                             analysis.untraced);
        return;
    }
    add_column_edges(builder, analysis, target, stamp);
    if (analysis.has_star) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": SELECT * limits column lineage",
                             "star projections without schema resolve at table level only");
    }
}

// Why a text was scanned instead of parsed, as its warnings say it.
std::string_view unparsed_reason(bool refused) {
    return refused ? ": SQL not analysed past the call's allowance" : ": SQL not parseable";
}

void add_heuristic_query_lineage(LineageBuilder& builder, const std::vector<std::string>& names,
                                 const BigQueryTableRef& target, const EdgeStamp& stamp,
                                 std::string_view label, const std::string& error, bool refused) {
    std::string message = std::string(label) + std::string(unparsed_reason(refused));
    if (names.empty()) {
        push_lineage_warning(builder.diagnostics, message + "; no lineage extracted", error);
        return;
    }
    push_lineage_warning(builder.diagnostics, message + "; heuristic table refs used", error);
    const std::string target_id = table_node_id(target);
    for (const std::string& name : names) {
        std::optional<BigQueryTableRef> source = usable_table(name, target.project, target.dataset);
        // A query's own target in its text is most likely the DDL around it, not a read.
        if (!source || *source == target) continue;
        insert_lineage_edge(builder, target_id, add_table(builder, *source),
                            LineageRelationship::DerivesFrom,
                            stamp.with(LineageResolution::Heuristic));
    }
}

// What a query text is analysed into: its tables and columns, or why it did not parse and the
// names a textual scan finds in it instead.
struct QueryLineage {
    ParserJobResult<ColumnAnalysis> result;
    std::vector<std::string> scanned;  // only when `result` is an error
    bool refused = false;              // the call's allowance could not pay for the parse
};

// What a script text is analysed into: its statements as written, before temporary tables are
// expanded (that depends on the allowance left where the script runs), or for each piece that
// did not parse the names a textual scan finds in it.
struct ScriptLineage {
    std::vector<ParserJobResult<std::vector<StatementTableRefs>>> pieces;
    std::vector<std::vector<std::string>> scanned;  // one per piece; empty for a parsed one
    bool refused = false;  // the call's allowance could not pay for the parse: one scanned piece
};

const char* const kAllowanceSpent = "the call's allowance for analysing SQL is spent";

}  // namespace

// The analyses of one export's SQL texts, by text. What a text is analysed into depends on the
// text alone (defaults, owners and targets are applied where each place adds its edges), so a
// text that many views, jobs or routines share, read from one file or written once in a
// variable, is parsed and traced once. Texts are the input's choice, so they key a keyed hash;
// each key views the text its entry holds.
struct SqlAnalysisCache {
    // Column tracing and the expansion of temporary tables add detail to what a parse finds,
    // and a few texts could spend the whole allowance on them; they leave this much (a share of
    // what was left when the export first analysed SQL, kSqlParseReserveDivisor) for parsing
    // every text the export names.
    uint64_t detail_reserve = 0;
    template <typename T>
    struct Entry {
        std::string text;
        T lineage;
    };
    template <typename T>
    using Map = std::unordered_map<std::string_view, std::unique_ptr<const Entry<T>>,
                                   base::KeyedTextHash, std::equal_to<>>;
    Map<QueryLineage> queries;
    Map<ScriptLineage> scripts;
    // The ids of the tables add_table has added.
    std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> plain_tables;
};

namespace {

SqlAnalysisCache& analysis_cache(LineageBuilder& builder) {
    if (!builder.sql_analyses) {
        auto cache = std::make_shared<SqlAnalysisCache>();
        cache->detail_reserve = builder.call_allowance().left() / kSqlParseReserveDivisor;
        builder.sql_analyses = std::move(cache);
    }
    return *builder.sql_analyses;
}

bool first_plain_table(LineageBuilder& builder, const std::string& id) {
    return analysis_cache(builder).plain_tables.insert(id).second;
}

uint64_t detail_reserve(LineageBuilder& builder) {
    return analysis_cache(builder).detail_reserve;
}

// Pays for parsing `text` and walking it for its tables (kParseUnitsPerByte a byte).
bool pay_for_parse(base::CallAllowance& allowance, std::string_view text) {
    return allowance.spend(text.size() * sql::kParseUnitsPerByte);
}
// The names a textual scan finds in `text` (kTextualScanUnitsPerByte a byte), none when the
// allowance cannot pay for the scan.
std::vector<std::string> paid_textual_scan(base::CallAllowance& allowance, std::string_view text) {
    if (!allowance.spend(text.size() * kTextualScanUnitsPerByte)) return {};
    return scan_table_refs_textually(text);
}

// The cached analysis of `text`, made by `analyse` on first use.
template <typename T, typename Analyse>
const T& cached(SqlAnalysisCache::Map<T>& map, std::string_view text, const Analyse& analyse) {
    auto found = map.find(text);
    if (found != map.end()) return found->second->lineage;
    auto entry = std::make_unique<SqlAnalysisCache::Entry<T>>();
    entry->text = std::string(text);
    entry->lineage = analyse(std::string_view(entry->text));
    const std::string_view key = entry->text;
    return map.emplace(key, std::move(entry)).first->second->lineage;
}

const QueryLineage& query_lineage(LineageBuilder& builder, std::string_view sql) {
    base::CallAllowance& allowance = builder.call_allowance();
    const uint64_t reserve = detail_reserve(builder);
    SqlAnalysisCache::Map<QueryLineage>& queries = analysis_cache(builder).queries;
    // A text the allowance can neither parse nor scan is not kept: the allowance only shrinks,
    // so it could not pay for it at a later place either.
    if (!allowance.affords(sql.size() * kTextualScanUnitsPerByte) && !queries.contains(sql)) {
        allowance.note_refusal();
        static const QueryLineage kRefused{std::string(kAllowanceSpent), {}, true};
        return kRefused;
    }
    return cached(queries, sql, [&](std::string_view text) {
        QueryLineage lineage;
        if (pay_for_parse(allowance, text)) {
            lineage.result = run_column_analysis(text, allowance, reserve);
        } else {
            lineage.result = std::string(kAllowanceSpent);
            lineage.refused = true;
        }
        if (lineage.result.index() != 0) lineage.scanned = paid_textual_scan(allowance, text);
        return lineage;
    });
}

// The statements of a script, or of its pieces; a piece's views into the script are kept only
// long enough to scan what did not parse.
const ScriptLineage& script_lineage(LineageBuilder& builder, std::string_view sql) {
    base::CallAllowance& allowance = builder.call_allowance();
    return cached(analysis_cache(builder).scripts, sql, [&allowance](std::string_view text) {
        ScriptLineage lineage;
        if (!pay_for_parse(allowance, text)) {
            lineage.refused = true;
            lineage.pieces.push_back(std::string(kAllowanceSpent));
            lineage.scanned.push_back(paid_textual_scan(allowance, text));
            return lineage;
        }
        ScriptScan scan = run_script_scan(text);
        for (size_t i = 0; i < scan.texts.size(); ++i) {
            lineage.scanned.push_back(scan.results[i].index() == 0
                                          ? std::vector<std::string>{}
                                          : paid_textual_scan(allowance, scan.texts[i]));
        }
        lineage.pieces = std::move(scan.results);
        return lineage;
    });
}

void warn_incomplete_expansion(LineageBuilder& builder, const TemporaryTables& temporary_tables,
                               std::string_view label) {
    if (temporary_tables.complete()) return;
    std::string detail =
        temporary_tables.allowance_spent()
            ? "reads of temporary tables past what the call's allowance for analysing SQL pays "
              "for were left out"
            : "reads of temporary tables past " + std::to_string(kMaxTemporaryTableExpansion) +
                  " table names were left out";
    push_lineage_warning(builder.diagnostics,
                         std::string(label) + ": temporary tables read too often",
                         std::move(detail));
}

}  // namespace

void analyze_sql_script(LineageBuilder& builder, std::string_view sql, std::string_view owner_id,
                        const std::optional<std::string>& default_project,
                        const std::optional<std::string>& default_dataset, SqlRole role,
                        std::optional<SqlProvenance> provenance, std::string_view label) {
    const ScriptContext context{builder, owner_id, default_project, default_dataset,
                                EdgeStamp{role, provenance}};
    const ScriptLineage& lineage = script_lineage(builder, sql);
    // Each place expands the temporary tables into edges of its own, and pays for that.
    TemporaryTables temporary_tables(builder.call_allowance(), detail_reserve(builder));
    bool any_parsed = false;
    for (size_t i = 0; i < lineage.pieces.size(); ++i) {
        if (const auto* parsed = std::get_if<0>(&lineage.pieces[i])) {
            any_parsed = true;
            std::vector<StatementTableRefs> statements = *parsed;
            add_parsed_statements(context, temporary_tables, statements);
        } else {
            add_heuristic_script_edges(context, lineage.scanned[i]);
        }
    }
    if (lineage.refused) {
        push_lineage_warning(
            builder.diagnostics,
            std::string(label) + std::string(unparsed_reason(true)) + "; heuristic lineage only",
            "table-level references were scanned textually, as far as the allowance paid for");
    } else if (!lineage.pieces.empty() && !any_parsed) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": no statement parsed; heuristic lineage only",
                             "table-level references were scanned textually");
    }
    warn_incomplete_expansion(builder, temporary_tables, label);
}

void analyze_query_columns(LineageBuilder& builder, std::string_view sql,
                           const BigQueryTableRef& target, SqlRole role,
                           std::optional<SqlProvenance> provenance, std::string_view label) {
    // A dbt table that could not be placed is no node, so nothing may hang off it.
    if (target.project == UNRESOLVED_PROJECT) return;
    const EdgeStamp stamp{role, provenance};
    const QueryLineage& lineage = query_lineage(builder, sql);
    if (const auto* analysis = std::get_if<0>(&lineage.result)) {
        add_parsed_query_lineage(builder, *analysis, target, stamp, label);
    } else {
        add_heuristic_query_lineage(builder, lineage.scanned, target, stamp, label,
                                    std::get<1>(lineage.result), lineage.refused);
    }
}

void analyze_query_property(LineageBuilder& builder, const Expr& expression,
                            const StaticScope& variables, const BigQueryTableRef& target,
                            SqlRole role, std::string_view logical_name,
                            std::string_view property_path) {
    std::string label = std::string(logical_name) + "." + std::string(property_path);
    std::optional<ResolvedSql> sql =
        resolve_sql_text(expression, variables, builder.options.project_dir, label,
                         builder.diagnostics, builder.text_bytes_left);
    if (!sql) return;
    analyze_query_columns(builder, sql->text, target, role, sql->provenance, label);
}

std::vector<std::string> derives_from_targets(const LineageBuilder& builder, std::string_view id) {
    std::vector<std::string> targets;
    // Keys order by source first, so the edges of `id` form one run starting here.
    auto entry = builder.edges.lower_bound(LineageEdgeKey{id, {}, {}});
    for (; entry != builder.edges.end() && entry->first.source_id == id; ++entry) {
        if (entry->first.relationship == LineageRelationship::DerivesFrom) {
            targets.emplace_back(entry->first.target_id);
        }
    }
    return targets;
}

}  // namespace zelkor::core
