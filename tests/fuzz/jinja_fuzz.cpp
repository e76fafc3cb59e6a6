// Jinja compile and render under the work budget: the text as a template of the engine alone
// (lenient, with a small context, and a loader that serves the text under every name so
// includes, imports and inheritance recurse), then through the system's preprocessing with its
// filters, readFile and include loader over a folder that does not exist, with the
// provider-templated packages read from the text itself as the module reads them.
//
// Each byte a rendering writes costs a unit of its work budget, so no output is longer than the
// budget. A compiled template rendered twice with the same context gives the same answer, text
// or error: a rendering must leave the template, the context and the environment as it found
// them. (Templates that draw random numbers are left out of that check.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/jinja/preprocess.h"
#include "core/jinja/provider_packages.h"
#include "jinja/jinja.h"

namespace {

using zelkor::jinja::Map;
using zelkor::jinja::Value;

// The default budget ends a runaway loop within seconds in a release build, which is tens of
// seconds once instrumented; a unit costs under a microsecond even then, so this ends each input
// within a second or two while leaving every loop and filter room to run.
constexpr uint64_t kFuzzWorkBudget = 2'000'000;

Map make_context() {
    Map inner;
    inner.set(Value::string("name"), Value::string("db"));
    inner.set(Value::string("size"), Value::integer(3));
    Map context;
    context.set(Value::string("s"), Value::string("Hello <b>World</b> & more"));
    context.set(Value::string("n"), Value::integer(42));
    context.set(Value::string("f"), Value::number(2.5));
    context.set(Value::string("b"), Value::boolean(true));
    context.set(Value::string("none"), Value::none());
    context.set(Value::string("items"), Value::list({Value::integer(3), Value::string("a"),
                                                     Value::number(-1.5), Value::none()}));
    context.set(Value::string("m"), Value::map(inner));
    return context;
}

void render_with_engine(const std::string& source) {
    static const Map context = make_context();
    zelkor::jinja::Environment env;
    env.set_work_budget(kFuzzWorkBudget);
    env.set_loader([&source](std::string_view) -> std::optional<std::string> { return source; });
    zelkor::jinja::Error error;
    if (!env.compile("main.yaml", source, error)) {
        error.full_message();
        return;
    }
    const zelkor::jinja::RenderResult result = env.render("main.yaml", context);
    if (!result.ok) result.error.full_message();
    if (result.ok && result.output.size() > kFuzzWorkBudget) __builtin_trap();
    // Random output may differ between renderings; map may name the random filter in a text
    // the template builds, so a template that maps is not compared either.
    if (source.find("random") != std::string::npos || source.find("lipsum") != std::string::npos ||
        source.find("map") != std::string::npos) {
        return;
    }
    const zelkor::jinja::RenderResult again = env.render("main.yaml", context);
    if (again.ok != result.ok || again.output != result.output ||
        again.error.full_message() != result.error.full_message()) {
        __builtin_trap();
    }
}

void render_with_preprocessing(std::string_view source) {
    zelkor::core::PreprocessOptions options;
    options.project_name = "proj";
    options.stack_name = "dev";
    options.cwd = "/nonexistent/zelkor-fuzz";
    options.project_dir = "/nonexistent/zelkor-fuzz";
    options.config = {{"region", "eu"}, {"gcp:project", "p"}};
    options.provider_templated_packages = zelkor::core::provider_templated_packages(source);
    options.work_budget = kFuzzWorkBudget;
    zelkor::core::preprocess_jinja_source(options, source, "Zelkor.yaml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    render_with_engine(source);
    render_with_preprocessing(source);
    return 0;
}
