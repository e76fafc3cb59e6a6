// jinja_budget_bench UNITS TEMPLATE_FILE...
//
// Renders each template file as a project file renders (the system's filters, readFile and
// the include loader, bases in the working folder) on a work budget of UNITS, and prints one
// line per file: the processor time the rendering took scaled to the default budget, in
// seconds, then "budget" when the budget ended it, "returned" when it rendered, or the error.
// bench/jinja/budget.py feeds it one template per kind of work, so that the units can be set
// to make the whole budget last about as long whatever it is spent on.
#include <time.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/jinja/preprocess.h"
#include "jinja/limits.h"
#include "test_support.h"

namespace {

double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: jinja_budget_bench UNITS TEMPLATE_FILE...\n";
        return 2;
    }
    const uint64_t units = std::stoull(argv[1]);
    zelkor::core::PreprocessOptions options;
    options.project_dir = ".";
    options.work_budget = units;
    for (int i = 2; i < argc; ++i) {
        std::string source;
        if (!zelkor::jinja::testing::read_file(argv[i], source)) {
            std::cerr << "cannot read " << argv[i] << "\n";
            return 2;
        }
        const double start = processor_seconds();
        const zelkor::core::PreprocessResult result =
            zelkor::core::preprocess_jinja_source(options, source, "f.yaml");
        const double seconds = (processor_seconds() - start) *
                               static_cast<double>(zelkor::jinja::kDefaultWorkBudget) /
                               static_cast<double>(units);
        std::string outcome = "returned";
        if (result.error) {
            const std::string& message = result.error->message;
            outcome = message.find("work budget") != std::string::npos ? "budget" : message;
        }
        std::printf("%.3f %s\n", seconds, outcome.substr(0, 120).c_str());
        std::fflush(stdout);
    }
    return 0;
}
