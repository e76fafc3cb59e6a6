/*
 * Parses YAML text into a YamlNode tree with libyaml. parse_yaml pulls events one at a time from a
 * ParserHandle and feeds each to YamlTreeBuilder until the builder reports the document finished.
 * A libyaml failure becomes a message with the problem, its one-based line and column, and any
 * context. A builder refusal carries the builder's message and whether the allowance ran out.
 * Memory failures throw std::bad_alloc instead of producing a message. yaml_equal and
 * number_as_double work on finished trees.
 */
#include "base/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <new>
#include <string>

#include "base/yaml_builder.h"

namespace zelkor::base {
namespace {

std::string place_text(size_t line0, size_t column0) {
    return "line " + std::to_string(line0 + 1) + " column " + std::to_string(column0 + 1);
}

std::string at_mark(const yaml_mark_t& mark) {
    return " at " + place_text(mark.line, mark.column);
}

// Reader errors (bad UTF-8, control characters) leave the marks at 0:0 and only give a byte
// offset; the place is counted from the text itself, in characters like libyaml's columns.
std::string place_of_offset(std::string_view text, size_t offset) {
    // The offset is clamped so that one past the end never reads beyond the text.
    offset = std::min(offset, text.size());
    size_t line = 0;
    size_t column = 0;
    for (size_t i = 0; i < offset; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 0;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return place_text(line, column);
}

std::string describe_parser_error(const yaml_parser_t& parser, std::string_view text) {
    std::string out = parser.problem != nullptr ? parser.problem : "unknown error";
    // Reader errors return here without context, because their marks hold no place.
    if (parser.error == YAML_READER_ERROR) {
        return out + " at " + place_of_offset(text, parser.problem_offset);
    }
    out += at_mark(parser.problem_mark);
    if (parser.context != nullptr) {
        out += ", ";
        out += parser.context;
        const yaml_mark_t& context = parser.context_mark;
        const yaml_mark_t& problem = parser.problem_mark;
        // The context's place is added only when it differs from the problem's, so the same place
        // is not printed twice.
        if (context.line != problem.line || context.column != problem.column) {
            out += at_mark(context);
        }
    }
    return out;
}

// Owns a libyaml parser for the span of one read.
class ParserHandle {
public:
    // The destructor deletes the parser only if initialization succeeded, and parse_yaml treats a
    // false ready() as out of memory.
    ParserHandle() { ready_ = yaml_parser_initialize(&parser_) != 0; }
    ~ParserHandle() {
        if (ready_) {
            yaml_parser_delete(&parser_);
        }
    }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
    bool ready() const { return ready_; }
    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_{};
    bool ready_ = false;
};

class EventHandle {
public:
    EventHandle() = default;
    // The event is deleted when its handle leaves scope, on every return path of the parse loop.
    ~EventHandle() { yaml_event_delete(&event_); }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    yaml_event_t* get() { return &event_; }

private:
    yaml_event_t event_{};
};

}  // namespace

// Non-numeric kinds give 0, and Int or UInt values beyond 2^53 round to the nearest double.
double YamlNode::number_as_double() const {
    switch (kind) {
        case YamlKind::Int:
            return static_cast<double>(int_value);
        case YamlKind::UInt:
            return static_cast<double>(uint_value);
        case YamlKind::Float:
            return float_value;
        default:
            return 0;
    }
}

// Kinds must match exactly, so Int 1, UInt 1 and Float 1.0 are all unequal. Floats compare with
// ==, so NaN never equals itself. Mappings compare entry by entry in order, so the same pairs in
// another order differ.
bool yaml_equal(const YamlNode& a, const YamlNode& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case YamlKind::Null:
            return true;
        case YamlKind::Bool:
            return a.bool_value == b.bool_value;
        case YamlKind::Int:
            return a.int_value == b.int_value;
        case YamlKind::UInt:
            return a.uint_value == b.uint_value;
        case YamlKind::Float:
            return a.float_value == b.float_value;
        case YamlKind::String:
            return a.text == b.text;
        case YamlKind::Sequence:
            return std::equal(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(),
                              yaml_equal);
        case YamlKind::Mapping:
            return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(),
                              b.entries.end(), [](const YamlEntry& x, const YamlEntry& y) {
                                  return yaml_equal(x.key, y.key) && yaml_equal(x.value, y.value);
                              });
    }
    // This is reached only for a kind outside the listed enumerators.
    return false;
}

YamlParseResult parse_yaml(std::string_view text) {
    // A fresh allowance is credited with the text's size for callers that have no budget of their
    // own.
    CallAllowance allowance;
    allowance.add_input(text.size());
    return parse_yaml(text, allowance);
}

YamlParseResult parse_yaml(std::string_view text, CallAllowance& allowance) {
    YamlParseResult result;
    ParserHandle parser;
    // libyaml's allocation failures are out of memory, not faults of the text.
    if (!parser.ready()) throw std::bad_alloc();
    // The length is passed explicitly, so the text need not end in a NUL.
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    YamlTreeBuilder builder(allowance);
    // Each pass gets a new EventHandle, so the previous event is freed before the next parse.
    while (!builder.finished()) {
        EventHandle event;
        if (yaml_parser_parse(parser.get(), event.get()) == 0) {
            // Memory errors are checked before the message is built, so they throw rather than
            // being reported as a fault of the text.
            if (parser.get()->error == YAML_MEMORY_ERROR) throw std::bad_alloc();
            result.error = describe_parser_error(*parser.get(), text);
            return result;
        }
        // over_allowance tells a refusal for a spent allowance apart from the builder's other
        // failures.
        if (!builder.on_event(*event.get())) {
            result.error = builder.failure();
            result.over_allowance = builder.over_allowance();
            return result;
        }
    }
    result.ok = true;
    // Every failure returns earlier, so the root is taken only on success.
    result.root = builder.take_root();
    return result;
}

}  // namespace zelkor::base
