#include "core/lineage/sql_temp_tables.h"

#include <utility>

#include "core/limits.h"

namespace zelkor::core {

namespace {

// A dotted name of more than one part names a dataset table, never a temporary one, so only
// one-part names are ever kept as temporary tables.
bool is_one_part(const std::string& name) {
    return name.find('.') == std::string::npos;
}

}  // namespace

TemporaryTables::TemporaryTables() : names_left_(kMaxTemporaryTableExpansion) {}

void TemporaryTables::resolve(StatementTableRefs& statement) {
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
        auto table = tables_.find(read);
        if (table == tables_.end()) {
            expanded.push_back(std::move(read));
            continue;
        }
        if (!expanded_tables.insert(read).second) continue;
        for (const std::string& source : table->second.names) {
            if (names_left_ == 0) {
                overflowed_ = true;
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
        if (!is_one_part(write)) {
            writes.push_back(std::move(write));
            continue;
        }
        auto table = tables_.find(write);
        if (statement.creates_temporary_table && !statement.conditional) {
            // CREATE OR REPLACE TEMP TABLE starts the table afresh.
            table = tables_.insert_or_assign(write, Sources{}).first;
        } else if (statement.creates_temporary_table) {
            table = tables_.try_emplace(write).first;
        } else if (table == tables_.end()) {
            writes.push_back(std::move(write));
            continue;
        }
        for (const std::string& read : statement.reads) table->second.add(read);
    }
    statement.writes = std::move(writes);
}

void TemporaryTables::record_drop(const StatementTableRefs& statement) {
    if (statement.dropped_table.empty() || statement.conditional) return;
    tables_.erase(statement.dropped_table);
}

}  // namespace zelkor::core
