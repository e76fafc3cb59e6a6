// The temporary tables of one script. A table made by CREATE TEMP TABLE lives in the script's
// session, not in any dataset, so it is no node of the lineage graph: a statement that reads it
// reads what it was built from, and a statement that writes it only adds to what it is built
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/call_allowance.h"
#include "base/keyed_hash.h"
#include "core/lineage/sql_parser_job.h"

namespace zelkor::core {

class TemporaryTables {
public:
    // Each name a read of a temporary table stands for pays kTemporaryTableNameUnits from
    // `allowance`, the call's, while that keeps `reserve` units for other work.
    TemporaryTables(base::CallAllowance& allowance, uint64_t reserve);

    // Rewrites one statement, the statements taken in script order: each read of a temporary
    // table made earlier becomes the names that table was built from so far, and each write to
    // one is dropped once the statement's reads are added to what the table is built from. A
    // temporary table has a one-part name, which _SESSION may qualify; a name read or written
    // before its table is made, or after it is dropped, is an ordinary name. A table made or
    // dropped under a branch or loop may still be what it was before, so there making it adds
    // to what it was built from and dropping it changes nothing.
    void resolve(StatementTableRefs& statement);

    // False once reads of temporary tables stood for more names than one script may expand to
    // (kMaxTemporaryTableExpansion), or than the allowance could pay for; the names past that
    // were left out.
    bool complete() const { return !overflowed_ && !allowance_spent_; }
    // Whether it was the allowance that ended the expansion.
    bool allowance_spent() const { return allowance_spent_; }

private:
    struct Sources {
        std::vector<std::string> names;
        std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>> seen;

        void add(const std::string& name) {
            if (seen.insert(name).second) names.push_back(name);
        }
    };

    void expand_reads(std::vector<std::string>& reads);
    void record_writes(StatementTableRefs& statement);
    void record_drop(const StatementTableRefs& statement);

    // Keyed: the names come from the script, which must not choose colliding ones.
    std::unordered_map<std::string, Sources, base::KeyedTextHash, std::equal_to<>> tables_;
    base::CallAllowance& allowance_;
    uint64_t reserve_;
    size_t names_left_;
    bool overflowed_ = false;
    bool allowance_spent_ = false;
};

}  // namespace zelkor::core
