// sql_inspect [--query] [--repeat N]: reads SQL on stdin and prints one JSON document.
//
//   statements: {"statements": [{"kind", "target", "tables"}], "error"}; a block, branch or
//               loop adds "nested": its statements in the same form, and its "tables" then
//               hold the names its nested statements read as well
//   --query:    {"columns": [{"name", "star", "sources": [{"table", "column"}]}], "tables",
//                "error"}
//
// Tables are dotted paths of the names that are tables (not WITH tables or array paths), in
// text order. With --split, stdin holds many texts separated by lines of "----" and one
// document per text is printed per line; --repeat N runs the whole job N times first, for
// timing.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sql/sql.h"

namespace {

using zelkor::sql::TableRef;
using zelkor::sql::TableRefKind;

void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// An absent value is written as the JSON literal null rather than an empty string, so readers can
// tell the two apart.
void write_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        write_string(out, *text);
    } else {
        out += "null";
    }
}

// Only references of kind Table are printed, so WITH tables and array paths are left out. `first`
// puts ", " before every entry after the first written one, not merely after index zero, so
// skipped entries leave no stray commas.
void write_tables(std::string& out, const std::vector<TableRef>& tables) {
    out += '[';
    bool first = true;
    for (const TableRef& table : tables) {
        if (table.kind != TableRefKind::Table) {
            continue;
        }
        if (!first) {
            out += ", ";
        }
        first = false;
        write_string(out, zelkor::sql::dotted_name(table.name));
    }
    out += ']';
}

// Recurses into `nested`, so a block, branch or loop prints its inner statements in the same form.
// The "nested" key is written only when that list is non-empty, while "target" is always present
// and becomes null when the summary has none.
void write_statement(std::string& out, const zelkor::sql::StatementSummary& summary) {
    out += "{\"kind\": ";
    write_string(out, zelkor::sql::statement_kind_name(summary.kind));
    out += ", \"target\": ";
    write_optional(out, summary.target ? std::optional(zelkor::sql::dotted_name(*summary.target))
                                       : std::nullopt);
    out += ", \"tables\": ";
    write_tables(out, zelkor::sql::tables_read(summary));
    if (!summary.nested.empty()) {
        out += ", \"nested\": [";
        for (size_t i = 0; i < summary.nested.size(); ++i) {
            out += i == 0 ? "" : ", ";
            write_statement(out, summary.nested[i]);
        }
        out += ']';
    }
    out += '}';
}

// A parse failure still yields the same two keys: an empty statement list and the error text.
// Success ends with "error": null, so every document has both keys.
std::string inspect_statements(std::string_view sql) {
    std::string out = "{\"statements\": [";
    auto parsed = zelkor::sql::parse_script(sql);
    if (!parsed) {
        out += "], \"error\": ";
        write_string(out, parsed.error().to_string());
        return out + "}";
    }
    bool first = true;
    for (const auto& summary : zelkor::sql::summarize_statements(parsed.value())) {
        out += first ? "" : ", ";
        first = false;
        write_statement(out, summary);
    }
    return out + "], \"error\": null}";
}

// A failed analysis writes empty "columns" and "tables" arrays beside the error, so the document
// keeps the shape it has on success.
std::string inspect_query(std::string_view sql) {
    std::string out = "{\"columns\": [";
    auto analysis = zelkor::sql::analyze_query(sql);
    if (!analysis) {
        out += "], \"tables\": [], \"error\": ";
        write_string(out, analysis.error().to_string());
        return out + "}";
    }
    bool first = true;
    for (const auto& column : analysis.value().columns) {
        out += first ? "{" : ", {";
        first = false;
        out += "\"name\": ";
        write_optional(out, column.name);
        out += column.star ? ", \"star\": true" : ", \"star\": false";
        out += ", \"sources\": [";
        for (size_t i = 0; i < column.sources.size(); ++i) {
            out += i == 0 ? "{\"table\": " : ", {\"table\": ";
            write_optional(out, column.sources[i].table);
            out += ", \"column\": ";
            write_string(out, column.sources[i].column);
            out += '}';
        }
        out += "]}";
    }
    out += "], \"tables\": ";
    write_tables(out, analysis.value().tables);
    return out + ", \"error\": null}";
}

// The returned views point into `input`, which must outlive them. The separator "\n----\n" is six
// characters, and each text keeps the newline before it: "a\n----\nb" gives "a\n" and "b". A
// separator at the very end leaves start equal to the size, so the loop adds one final empty text.
std::vector<std::string_view> split_texts(std::string_view input) {
    std::vector<std::string_view> texts;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find("\n----\n", start);
        if (end == std::string_view::npos) {
            texts.push_back(input.substr(start));
            break;
        }
        texts.push_back(input.substr(start, end - start + 1));
        start = end + 6;
    }
    return texts;
}

}  // namespace

// An unknown argument, or --repeat with no value after it, prints the usage line and exits with
// status 2.
int main(int argc, char** argv) {
    bool query = false;
    bool split = false;
    long repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--query") {
            query = true;
        } else if (arg == "--split") {
            split = true;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::stol(argv[++i]);
        } else {
            std::cerr << "usage: sql_inspect [--query] [--split] [--repeat N] < sql\n";
            return 2;
        }
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Without --split, the whole of stdin is a single text.
    std::vector<std::string_view> texts =
        split ? split_texts(input) : std::vector<std::string_view>{input};
    std::string out;
    // `out` is cleared at the start of every round, so only the last round's documents are
    // printed, and the earlier rounds serve only as timing work.
    for (long round = 0; round < repeat; ++round) {
        out.clear();
        for (std::string_view text : texts) {
            out += query ? inspect_query(text) : inspect_statements(text);
            out += '\n';
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
