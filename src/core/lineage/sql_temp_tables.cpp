/*
 * Rewrites a script's statements, taken in order, so that no temporary table remains in their
 * reads or writes. resolve runs expand_reads, then record_writes, then record_drop. The order
 * means a statement that reads and writes the same temporary table reads its earlier sources, and
 * sources are stored already expanded. Expansion is bounded by a per-script name count and by the
 * shared call allowance; hitting either sets a flag that complete() reports.
 */
#include "core/lineage/sql_temp_tables.h"

#include <string_view>
#include <utility>

#include "core/limits.h"

namespace zelkor::core {

namespace {

// A dotted name of more than one part names a dataset table, never a temporary one, so only
// one-part names are ever kept as temporary tables.
bool is_one_part(std::string_view name) {
    return name.find('.') == std::string_view::npos;
}

// A session's temporary table may also be named with the _SESSION qualifier.
std::string_view session_table_name(std::string_view name) {
    constexpr std::string_view kSessionQualifier = "_SESSION.";
    return name.starts_with(kSessionQualifier) ? name.substr(kSessionQualifier.size()) : name;
}

}  // namespace

TemporaryTables::TemporaryTables(base::CallAllowance& allowance, uint64_t reserve)
    : allowance_(allowance), reserve_(reserve), names_left_(kMaxTemporaryTableExpansion) {}

void TemporaryTables::resolve(StatementTableRefs& statement) {
    // Until some statement creates a temporary table, no name can be one, so statements pass
    // through unchanged.
    if (tables_.empty() && !statement.creates_temporary_table) return;
    expand_reads(statement.reads);
    record_writes(statement);
    record_drop(statement);
}

// A temporary table read twice in one statement is expanded once.
void TemporaryTables::expand_reads(std::vector<std::string>& reads) {
    std::vector<std::string> expanded;
    std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> expanded_tables;
    for (std::string& read : reads) {
        const std::string_view name = session_table_name(read);
        auto table = tables_.find(name);
        if (table == tables_.end()) {
            expanded.push_back(std::move(read));
            continue;
        }
        // A second read of the same table adds nothing, since its names are already in `expanded`.
        if (!expanded_tables.emplace(name).second) continue;
        for (const std::string& source : table->second.names) {
            if (names_left_ == 0) {
                overflowed_ = true;
                break;
            }
            // Checks what is left before spending, so `reserve_` stays untouched: with reserve R
            // and cost c, spending goes on only while at least R + c units remain.
            if (allowance_.left() < reserve_ + kTemporaryTableNameUnits ||
                !allowance_.spend(kTemporaryTableNameUnits)) {
                allowance_spent_ = true;
                break;
            }
            --names_left_;
            expanded.push_back(source);
        }
    }
    reads = std::move(expanded);
}

void TemporaryTables::record_writes(StatementTableRefs& statement) {
    std::vector<std::string> writes;
    for (std::string& write : statement.writes) {
        const std::string_view name = session_table_name(write);
        if (!is_one_part(name)) {
            writes.push_back(std::move(write));
            continue;
        }
        auto table = tables_.find(name);
        // An unconditional create replaces earlier sources; a conditional one keeps them and adds
        // to them.
        if (statement.creates_temporary_table && !statement.conditional) {
            // CREATE OR REPLACE TEMP TABLE starts the table afresh.
            table = tables_.insert_or_assign(std::string(name), Sources{}).first;
        } else if (statement.creates_temporary_table) {
            table = tables_.try_emplace(std::string(name)).first;
        } else if (table == tables_.end()) {
            writes.push_back(std::move(write));
            continue;
        }
        for (const std::string& read : statement.reads) table->second.add(read);
    }
    statement.writes = std::move(writes);
}

void TemporaryTables::record_drop(const StatementTableRefs& statement) {
    // A drop under a branch or loop may not run, so the table keeps its sources.
    if (statement.dropped_table.empty() || statement.conditional) return;
    const auto table = tables_.find(session_table_name(statement.dropped_table));
    if (table != tables_.end()) tables_.erase(table);
}

}  // namespace zelkor::core
