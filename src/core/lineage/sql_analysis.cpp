#include "core/lineage/sql_analysis.h"

#include <set>
#include <utility>
#include <variant>

#include "core/limits.h"
#include "core/lineage/properties.h"
#include "core/lineage/sql_parser_job.h"
#include "core/lineage/sql_temp_tables.h"
#include "core/lineage/sql_text.h"
#include "core/packages.h"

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

// Adds the table and returns its id.
std::string add_table(LineageBuilder& builder, const BigQueryTableRef& ref) {
    ensure_table_node(builder, ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
    return table_node_id(ref);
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

void add_statement_edges(const ScriptContext& context, const StatementTableRefs& statement) {
    LineageBuilder& builder = context.builder;
    const std::string owner(context.owner_id);
    for (const std::string& write : statement.writes) {
        std::optional<BigQueryTableRef> written = context.table(write);
        if (!written) continue;
        std::string written_id = add_table(builder, *written);
        insert_lineage_edge(builder, owner, written_id, LineageRelationship::WritesTo,
                            context.stamp.with(LineageResolution::Parsed));
        for (const std::string& read : statement.reads) {
            std::optional<BigQueryTableRef> source = context.table(read);
            if (!source) continue;
            insert_lineage_edge(builder, written_id, add_table(builder, *source),
                                LineageRelationship::DerivesFrom,
                                context.stamp.with(LineageResolution::Parsed, owner));
        }
    }
    for (const std::string& read : statement.reads) {
        std::optional<BigQueryTableRef> source = context.table(read);
        if (!source) continue;
        insert_lineage_edge(builder, owner, add_table(builder, *source),
                            LineageRelationship::DerivesFrom,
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

void add_heuristic_script_edges(const ScriptContext& context, std::string_view piece) {
    for (const std::string& name : scan_table_refs_textually(piece)) {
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
    add_column_edges(builder, analysis, target, stamp);
    if (analysis.has_star) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": SELECT * limits column lineage",
                             "star projections without schema resolve at table level only");
    }
}

void add_heuristic_query_lineage(LineageBuilder& builder, std::string_view sql,
                                 const BigQueryTableRef& target, const EdgeStamp& stamp,
                                 std::string_view label, std::string error) {
    std::vector<std::string> names = scan_table_refs_textually(sql);
    if (names.empty()) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": SQL not parseable; no lineage extracted",
                             std::move(error));
        return;
    }
    push_lineage_warning(builder.diagnostics,
                         std::string(label) + ": SQL not parseable; heuristic table refs used",
                         std::move(error));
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

}  // namespace

void analyze_sql_script(LineageBuilder& builder, std::string_view sql, std::string_view owner_id,
                        const std::optional<std::string>& default_project,
                        const std::optional<std::string>& default_dataset, SqlRole role,
                        std::optional<SqlProvenance> provenance, std::string_view label) {
    const ScriptContext context{builder, owner_id, default_project, default_dataset,
                                EdgeStamp{role, provenance}};
    ScriptScan scan = run_script_scan(sql);
    TemporaryTables temporary_tables;
    bool any_parsed = false;
    for (size_t i = 0; i < scan.texts.size(); ++i) {
        if (auto* statements = std::get_if<0>(&scan.results[i])) {
            any_parsed = true;
            add_parsed_statements(context, temporary_tables, *statements);
        } else {
            add_heuristic_script_edges(context, scan.texts[i]);
        }
    }
    if (!scan.texts.empty() && !any_parsed) {
        push_lineage_warning(builder.diagnostics,
                             std::string(label) + ": no statement parsed; heuristic lineage only",
                             "table-level references were scanned textually");
    }
    if (!temporary_tables.complete()) {
        push_lineage_warning(
            builder.diagnostics, std::string(label) + ": temporary tables read too often",
            "reads of temporary tables past " + std::to_string(kMaxTemporaryTableExpansion) +
                " table names were left out");
    }
}

void analyze_query_columns(LineageBuilder& builder, std::string_view sql,
                           const BigQueryTableRef& target, SqlRole role,
                           std::optional<SqlProvenance> provenance, std::string_view label) {
    // A dbt table that could not be placed is no node, so nothing may hang off it.
    if (target.project == UNRESOLVED_PROJECT) return;
    const EdgeStamp stamp{role, provenance};
    auto result = run_column_analysis(sql);
    if (auto* analysis = std::get_if<0>(&result)) {
        add_parsed_query_lineage(builder, *analysis, target, stamp, label);
    } else {
        add_heuristic_query_lineage(builder, sql, target, stamp, label,
                                    std::move(std::get<1>(result)));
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
