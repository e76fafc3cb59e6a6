#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "base/yaml.h"
#include "core/jinja/value_text.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

// Plain scalars that read back as something other than a string begin with one of these; a
// string that does gets quoted so that the document means what the value was.
constexpr std::string_view kNonStringStarts = "0123456789+-.~nNtTfF";
// Numbers, booleans and null words are short; longer texts are never taken for them.
constexpr size_t kLongestNonStringWord = 64;

bool reads_back_as_non_string(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > kLongestNonStringWord ||
        kNonStringStarts.find(text.front()) == std::string_view::npos) {
        return false;
    }
    const base::YamlParseResult parsed = base::parse_yaml(text);
    return parsed.ok && !parsed.root.is_string();
}

// The encoding rule the YAML writer applies to a scalar: sequences of one to four bytes, with
// no overlong forms. It lets surrogates and values past U+10FFFF through, so the engine's own
// stricter check would refuse texts that the writer writes.
bool writer_accepts_encoding(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t width = 0;
        uint32_t value = 0;
        if (lead < 0x80) {
            width = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            width = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            width = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            width = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (width > text.size() - i) return false;
        for (size_t k = 1; k < width; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        constexpr uint32_t kSmallestOfWidth[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kSmallestOfWidth[width]) return false;
        i += width;
    }
    return true;
}

struct Sink {
    std::string& out;
    bool too_large = false;
    bool out_of_memory = false;
};

// Called from inside libyaml, so no exception may leave it: a failed append is recorded and
// rethrown once libyaml has returned.
int append_output(void* data, unsigned char* buffer, size_t size) {
    auto* sink = static_cast<Sink*>(data);
    if (size > kMaxSerializedValueBytes - sink->out.size()) {
        sink->too_large = true;
        return 0;
    }
    try {
        sink->out.append(reinterpret_cast<const char*>(buffer), size);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        return 0;
    }
    return 1;
}

class YamlWriter {
public:
    explicit YamlWriter(std::string& out) : sink_{out} {
        ready_ = yaml_emitter_initialize(&emitter_) != 0;
        // libyaml's allocation failures are out of memory, not faults of the value.
        if (!ready_) throw std::bad_alloc();
        yaml_emitter_set_output(&emitter_, &append_output, &sink_);
        yaml_emitter_set_unicode(&emitter_, 1);
        // No folding of long scalars: the text stays as the value has it.
        yaml_emitter_set_width(&emitter_, -1);
    }
    ~YamlWriter() {
        if (ready_) yaml_emitter_delete(&emitter_);
    }
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;

    bool write_document(const jinja::Value& value) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (!emit(event)) return false;
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        if (!emit(event) || !write(value)) return false;
        yaml_document_end_event_initialize(&event, 1);
        if (!emit(event)) return false;
        yaml_stream_end_event_initialize(&event);
        return emit(event);
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool emit(yaml_event_t& event) {
        if (yaml_emitter_emit(&emitter_, &event)) return true;
        if (sink_.out_of_memory || emitter_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
        if (sink_.too_large) {
            return fail("the serialised value exceeds the limit of " +
                        std::to_string(kMaxSerializedValueBytes) + " bytes");
        }
        return fail(emitter_.problem != nullptr ? emitter_.problem : "the YAML writer failed");
    }

    bool scalar(std::string_view text, yaml_scalar_style_t style) {
        yaml_event_t event;
        auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
        if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes,
                                          static_cast<int>(text.size()), 1, 1, style)) {
            // The event refuses a text it cannot encode and fails when its copy of the text
            // cannot be allocated; only the first is a fault of the value.
            if (writer_accepts_encoding(text)) throw std::bad_alloc();
            return fail("the text is not UTF-8");
        }
        return emit(event);
    }

    bool plain(std::string_view text) { return scalar(text, YAML_PLAIN_SCALAR_STYLE); }

    bool write_float(double number) {
        if (std::isnan(number)) return plain(".nan");
        if (std::isinf(number)) return plain(number > 0 ? ".inf" : "-.inf");
        std::string text;
        jinja::append_float(text, number);
        return plain(text);
    }

    bool write(const jinja::Value& value) {
        using jinja::ValueKind;
        switch (value.kind()) {
            case ValueKind::kNone:
                return plain("null");
            case ValueKind::kBool:
                return plain(value.as_bool() ? "true" : "false");
            case ValueKind::kInt:
                return plain(std::to_string(value.as_int()));
            case ValueKind::kFloat:
                return write_float(value.as_float());
            case ValueKind::kString: {
                const std::string_view text = value.as_string();
                if (text.size() > kMaxSerializedValueBytes) return fail("string too long");
                return scalar(text, reads_back_as_non_string(text) ? YAML_SINGLE_QUOTED_SCALAR_STYLE
                                                                   : YAML_ANY_SCALAR_STYLE);
            }
            case ValueKind::kList:
            case ValueKind::kTuple:
                return write_sequence(value.items());
            case ValueKind::kMap:
                return write_map(value.as_map());
            case ValueKind::kUndefined:
                return fail("cannot serialise an undefined value");
            case ValueKind::kObject:
                return fail("cannot serialise a value of type '" +
                            std::string(jinja::type_name(value)) + "'");
        }
        return fail("unknown value kind");
    }

    bool write_sequence(const std::vector<jinja::Value>& items) {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                             YAML_BLOCK_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const jinja::Value& item : items) {
            if (!write(item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
    }

    bool write_map(const jinja::Map& map) {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        if (!emit(event)) return false;
        for (const auto& [key, item] : map.entries()) {
            if (!write(key) || !write(item)) return false;
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
    }

    yaml_emitter_t emitter_{};
    Sink sink_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace

bool write_yaml_value(const jinja::Value& value, std::string& out, std::string& error) {
    out.clear();
    bool ok = false;
    {
        YamlWriter writer(out);
        ok = writer.write_document(value);
        if (!ok) error = writer.error();
    }
    return ok;
}

}  // namespace zelkor::core
