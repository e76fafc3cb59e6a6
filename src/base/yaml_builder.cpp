/*
 * Turns libyaml's event stream into one YamlNode tree. Open collections sit on stack_ as Frames;
 * each finished node goes through deliver, which appends it to the frame on top (in a mapping,
 * alternately as key and as value) or makes it the root once the stack is empty. While an anchored
 * collection is open, or a scalar carries an anchor, events are also recorded in log_ so that an
 * alias can replay them through the same open, close and deliver path. Every frame adds up a Shape
 * for its subtree, which lets an alias be priced against the limits and the call's allowance
 * before any of it is copied. The first refusal stores failure_ with a position, and no event may
 * be fed after it.
 */
#include "base/yaml_builder.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/keyed_hash.h"
#include "base/limits.h"
#include "base/yaml_scalar.h"

namespace zelkor::base {
namespace {

// A scalar tagged with this is kept as text even when plain, so "!!str 12" stays the string "12".
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
// Mappings with fewer keys than this are checked for duplicates by comparing against each key;
// from this size on, a hash index is used.
constexpr size_t kLinearKeyScan = 8;

std::string at_mark(const yaml_mark_t& mark) {
    return " at line " + std::to_string(mark.line + 1) + " column " +
           std::to_string(mark.column + 1);
}

// A missing anchor becomes the empty string, which every caller here treats as "no anchor".
std::string text_of(const yaml_char_t* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Hash of a key's content, consistent with yaml_equal (tags ignored). Scalars go through the
// keyed hash, so a document cannot choose keys that pile into one bucket of the index.
size_t hash_node(const YamlNode& node) {
    // The kind is folded in first, so an empty sequence and an empty mapping get different hashes.
    // Null kind gives a seed of 0.
    size_t seed = static_cast<size_t>(node.kind) * 0x9E3779B97F4A7C15ull;
    auto mix = [&seed](size_t value) {
        // The mix depends on the order of calls, so the items of a collection are hashed in their
        // order.
        seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    };
    switch (node.kind) {
        case YamlKind::Null:
            break;
        case YamlKind::Bool:
            mix(keyed_hash(uint64_t{node.bool_value ? 1u : 0u}));
            break;
        case YamlKind::Int:
            // Int holds only negative values and UInt only non-negative ones, so one integer is
            // never hashed under two kinds.
            mix(keyed_hash(std::bit_cast<uint64_t>(node.int_value)));
            break;
        case YamlKind::UInt:
            mix(keyed_hash(node.uint_value));
            break;
        case YamlKind::Float:
            // 0.0 and -0.0 are equal keys and must share a hash.
            mix(keyed_hash(
                std::bit_cast<uint64_t>(node.float_value == 0.0 ? 0.0 : node.float_value)));
            break;
        case YamlKind::String:
            mix(keyed_hash(node.text));
            break;
        case YamlKind::Sequence:
            for (const YamlNode& item : node.items) {
                mix(hash_node(item));
            }
            break;
        case YamlKind::Mapping:
            for (const YamlEntry& entry : node.entries) {
                mix(hash_node(entry.key));
                mix(hash_node(entry.value));
            }
            break;
    }
    return seed;
}

// Collections have no short rendering, so a duplicate collection key gets the generic message.
std::string describe_duplicate(const YamlNode& key) {
    switch (key.kind) {
        case YamlKind::Null:
            return "duplicate entry with null key";
        case YamlKind::Bool:
            return std::string("duplicate entry with key ") + (key.bool_value ? "true" : "false");
        case YamlKind::Int:
            return "duplicate entry with key " + std::to_string(key.int_value);
        case YamlKind::UInt:
            return "duplicate entry with key " + std::to_string(key.uint_value);
        case YamlKind::Float:
            return "duplicate entry with key " + format_yaml_float(key.float_value);
        case YamlKind::String:
            return "duplicate entry with key \"" + key.text + "\"";
        case YamlKind::Sequence:
        case YamlKind::Mapping:
            break;
    }
    return "duplicate entry in YAML map";
}

}  // namespace

// Only String nodes carry text, so bytes counts string content only. A scalar is one node of
// height 0.
YamlTreeBuilder::Shape YamlTreeBuilder::scalar_shape(const YamlNode& node) {
    return Shape{0, 1, node.text.size()};
}

// Always returns false, so that callers can write "return fail(...)" and stop the event loop.
bool YamlTreeBuilder::fail(std::string description, const yaml_mark_t& mark) {
    failure_ = std::move(description) + at_mark(mark);
    return false;
}

// A null pointer means the node has no tag and gives an empty view. A tag that is present but
// empty or "!" is refused.
bool YamlTreeBuilder::read_tag(const yaml_char_t* tag, const yaml_mark_t& mark,
                               std::string_view& out) {
    out =
        tag != nullptr ? std::string_view(reinterpret_cast<const char*>(tag)) : std::string_view();
    // "!" alone is the non-specific tag: a tag without a name.
    if (tag != nullptr && (out.empty() || out == "!")) {
        return fail("empty YAML tag is not allowed", mark);
    }
    return true;
}

// Returns the new entry's index, which the caller uses as the start of an anchor's range.
size_t YamlTreeBuilder::log(LogType type, size_t index) {
    log_.push_back(LogEntry{type, index});
    return log_.size() - 1;
}

// Packs the payload into one 64-bit field whatever the kind. scalar_node reverses this bit for
// bit, so -0.0 and NaN come back unchanged.
YamlTreeBuilder::LoggedScalar YamlTreeBuilder::logged_scalar(const YamlNode& node) {
    LoggedScalar scalar{node.kind, 0, node.text};
    switch (node.kind) {
        case YamlKind::Bool:
            scalar.bits = node.bool_value ? 1 : 0;
            break;
        case YamlKind::Int:
            scalar.bits = std::bit_cast<uint64_t>(node.int_value);
            break;
        case YamlKind::UInt:
            scalar.bits = node.uint_value;
            break;
        case YamlKind::Float:
            scalar.bits = std::bit_cast<uint64_t>(node.float_value);
            break;
        default:
            break;
    }
    return scalar;
}

YamlNode YamlTreeBuilder::scalar_node(const LoggedScalar& scalar) {
    YamlNode node;
    node.kind = scalar.kind;
    node.text = scalar.text;
    switch (scalar.kind) {
        case YamlKind::Bool:
            node.bool_value = scalar.bits != 0;
            break;
        case YamlKind::Int:
            node.int_value = std::bit_cast<int64_t>(scalar.bits);
            break;
        case YamlKind::UInt:
            node.uint_value = scalar.bits;
            break;
        case YamlKind::Float:
            node.float_value = std::bit_cast<double>(scalar.bits);
            break;
        default:
            break;
    }
    return node;
}

// Only a second DOCUMENT_START is refused; the end of a document and the start of the stream carry
// nothing to build.
bool YamlTreeBuilder::on_event(const yaml_event_t& event) {
    switch (event.type) {
        case YAML_NO_EVENT:
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
            return true;
        case YAML_STREAM_END_EVENT:
            stream_ended_ = true;
            return true;
        case YAML_DOCUMENT_START_EVENT:
            if (++documents_ > 1) {
                failure_ =
                    "deserializing from YAML containing more than one document is not supported";
                return false;
            }
            return true;
        case YAML_SCALAR_EVENT:
            return on_scalar(event);
        case YAML_ALIAS_EVENT:
            return on_alias(event);
        case YAML_SEQUENCE_START_EVENT:
            return on_start(event, YamlKind::Sequence, event.data.sequence_start.anchor,
                            event.data.sequence_start.tag);
        case YAML_MAPPING_START_EVENT:
            return on_start(event, YamlKind::Mapping, event.data.mapping_start.anchor,
                            event.data.mapping_start.tag);
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            return on_end(event);
    }
    return true;
}

// A plain scalar, or a scalar of any style with one of the core-schema tags, is resolved to null,
// bool, number or string. Anything else, including any scalar tagged str, becomes a string as
// written.
bool YamlTreeBuilder::on_scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    YamlNode node;
    std::string_view tag;
    if (!read_tag(scalar.tag, event.start_mark, tag)) {
        return false;
    }
    const std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
    const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag != kStrTag && (plain || is_core_schema_tag(tag))) {
        resolve_plain_scalar(value, node);
    } else {
        node.kind = YamlKind::String;
        node.text.assign(value);
    }
    const std::string anchor = text_of(scalar.anchor);
    const Shape shape = scalar_shape(node);
    // A scalar is logged when it lies inside an anchored collection or carries its own anchor. Its
    // anchor then covers the single entry [at, at+1). Reusing an anchor name replaces the earlier
    // definition for later aliases.
    if (logging() || !anchor.empty()) {
        scalars_.push_back(logged_scalar(node));
        const size_t at = log(LogType::Scalar, scalars_.size() - 1);
        if (!anchor.empty()) {
            anchors_[anchor] = Anchor{at, at + 1, shape};
        }
    }
    return deliver(std::move(node), shape, event.start_mark);
}

// The checks run in order: depth, the document's totals and the call's allowance. So nothing is
// replayed unless all three pass.
bool YamlTreeBuilder::on_alias(const yaml_event_t& event) {
    const auto found = anchors_.find(text_of(event.data.alias.anchor));
    if (found == anchors_.end()) {
        return fail("unknown anchor", event.start_mark);
    }
    const Anchor anchor = found->second;
    // The replayed subtree adds its height to the current stack. For example, with 3 frames open
    // and an anchored height of 2, 5 levels must fit under kMaxYamlDepth.
    if (stack_.size() + anchor.shape.height > kMaxYamlDepth) {
        return fail("recursion limit exceeded", event.start_mark);
    }
    // These totals add up across all aliases of the document, not per alias.
    replayed_nodes_ += anchor.shape.count;
    replayed_bytes_ += anchor.shape.bytes;
    if (replayed_nodes_ > kMaxYamlAliasNodes || replayed_bytes_ > kMaxYamlAliasBytes) {
        return fail("repetition limit exceeded", event.start_mark);
    }
    // The document's own limits hold each file to a small multiple of itself; the call's
    // allowance keeps many such files from adding up. Both counts are below the limits just
    // checked, so the price cannot overflow.
    const uint64_t price =
        anchor.shape.count * kYamlReplayedNodeUnits + anchor.shape.bytes * kYamlReplayedByteUnits;
    // The flag separates this refusal from the document's own limits, which share the same
    // message.
    if (!allowance_.spend(price)) {
        over_allowance_ = true;
        return fail("repetition limit exceeded", event.start_mark);
    }
    // Inside an anchored collection, the alias is logged as a reference to its range rather than
    // as a copy of its events. The replay below calls open, close and deliver directly, which log
    // nothing, so the log stays linear in the document.
    if (logging()) {
        aliases_.push_back(LogRange{anchor.begin, anchor.end});
        log(LogType::Alias, aliases_.size() - 1);
    }
    // The replay delivers the node with the shape it had when it was anchored.
    return replay(anchor.begin, anchor.end, event.start_mark);
}

// anchored_open_ is raised before logging() is checked, so an anchored collection's own start
// entry is logged, and log_begin points at it.
bool YamlTreeBuilder::on_start(const yaml_event_t& event, YamlKind kind, const yaml_char_t* anchor,
                               const yaml_char_t* tag) {
    YamlNode head;
    head.kind = kind;
    std::string_view checked_tag;
    if (!read_tag(tag, event.start_mark, checked_tag)) {
        return false;
    }
    std::string name = text_of(anchor);
    size_t log_begin = log_.size();
    if (!name.empty()) {
        ++anchored_open_;
    }
    if (logging()) {
        log_begin =
            log(kind == YamlKind::Sequence ? LogType::SequenceStart : LogType::MappingStart);
    }
    return open(std::move(head), std::move(name), log_begin, event.start_mark);
}

// The End entry is logged before the anchor's range is recorded, so [log_begin, log_.size())
// includes it. The anchor becomes visible only here, so an alias inside its own collection cannot
// find it.
bool YamlTreeBuilder::on_end(const yaml_event_t& event) {
    if (logging()) {
        log(LogType::End);
    }
    // The shape is read before close, because close moves the frame out of the stack.
    const Frame& frame = stack_.back();
    if (!frame.anchor.empty()) {
        anchors_[frame.anchor] = Anchor{frame.log_begin, log_.size(), frame.shape};
        --anchored_open_;
    }
    return close(event.start_mark);
}

// The depth check also covers frames opened during replay.
bool YamlTreeBuilder::open(YamlNode node, std::string anchor, size_t log_begin,
                           const yaml_mark_t& mark) {
    if (stack_.size() + 1 > kMaxYamlDepth) {
        return fail("recursion limit exceeded", mark);
    }
    Frame frame;
    frame.node = std::move(node);
    frame.anchor = std::move(anchor);
    frame.log_begin = log_begin;
    stack_.push_back(std::move(frame));
    return true;
}

// The frame's accumulated shape travels with the node, so the parent's totals include the whole
// subtree.
bool YamlTreeBuilder::close(const yaml_mark_t& mark) {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return deliver(std::move(frame.node), frame.shape, mark);
}

// Replays the logged events of [begin, end) as a copy of the anchored node. Nested aliases
// replay their own ranges; each nesting sits inside a collection, so the recursion is bounded
// by the depth limit, and the caller has already charged the whole expansion to the budget.
bool YamlTreeBuilder::replay(size_t begin, size_t end, const yaml_mark_t& mark) {
    // A logged Alias entry replays its range recursively, so an outer anchor's replay reproduces
    // the inner expansion. That expansion was already priced into the outer anchor's shape when it
    // was first built.
    for (size_t i = begin; i < end; ++i) {
        const LogEntry entry = log_[i];
        bool ok = true;
        switch (entry.type) {
            case LogType::Scalar: {
                YamlNode node = scalar_node(scalars_[entry.index]);
                const Shape shape = scalar_shape(node);
                ok = deliver(std::move(node), shape, mark);
                break;
            }
            case LogType::SequenceStart:
            case LogType::MappingStart: {
                YamlNode head;
                head.kind =
                    entry.type == LogType::SequenceStart ? YamlKind::Sequence : YamlKind::Mapping;
                // Replayed frames get no anchor name, so closing them registers no anchor and
                // changes no anchor count.
                ok = open(std::move(head), "", 0, mark);
                break;
            }
            case LogType::End:
                ok = close(mark);
                break;
            case LogType::Alias: {
                const LogRange range = aliases_[entry.index];
                ok = replay(range.begin, range.end, mark);
                break;
            }
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The key waits in frame.key until its value is delivered. This is why the index records
// entries.size(), the position the entry will take when deliver appends it.
bool YamlTreeBuilder::add_key(Frame& frame, YamlNode key, const yaml_mark_t& mark) {
    std::vector<YamlEntry>& entries = frame.node.entries;
    if (entries.size() < kLinearKeyScan) {
        for (const YamlEntry& entry : entries) {
            if (yaml_equal(entry.key, key)) {
                return fail(describe_duplicate(key), mark);
            }
        }
    } else {
        // The index is built once, when the mapping reaches kLinearKeyScan keys, from the keys
        // already present. After that it is never empty, so it is not rebuilt.
        if (frame.key_index.empty()) {
            for (size_t i = 0; i < entries.size(); ++i) {
                frame.key_index.emplace(hash_node(entries[i].key), i);
            }
        }
        const size_t hash = hash_node(key);
        // Equal hashes may still be different keys, so each candidate is confirmed with
        // yaml_equal.
        const auto [first, last] = frame.key_index.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (yaml_equal(entries[it->second].key, key)) {
                return fail(describe_duplicate(key), mark);
            }
        }
        frame.key_index.emplace(hash, entries.size());
    }
    frame.key = std::move(key);
    frame.has_key = true;
    return true;
}

// A frame starts with the shape {1, 1}, one level and itself. A scalar child (height 0) keeps the
// height at 1. A child mapping of height 1 lifts its parent to 2.
bool YamlTreeBuilder::deliver(YamlNode node, Shape shape, const yaml_mark_t& mark) {
    if (stack_.empty()) {
        root_ = std::move(node);
        return true;
    }
    Frame& parent = stack_.back();
    parent.shape.height = std::max(parent.shape.height, shape.height + 1);
    parent.shape.count += shape.count;
    parent.shape.bytes += shape.bytes;
    if (parent.node.kind == YamlKind::Sequence) {
        parent.node.items.push_back(std::move(node));
        return true;
    }
    // In a mapping, delivered nodes alternate: the first of each pair is checked as a key, the
    // second becomes its value.
    if (!parent.has_key) {
        return add_key(parent, std::move(node), mark);
    }
    parent.node.entries.push_back(YamlEntry{std::move(parent.key), std::move(node)});
    // The moved-from key is reset to Null, so the next key starts from a known state.
    parent.key = YamlNode{};
    parent.has_key = false;
    return true;
}

}  // namespace zelkor::base
