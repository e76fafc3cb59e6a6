// Builds the YAML value tree from libyaml's events: anchors, aliases, duplicate keys and the
// limits of limits.h. Used by parse_yaml only.
#pragma once

#include <yaml.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/call_allowance.h"
#include "base/keyed_hash.h"
#include "base/yaml.h"

namespace zelkor::base {

class YamlTreeBuilder {
public:
    // Alias replay draws from `allowance`, which must outlive the builder.
    explicit YamlTreeBuilder(CallAllowance& allowance) : allowance_(allowance) {}

    // Feeds one event of the stream. Returns false with failure() set when the document is
    // refused; no further event may be fed then.
    bool on_event(const yaml_event_t& event);

    bool finished() const { return stream_ended_; }
    const std::string& failure() const { return failure_; }
    // Whether the failure is the call's allowance refusing an alias's replay.
    bool over_allowance() const { return over_allowance_; }
    YamlNode take_root() { return std::move(root_); }

private:
    // Size facts of a finished node, so that an alias is checked against the limits before
    // anything of it is replayed.
    struct Shape {
        size_t height = 0;  // nesting levels of collections; 0 for a scalar
        size_t count = 1;   // nodes in the tree, aliases expanded
        size_t bytes = 0;   // scalar text in the tree, aliases expanded
    };

    // The events inside anchored nodes are logged so that an alias replays them. Keeping events
    // instead of a copy of each anchored tree keeps memory linear in the document even when
    // anchors nest. An anchor may cover most of a document, so each event is kept small: a
    // collection's start or end is its type alone, a scalar keeps no room for children.
    enum class LogType : uint8_t { Scalar, SequenceStart, MappingStart, End, Alias };
    struct LogEntry {
        LogType type;
        size_t index = 0;  // Scalar: into scalars_; Alias: into aliases_
    };
    struct LoggedScalar {
        YamlKind kind = YamlKind::Null;
        uint64_t bits = 0;  // the bits of the number or flag
        std::string text;
    };
    struct LogRange {
        size_t begin = 0;
        size_t end = 0;
    };
    struct Anchor {
        size_t begin = 0;
        size_t end = 0;
        Shape shape;
    };

    // A collection being built.
    struct Frame {
        YamlNode node;
        Shape shape{1, 1};
        std::string anchor;  // empty when the collection has none (or is replayed)
        size_t log_begin = 0;
        bool has_key = false;
        YamlNode key;
        // Key hash to entry index, built once a mapping outgrows a linear scan, so that
        // duplicate detection stays linear in the mapping's size.
        std::unordered_multimap<size_t, size_t> key_index;
    };

    static Shape scalar_shape(const YamlNode& node);
    bool fail(std::string description, const yaml_mark_t& mark);
    // Refuses an empty tag; gives the tag (empty when the node has none) for the caller to steer
    // scalar resolution by. No tag is kept in the tree.
    bool read_tag(const yaml_char_t* tag, const yaml_mark_t& mark, std::string_view& out);
    bool logging() const { return anchored_open_ > 0; }
    size_t log(LogType type, size_t index = 0);
    static LoggedScalar logged_scalar(const YamlNode& node);
    static YamlNode scalar_node(const LoggedScalar& scalar);

    bool on_scalar(const yaml_event_t& event);
    bool on_alias(const yaml_event_t& event);
    bool on_start(const yaml_event_t& event, YamlKind kind, const yaml_char_t* anchor,
                  const yaml_char_t* tag);
    bool on_end(const yaml_event_t& event);

    bool open(YamlNode node, std::string anchor, size_t log_begin, const yaml_mark_t& mark);
    bool close(const yaml_mark_t& mark);
    bool replay(size_t begin, size_t end, const yaml_mark_t& mark);
    bool deliver(YamlNode node, Shape shape, const yaml_mark_t& mark);
    bool add_key(Frame& frame, YamlNode key, const yaml_mark_t& mark);

    std::vector<Frame> stack_;
    std::vector<LogEntry> log_;
    std::vector<LoggedScalar> scalars_;  // the scalars of the log
    std::vector<LogRange> aliases_;      // the ranges the log's aliases replay
    // Anchor names are the document's, so the hash is keyed.
    std::unordered_map<std::string, Anchor, KeyedTextHash, std::equal_to<>> anchors_;
    CallAllowance& allowance_;
    size_t anchored_open_ = 0;
    size_t replayed_nodes_ = 0;
    size_t replayed_bytes_ = 0;
    size_t documents_ = 0;
    bool stream_ended_ = false;
    bool over_allowance_ = false;
    YamlNode root_;
    std::string failure_;
};

}  // namespace zelkor::base
