// jinja_bench FOLDER ITERATIONS
//
// Compiles and renders FOLDER/stack.yaml (which includes common.yaml) with FOLDER/context.json,
// ITERATIONS times, each time in a new environment as a caller does per file. Prints the mean
// time of one compile-and-render in microseconds, then the output size as a check.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "jinja/jinja.h"
#include "test_support.h"

int main(int argc, char** argv) {
    using zelkor::jinja::testing::read_file;
    if (argc != 3) {
        std::cerr << "usage: jinja_bench FOLDER ITERATIONS\n";
        return 2;
    }
    const std::string folder = argv[1];
    const long iterations = std::stol(argv[2]);
    // std::less<> lets the loader look up a string_view without building a std::string.
    // files[name] creates the entry that read_file then fills.
    std::map<std::string, std::string, std::less<>> files;
    std::string json;
    for (const char* name : {"stack.yaml", "common.yaml"}) {
        if (!read_file(folder + "/" + name, files[name])) {
            std::cerr << "cannot read " << name << "\n";
            return 2;
        }
    }
    if (!read_file(folder + "/context.json", json)) {
        std::cerr << "cannot read context.json\n";
        return 2;
    }
    const zelkor::jinja::Map context = zelkor::jinja::testing::json_context(json);
    size_t output_bytes = 0;
    // Reading the files and parsing the context happen before the clock starts. Each timed pass
    // covers building the environment, compiling and rendering.
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        zelkor::jinja::Environment env;
        env.set_undefined_mode(zelkor::jinja::UndefinedMode::kStrict);
        // The loader copies the contents out on each call and answers nullopt for any name other
        // than the two files read, so including any other file fails.
        env.set_loader([&files](std::string_view name) -> std::optional<std::string> {
            auto found = files.find(name);
            if (found == files.end()) return std::nullopt;
            return found->second;
        });
        zelkor::jinja::Error error;
        if (!env.compile("stack.yaml", files["stack.yaml"], error)) {
            std::cerr << error.full_message() << "\n";
            return 1;
        }
        zelkor::jinja::RenderResult result = env.render("stack.yaml", context);
        if (!result.ok) {
            std::cerr << result.error.full_message() << "\n";
            return 1;
        }
        // Only the last pass's size is kept; every pass renders the same input.
        output_bytes = result.output.size();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The mean per pass: for example, 2,000,000 µs over 1,000 iterations prints 2000.00.
    const double micros = std::chrono::duration<double, std::micro>(elapsed).count() /
                          static_cast<double>(iterations);
    std::printf("%.2f\n%zu\n", micros, output_bytes);
    return 0;
}
