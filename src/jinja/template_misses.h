// The template names a loader did not find, remembered so that each is looked for on the file
// system once. A loader's answers do not change within one call, so the environments that
// render the files of a call share one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "jinja/limits.h"
#include "jinja/value.h"

namespace zelkor::jinja {

class TemplateMisses {
public:
    bool contains(std::string_view name) const { return names_.find(name) != names_.end(); }

    // Remembers a name while the names stay within kMaxMissedNameBytes; past that a name is
    // simply not remembered, and the next look-up asks the loader again.
    void add(std::string_view name) {
        const size_t bytes = name.size() + kMissEntryBytes;
        if (bytes > kMaxMissedNameBytes - bytes_) return;
        if (names_.emplace(name).second) bytes_ += bytes;
    }

private:
    std::unordered_set<std::string, TextHash, std::equal_to<>> names_;
    size_t bytes_ = 0;
};

}  // namespace zelkor::jinja
