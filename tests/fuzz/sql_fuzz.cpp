// The SQL parser and analyser: the text as a script (every statement summarised with the tables
// it reads) and as one query traced to its output columns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sql/sql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto script = zelkor::sql::parse_script(text);
    if (script) {
        for (const zelkor::sql::StatementSummary& summary :
             zelkor::sql::summarize_statements(script.value())) {
            zelkor::sql::tables_read(summary);
        }
    } else {
        script.error().to_string();
    }

    auto analysis = zelkor::sql::analyze_query(text);
    if (analysis) {
        for (const zelkor::sql::TableRef& table : analysis.value().tables) {
            zelkor::sql::dotted_name(table.name);
        }
    }
    return 0;
}
