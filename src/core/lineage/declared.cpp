#include "core/lineage/declared.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/keyed_hash.h"

#include "core/limits.h"
#include "core/lineage/properties.h"

namespace zelkor::core {

namespace {

LineageEdgeAttributes declared_attributes() {
    return LineageEdgeAttributes{LineageResolution::Declared, std::nullopt, std::nullopt,
                                 std::nullopt};
}

// A table of a document with the id its edges name, and its declared columns (produced tables
// only).
struct DeclaredTable {
    BigQueryTableRef ref;
    std::string id;
    std::vector<ColumnSpec> columns;
};

// One columnLineage entry: the output column's id (none when it cannot be read, which each
// output warns about) and the ids of the source columns that can be read.
struct DeclaredColumnEdges {
    std::string output_text;
    std::optional<std::string> output_id;
    std::vector<std::string> source_ids;
};

// A document as the export reads it once, whichever outputs name it: what it adds does not
// depend on the output, only on its text and the export's default project. Nodes and edges are
// only ever added, the first producer of a node fixes its kind, and a declared edge is never
// replaced, so once one output has added a document's nodes and edges a further output naming it
// would add nothing: it only gives the document's warnings again.
struct ReadDocument {
    std::optional<std::string> error;  // the reader's text when the document is not valid
    std::vector<DeclaredTable> produced;
    std::vector<DeclaredTable> consumed;
    std::vector<DeclaredColumnEdges> column_edges;
    size_t column_nodes = 0;
    size_t column_edge_count = 0;
    bool names_too_long = false;  // some table was left out for a name too long for its id
    bool added = false;           // an output has added its nodes and edges
    // The allowance could not pay for its table pairs then; it only shrinks during the walk, so
    // it cannot pay for them later either.
    bool pairs_refused = false;
};

}  // namespace

struct DeclaredDocuments {
    std::unordered_map<std::string, ReadDocument, base::KeyedTextHash, std::equal_to<>> by_text;
    size_t recorded_bytes = 0;  // of the texts in by_text
};

namespace {

std::optional<BigQueryTableRef> entity_table(const LineageBuilder& builder,
                                             const DeclaredEntity& entity) {
    const std::optional<std::string>& project =
        entity.project ? entity.project : builder.default_project;
    if (!project) return std::nullopt;
    return make_table_ref(*project, entity.dataset, entity.table);
}

bool entity_name_too_long(const LineageBuilder& builder, const DeclaredEntity& entity) {
    const std::optional<std::string>& project =
        entity.project ? entity.project : builder.default_project;
    return (project && lineage_name_too_long(*project)) || lineage_name_too_long(entity.dataset) ||
           lineage_name_too_long(entity.table);
}

std::vector<DeclaredTable> read_tables(const LineageBuilder& builder,
                                       const std::vector<DeclaredEntity>& entities,
                                       bool with_columns, ReadDocument& document) {
    std::vector<DeclaredTable> tables;
    for (const DeclaredEntity& entity : entities) {
        std::optional<BigQueryTableRef> ref = entity_table(builder, entity);
        if (!ref) {
            document.names_too_long =
                document.names_too_long || entity_name_too_long(builder, entity);
            continue;
        }
        DeclaredTable table{std::move(*ref), {}, {}};
        table.id = table_node_id(table.ref);
        if (with_columns) {
            table.columns.reserve(entity.columns.size());
            for (const DeclaredColumn& column : entity.columns) {
                ColumnSpec spec;
                spec.name = column.name;
                spec.type = column.type;
                spec.description = column.description;
                table.columns.push_back(std::move(spec));
            }
            document.column_nodes += table.columns.size();
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

struct ColumnRef {
    BigQueryTableRef table;
    std::string_view column;
};

// "project.dataset.table.column" (or "dataset.table.column" with a default project): the
// table before the last ".", the column after it.
std::optional<ColumnRef> parse_column_ref(const LineageBuilder& builder, std::string_view text) {
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::optional<BigQueryTableRef> table =
        parse_table_name(text.substr(0, dot), builder.default_project, std::nullopt);
    if (!table) return std::nullopt;
    return ColumnRef{std::move(*table), text.substr(dot + 1)};
}

DeclaredColumnEdges read_column_edges(const LineageBuilder& builder,
                                      const DeclaredColumnLineage& entry) {
    DeclaredColumnEdges edges{entry.output, std::nullopt, {}};
    std::optional<ColumnRef> output = parse_column_ref(builder, entry.output);
    if (!output) return edges;
    edges.output_id = column_node_id(output->table, output->column);
    for (const std::string& from : entry.from) {
        std::optional<ColumnRef> source = parse_column_ref(builder, from);
        if (source) edges.source_ids.push_back(column_node_id(source->table, source->column));
    }
    return edges;
}

ReadDocument read_document(const LineageBuilder& builder, std::string_view text) {
    ReadDocument document;
    auto parsed = parse_declared_lineage(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        document.error = std::move(*error);
        return document;
    }
    const DeclaredLineage& lineage = std::get<DeclaredLineage>(parsed);
    document.produced = read_tables(builder, lineage.produces, true, document);
    document.consumed = read_tables(builder, lineage.consumes, false, document);
    for (const DeclaredColumnLineage& entry : lineage.column_lineage) {
        document.column_edges.push_back(read_column_edges(builder, entry));
        document.column_edge_count += document.column_edges.back().source_ids.size();
    }
    return document;
}

// The document of `text`, read on its first use in the export. Documents are kept while their
// texts stay within kMaxDeclaredDocumentBytes; a further one is read for each use.
ReadDocument& document_of(LineageBuilder& builder, const std::string& text,
                          std::optional<ReadDocument>& unrecorded) {
    if (!builder.declared_documents)
        builder.declared_documents = std::make_shared<DeclaredDocuments>();
    DeclaredDocuments& documents = *builder.declared_documents;
    if (const auto known = documents.by_text.find(text); known != documents.by_text.end())
        return known->second;
    ReadDocument document = read_document(builder, text);
    if (text.size() > kMaxDeclaredDocumentBytes - documents.recorded_bytes)
        return unrecorded.emplace(std::move(document));
    documents.recorded_bytes += text.size();
    return documents.by_text.emplace(text, std::move(document)).first->second;
}

void add_tables(LineageBuilder& builder, const std::vector<DeclaredTable>& tables) {
    for (const DeclaredTable& table : tables) {
        ensure_table_node(builder, table.ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
        if (!table.columns.empty()) add_column_nodes(builder, table.ref, table.columns);
    }
}

bool too_many_pairs(const ReadDocument& document) {
    const size_t products = document.produced.size();
    return products > 0 && document.consumed.size() > kMaxDeclaredTableEdges / products;
}

void warn_pairs_refused(LineageBuilder& builder, const NamedExpr& output) {
    push_lineage_warning(
        builder.diagnostics,
        "output '" + output.name + "' table pairs exceed the export's work allowance",
        "table-level edges omitted; one export may spend about as much work as its project's "
        "size pays for");
}

// Leaves the edges out, with a warning, when the call's allowance cannot pay for them.
void add_table_pairs(LineageBuilder& builder, const NamedExpr& output, ReadDocument& document) {
    const uint64_t pairs = uint64_t{document.produced.size()} * document.consumed.size();
    if (pairs == 0 || too_many_pairs(document)) return;
    if (!builder.call_allowance().spend(pairs * kDeclaredTablePairUnits)) {
        document.pairs_refused = true;
        warn_pairs_refused(builder, output);
        return;
    }
    for (const DeclaredTable& product : document.produced) {
        for (const DeclaredTable& source : document.consumed) {
            insert_lineage_edge(builder, product.id, source.id, LineageRelationship::DerivesFrom,
                                declared_attributes());
        }
    }
}

// The document's column edges; with `add_edges` false only the warnings about the entries it
// cannot read, which every output naming the document gives.
void add_column_edges(LineageBuilder& builder, const ReadDocument& document, bool add_edges) {
    for (const DeclaredColumnEdges& edges : document.column_edges) {
        if (!edges.output_id) {
            push_lineage_warning(
                builder.diagnostics,
                "declared columnLineage output '" + edges.output_text + "' unparseable",
                "use project.dataset.table.column");
            continue;
        }
        if (!add_edges) continue;
        for (const std::string& source : edges.source_ids) {
            insert_lineage_edge(builder, *edges.output_id, source,
                                LineageRelationship::ColumnDerivesFrom, declared_attributes());
        }
    }
}

// What an output's tables, columns and column edges cost from the call's allowance, before its
// table pairs.
uint64_t document_units(const ReadDocument& document) {
    const uint64_t tables = document.produced.size() + document.consumed.size();
    return (tables + document.column_nodes) * kDeclaredEntityUnits +
           uint64_t{document.column_edge_count} * kDeclaredTablePairUnits;
}

}  // namespace

bool is_declared_lineage_output(std::string_view name) {
    return name == "lineage" || name.ends_with("Lineage");
}

void read_declared_lineage(LineageBuilder& builder, const NamedExpr& output,
                           const StaticScope& variables) {
    std::optional<std::string> text = resolve_static_string(output.value, variables);
    if (!text && variables.memo.build_exhausted) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declared lineage skipped",
                             "static resolution has spent its work budget");
        return;
    }
    if (!text) {
        push_lineage_warning(
            builder.diagnostics,
            "output '" + output.name + "' is not a literal; declared lineage skipped",
            "runtime hooks can publish dynamic lineage post-deploy using the same ids");
        return;
    }
    if (!pay_lineage_text(builder.text_bytes_left, text->size())) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declared lineage skipped",
                             lineage_text_budget_detail());
        return;
    }
    std::optional<ReadDocument> unrecorded;
    ReadDocument& document = document_of(builder, *text, unrecorded);
    if (document.error) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' is not valid declared-lineage JSON",
                             *document.error);
        return;
    }
    const bool add = !document.added;
    if (add && !builder.call_allowance().spend(document_units(document))) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declared lineage skipped",
                             "its tables exceed the export's work allowance; one export may "
                             "spend about as much work as its project's size pays for");
        return;
    }
    if (document.names_too_long)
        warn_lineage_name_too_long(builder.diagnostics, "output", output.name);
    if (add) {
        add_tables(builder, document.produced);
        add_tables(builder, document.consumed);
    }
    if (too_many_pairs(document)) {
        push_lineage_warning(builder.diagnostics,
                             "output '" + output.name + "' declares too many table pairs",
                             "table-level edges omitted; at most " +
                                 std::to_string(kMaxDeclaredTableEdges) + " are kept");
    }
    if (add) {
        add_table_pairs(builder, output, document);
    } else if (document.pairs_refused) {
        warn_pairs_refused(builder, output);
    }
    add_column_edges(builder, document, add);
    document.added = true;
}

}  // namespace zelkor::core
