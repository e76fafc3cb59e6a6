// jinja_render NAME TEMPLATE_FILE [CONTEXT_JSON_FILE]
//
// Renders the file under NAME with strict undefined values, a loader serving files from the
// template file's folder, and the JSON object as context. Prints the output and exits 0, or
// prints "KIND: DETAIL (line N)" on stderr and exits 1 (2 for bad usage or unreadable input).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "jinja/jinja.h"
#include "test_support.h"

namespace {

using zelkor::jinja::Map;
using zelkor::jinja::Value;
using zelkor::jinja::testing::JsonParser;
using zelkor::jinja::testing::read_file;

// Serves NAME from `folder`; names that are absolute or climb out with ".." are not found.
std::optional<std::string> load_from(const std::string& folder, std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::string_view rest = name;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string text;
    if (!read_file(folder + "/" + std::string(name), text)) return std::nullopt;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: jinja_render NAME TEMPLATE_FILE [CONTEXT_JSON_FILE]\n";
        return 2;
    }
    const std::string name = argv[1];
    const std::string path = argv[2];
    std::string source;
    if (!read_file(path, source)) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    Map context;
    if (argc == 4) {
        std::string json;
        Value parsed;
        if (!read_file(argv[3], json) || !JsonParser(json).parse(parsed) || !parsed.is_map()) {
            std::cerr << "cannot read a JSON object from " << argv[3] << "\n";
            return 2;
        }
        context = parsed.as_map();
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);

    zelkor::jinja::Environment env;
    env.set_undefined_mode(zelkor::jinja::UndefinedMode::kStrict);
    env.set_loader([folder](std::string_view wanted) { return load_from(folder, wanted); });
    zelkor::jinja::Error error;
    zelkor::jinja::RenderResult result;
    if (env.compile(name, source, error)) {
        result = env.render(name, context);
        error = result.error;
    }
    if (!result.ok) {
        std::cerr << error.message() << " (line " << error.line << ")\n";
        return 1;
    }
    std::fwrite(result.output.data(), 1, result.output.size(), stdout);
    return 0;
}
