/*
 * Exercises loading a multi-file project through a FileRenderer built from PreprocessOptions, and
 * the limits one load shares. The ProjectLoadTest fixture makes a fresh temporary directory,
 * writes project files into it, then builds a renderer for that directory and passes it, with a
 * CallAllowance, to load_multi_file_project. Tests check that one renderer's work budget, the
 * call's allowance for rendered text and readFile calls, and its record of missed includes carry
 * across every file it renders, while a new renderer starts afresh. Other tests check that render
 * and YAML errors name their file and that YAML errors get hints.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/jinja/file_renderer.h"
#include "core/jinja/provider_packages.h"
#include "core/multi_file.h"

namespace zelkor::core {
namespace {

// A load as one call makes it, with an allowance of its own.
LoadedProject load_project_with_own_allowance(const std::string& directory,
                                              const FileRenderer* renderer) {
    // Default-constructed allowance; load() sets no options.allowance, so this one reaches the
    // loader but not the renderer's options.
    base::CallAllowance allowance;
    return load_multi_file_project(directory, allowance, renderer);
}

namespace fs = std::filesystem;

class ProjectLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelkor-load-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns null on failure; an ASSERT in SetUp
        // stops the test before anything is written to an unset path.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes the whole tree, including every file the test wrote.
    void TearDown() override { fs::remove_all(dir_); }

    void write(std::string_view name, std::string_view text) {
        // Binary mode keeps the text byte for byte; the stream is a temporary, so it is flushed
        // and closed before write returns and a later load sees the file.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    LoadedProject load(PreprocessOptions options) {
        // Overrides any project_dir the caller set, so every load reads the fixture's directory.
        options.project_dir = dir_.string();
        const FileRenderer renderer = make_file_renderer(std::move(options));
        // The renderer is passed by address and must outlive the load; as a local it does, and
        // each load() gets a renderer of its own with its whole budget.
        return load_project_with_own_allowance(dir_.string(), &renderer);
    }

    fs::path dir_;
};

std::string messages(const LoadedProject& project) {
    std::string text;
    // Each message ends in a newline, so a load with no diagnostics yields an empty string and
    // tests compare the whole text at once.
    for (const Diagnostic& diagnostic : project.diagnostics) text += diagnostic.message + "\n";
    return text;
}

TEST_F(ProjectLoadTest, MainFileYmlKeepsProviderSqlUnrendered) {
    // Unset first, so nothing in the environment is present when the packages are read from the
    // file below.
    ASSERT_EQ(unsetenv(kProviderTemplatedPackagesVariable), 0);
    write("Zelkor.yml",
          "name: {{ zelkor_project }}\n"
          "runtime:\n"
          "  name: yaml\n"
          "  options:\n"
          "    providerTemplatedPackages: [vexa]\n"
          "resources:\n"
          "  job:\n"
          "    type: vexa:bigquery:Job\n"
          "    properties:\n"
          "      query: |\n"
          "        SELECT {{ ds }} FROM t\n");
    PreprocessOptions options;
    options.project_name = "shop";
    options.provider_templated_packages = provider_templated_packages_of_project(dir_.string());
    ASSERT_EQ(options.provider_templated_packages, std::vector<std::string>{"vexa"});
    const LoadedProject project = load(options);
    // No diagnostics, even though `{{ ds }}` in the vexa job's query names nothing the options
    // define.
    EXPECT_EQ(messages(project), "");
    ASSERT_EQ(project.template_.resources.size(), 1u);
}

TEST_F(ProjectLoadTest, TheFilesOfOneLoadShareOneWorkBudget) {
    // Each file fits the budget alone; rendered again and again in one load, they soon find it
    // spent, while a new load starts with the whole budget again.
    PreprocessOptions options;
    options.project_dir = dir_.string();
    // One renderer keeps this 1000-unit budget across all its calls; each rendering of the 20-step
    // loop spends part of it.
    options.work_budget = 1000;
    const std::string_view source = "v: '{% for i in range(20) %}{{ i }}{% endfor %}'\n";
    const FileRenderer renderer = make_file_renderer(options);
    int rendered = 0;
    RenderedText result = renderer(source, "Zelkor.a.yaml");
    // Renders again until the first failure or 100 successes; rendered counts only successful
    // repeats, so the bounds below say the budget lasted more than one rendering and fewer than
    // twenty.
    for (; result.ok && rendered < 100; result = renderer(source, "Zelkor.a.yaml")) ++rendered;
    EXPECT_GT(rendered, 1);
    EXPECT_LT(rendered, 20);
    EXPECT_NE(result.error.find("work budget of 1000 units"), std::string::npos) << result.error;
    // A renderer made anew from the same options starts with the whole budget again.
    EXPECT_TRUE(make_file_renderer(options)(source, "Zelkor.a.yaml").ok);
}

// Every file prints a read file a hundred times: 1 MB of rendered text from a file of a few
// dozen bytes, which the engine's budget pays for as a hundred short markers. One allowance pays
// for the rendered text of every file (2 units a byte), so past it the next file's rendering is
// refused with an error naming that file; an allowance of a call's fixed part renders them all.
TEST_F(ProjectLoadTest, TheRenderedTextOfAllFilesDrawsFromTheCallsAllowance) {
    // A 10000-byte text printed 100 times makes about 1 MB per file, roughly 2,000,000 units at 2
    // units a byte.
    write("big.sql", std::string(9999, 's') + "\n");
    const std::string body =
        "{% set t = readFile('big.sql') %}\nq: |\n{% for i in range(100) %}\n  {{ t }}\n"
        "{% endfor %}\n";
    for (const char* name : {"Zelkor.yaml", "Zelkor.a.yaml", "Zelkor.b.yaml", "Zelkor.c.yaml"}) {
        write(name, body);
    }
    // Unlike load(), this puts the same allowance into the renderer's options and into the loader,
    // so both draw on one pool.
    const auto load_with = [&](base::CallAllowance& allowance) {
        PreprocessOptions options;
        options.project_dir = dir_.string();
        options.allowance = &allowance;
        const FileRenderer renderer = make_file_renderer(std::move(options));
        return load_multi_file_project(dir_.string(), allowance, &renderer);
    };
    // 5,000,000 units pays for two files at roughly 2,000,000 each but not a third, so Zelkor.yaml
    // and Zelkor.a.yaml render and Zelkor.b.yaml is refused.
    base::CallAllowance small(5000000);
    const LoadedProject refused = load_with(small);
    const std::string text = messages(refused);
    EXPECT_EQ(text.find("Zelkor.a.yaml"), std::string::npos) << text;
    // rfind from position 0 can only match at the start, so this checks that the refusal of
    // Zelkor.b.yaml is the first message.
    EXPECT_EQ(text.rfind("Zelkor.b.yaml: Jinja preprocessing failed for Zelkor.b.yaml: "
                         "Zelkor.b.yaml:0:0: error: the rendered text exceeds the ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("bytes this call may still render"), std::string::npos);
    // Once the allowance is spent, the next file, Zelkor.c.yaml, is refused as well.
    EXPECT_NE(text.find("Zelkor.c.yaml: Jinja preprocessing failed for Zelkor.c.yaml"),
              std::string::npos);
    EXPECT_TRUE(refused.template_.resources.empty());

    base::CallAllowance whole;
    // A default-constructed allowance, the call's fixed part, renders all four files.
    EXPECT_EQ(messages(load_with(whole)), "");
}

// readFile calls of all files draw from the call's allowance: each file reads a small file two
// thousand times, within the per-rendering count, yet the call pays for a few files' reads only.
TEST_F(ProjectLoadTest, TheReadFileCallsOfAllFilesDrawFromTheCallsAllowance) {
    write("s.sql", "x");
    const std::string body =
        "{% for i in range(2000) %}{% set _ = readFile('s.sql') %}{% endfor %}\nv: 1\n";
    for (const char* name : {"Zelkor.yaml", "Zelkor.a.yaml", "Zelkor.b.yaml"}) write(name, body);
    // The same 5,000,000 units as above: the reads of the first two files fit, and the third
    // file's reads push the call past what it may read.
    base::CallAllowance allowance(5000000);
    PreprocessOptions options;
    options.project_dir = dir_.string();
    options.allowance = &allowance;
    const FileRenderer renderer = make_file_renderer(std::move(options));
    const std::string text = messages(load_multi_file_project(dir_.string(), allowance, &renderer));
    EXPECT_EQ(text.find("Zelkor.a.yaml"), std::string::npos) << text;
    EXPECT_NE(text.find("Zelkor.b.yaml: Jinja preprocessing failed for Zelkor.b.yaml: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the files read by this call's renderings together exceed what one "
                        "call may read"),
              std::string::npos)
        << text;
}

TEST_F(ProjectLoadTest, RenderAndYamlFailuresNameTheFile) {
    write("Zelkor.yaml", "name: p\n");
    write("Zelkor.a.yaml", "x: {{ nope }}\n");
    write("Zelkor.b.yaml", "a: {{ 'b' }}: c\n");
    // Default options: Zelkor.yaml is valid, Zelkor.a.yaml fails rendering on an undefined name,
    // and Zelkor.b.yaml renders to `a: b: c`, which YAML rejects at column 5.
    const LoadedProject project = load({});
    // Each failure is reported once, prefixed by its file, a before b, with the offending line and
    // a suggestion.
    EXPECT_EQ(messages(project),
              "Zelkor.a.yaml: Jinja preprocessing failed for Zelkor.a.yaml: Zelkor.a.yaml:1:0: "
              "error: undefined value: 'nope' is undefined (in Zelkor.a.yaml, line 1)\n"
              "  1 | x: {{ nope }}\n"
              "  suggestion: Check variable name. Available context: config.*, zelkor_*, env.*\n"
              "Zelkor.b.yaml: YAML validation failed for Zelkor.b.yaml: Zelkor.b.yaml:1:5: error: "
              "YAML parse error after Jinja rendering at Zelkor.b.yaml:1:5: mapping values are "
              "not allowed in this context at line 1 column 5\n"
              "  1 | a: b: c\n"
              "  suggestion: Add a space after ':' \u2014 YAML requires 'key: value' not "
              "'key:value'\n");
    EXPECT_TRUE(project.template_.resources.empty());
}

TEST_F(ProjectLoadTest, AnIncludeMissedByOneFileIsMissingForTheRestOfTheLoad) {
    PreprocessOptions options;
    options.project_dir = dir_.string();
    // One renderer stands for one call's renderings; it remembers that late.yaml was missing.
    const FileRenderer renderer = make_file_renderer(options);
    const std::string_view source = "v: '[{% include \"late.yaml\" ignore missing %}]'\n";
    // ignore missing renders nothing for the absent include, so the brackets stay empty.
    EXPECT_EQ(renderer(source, "Zelkor.a.yaml").text, "v: '[]'");
    // Had the second file looked again, it would have found the file written in between.
    write("late.yaml", "found");
    EXPECT_EQ(renderer(source, "Zelkor.b.yaml").text, "v: '[]'");
    // A new renderer looks again and finds the file written in between.
    const FileRenderer next_call = make_file_renderer(options);
    EXPECT_EQ(next_call(source, "Zelkor.a.yaml").text, "v: '[found]'");
}

TEST(YamlErrorAfterRendering, HintsInOrder) {
    struct Case {
        std::string_view rendered;
        std::string_view description;
        std::optional<std::string_view> hint;
    };
    // Each case pairs rendered text and a parser description with the expected hint: key-value
    // spacing, list indentation, duplicate keys, quoting, and no hint for the last.
    const Case cases[] = {
        {"a: {{ x }}:y", "mapping values are not allowed at line 1 column 4",
         "Add a space after ':' \u2014 YAML requires 'key: value' not 'key:value'"},
        {"a:\n- b", "block sequence entries are not allowed at line 2 column 1",
         "Check indentation \u2014 list items may need more or fewer spaces"},
        {"a: 1\na: 2", "duplicate entry with key \"a\" at line 2 column 1",
         "A Jinja loop may have generated duplicate resource names \u2014 use {{ loop.index }}"},
        {"a: {{ b }}\n", "something else at line 1 column 1",
         "Jinja output may need quoting \u2014 try wrapping in quotes: \"{{ value }}\""},
        {"a: b\n", "something else", std::nullopt},
    };
    for (const Case& c : cases) {
        const JinjaError error = yaml_error_after_rendering(c.rendered, "f.yaml", c.description);
        // Presence is compared first, so a missing or unexpected hint fails with its description;
        // the text is compared only when both exist.
        EXPECT_EQ(error.hint.has_value(), c.hint.has_value()) << c.description;
        if (c.hint && error.hint) {
            EXPECT_EQ(*error.hint, *c.hint);
        }
    }
    // A repeated key that itself reads like a place does not move the error.
    const JinjaError quoted_place = yaml_error_after_rendering(
        "a: 1\na: 2\n", "f.yaml",
        "duplicate entry with key \"a at line 9 column 9\" at line 2 column 1");
    EXPECT_EQ(quoted_place.line, 2u);
    EXPECT_EQ(quoted_place.source_line, "a: 2");
    const JinjaError unplaced = yaml_error_after_rendering("a: b\n", "f.yaml", "no place");
    // With no place in the description the message shows 0:0, and source_line is the rendered
    // text's first line.
    EXPECT_EQ(unplaced.message, "YAML parse error after Jinja rendering at f.yaml:0:0: no place");
    EXPECT_EQ(unplaced.source_line, "a: b");
}

}  // namespace
}  // namespace zelkor::core
