/*
 * Splits a caller's string-to-string context into project facts, config entries and extra
 * variables. Facts are looked up by their fixed keys, and every other key is sorted by whether it
 * starts with "config.". The config keys are sorted before their prefixes are stripped, so when
 * two keys collide the later one wins regardless of hash-map order.
 */
#include "python/jinja_context.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zelkor::python {

namespace {

constexpr std::string_view kConfigPrefix = "config.";

// The fact keys and where each lands in the split.
constexpr std::pair<std::string_view, std::optional<std::string> JinjaContextSplit::*> kFacts[] = {
    {"project_name", &JinjaContextSplit::project_name},
    {"stack_name", &JinjaContextSplit::stack_name},
    {"cwd", &JinjaContextSplit::cwd},
    {"organization", &JinjaContextSplit::organization},
    {"root_directory", &JinjaContextSplit::root_directory},
    {"project_dir", &JinjaContextSplit::project_dir},
};

bool is_fact_key(std::string_view key) {
    return std::any_of(std::begin(kFacts), std::end(kFacts),
                       [&](const auto& fact) { return fact.first == key; });
}

}  // namespace

std::string_view strip_config_prefix(std::string_view key) {
    while (key.starts_with(kConfigPrefix)) key.remove_prefix(kConfigPrefix.size());
    return key;
}

JinjaContextSplit split_jinja_context(const ContextMap& context) {
    JinjaContextSplit split;
    for (const auto& [key, member] : kFacts) {
        // A copy to std::string is made because this map offers lookup only by string key.
        const auto found = context.find(std::string(key));
        if (found != context.end()) split.*member = found->second;
    }
    std::vector<const ContextMap::value_type*> config_entries;
    for (const auto& entry : context) {
        // Fact keys match only as whole keys, so "config.cwd" goes to config and not to the cwd
        // fact.
        if (entry.first.starts_with(kConfigPrefix)) {
            config_entries.push_back(&entry);
        } else if (!is_fact_key(entry.first)) {
            split.extra_variables.insert(entry);
        }
    }
    // Given "config.a"="1" and "config.config.a"="2", "config.a" sorts first because 'a' < 'c'.
    // Both strip to "a", and insert_or_assign leaves a="2".
    std::sort(config_entries.begin(), config_entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : config_entries) {
        split.config.insert_or_assign(std::string(strip_config_prefix(entry->first)),
                                      entry->second);
    }
    return split;
}

}  // namespace zelkor::python
