/*
 * Tests how a project spread over several YAML files in one directory is found, loaded and merged.
 * discover_files picks the main file and an ordered list of further files. load_multi_file_project
 * reads each file, optionally passes it through a renderer, parses it and merges the result.
 * merge_template_files joins the templates and records which file first defined each top-level
 * name. Each fixture test writes files into its own temporary directory and checks the diagnostic
 * messages, the merged Template and the SourceMap. Loads use a fresh CallAllowance, except where a
 * test passes a limited one to show that all files draw from it.
 */
#include "core/multi_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"

namespace zelkor::core {
namespace {

// A load as one call makes it, with an allowance of its own.
LoadedProject load_project_with_own_allowance(const std::string& directory,
                                              const FileRenderer* renderer = nullptr) {
    // The allowance is local to this call, so budget used by one load is never carried into the
    // next.
    base::CallAllowance allowance;
    return load_multi_file_project(directory, allowance, renderer);
}

using Names = std::vector<std::string>;

// A fresh project directory per test, removed afterwards.
class ProjectTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the pattern in place, so the array holds the created path
    // afterwards. The project sits one level down, in proj, so that root_ can hold paths outside
    // the project, such as the symlink target and the missing directory.
    void SetUp() override {
        char pattern[] = "/tmp/project_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ + "/proj";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override {
        // mkdtemp names are made of letters and digits, so the single quotes are enough to pass
        // root_ to the shell as one word.
        const std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string& name, const std::string& contents) {
        // The stream is opened in binary mode so that bytes such as \xFF reach the disk unchanged.
        // The temporary stream is flushed and closed at the end of this statement, before any
        // later load reads the file.
        std::ofstream(base::join_path(dir_, name), std::ios::binary) << contents;
    }
    std::string path(const std::string& name) const { return base::join_path(dir_, name); }

    std::string root_;
    std::string dir_;
};

// Keeps only the message texts, so a whole list of diagnostics can be compared in one expectation.
Names messages(const Diagnostics& diagnostics) {
    Names out;
    for (const Diagnostic& d : diagnostics) out.push_back(d.message);
    return out;
}

// Only the logical name is set, because the merge keys on names alone.
TemplateResource resource(const std::string& name) {
    TemplateResource made;
    made.logical_name = name;
    return made;
}

// The names are copied into strings, so the result can outlive t and be compared with plain string
// lists.
Names resource_names(const Template& t) {
    Names out;
    for (std::string_view name : resource_name_list(t)) out.emplace_back(name);
    return out;
}

// As the expected list shows, a further file is Zelkor.<part>.yaml or Zelkor.<part>.yml with a
// non-empty part, case-sensitive in both prefix and extension. Zelkor.yml is left out of the
// extras while Zelkor.yaml is the main file.
TEST_F(ProjectTest, DiscoveryRules) {
    const std::string outside = root_ + "/elsewhere.yaml";
    std::ofstream(outside) << "x: 1\n";
    for (const char* name :
         {"Zelkor.yaml", "Zelkor.yml", "Zelkor.prod.yaml", "Zelkor.b.yml", "Zelkor.a.yaml",
          "Zelkor.B.yaml", "Zelkor..yaml", "zelkor.dev.yaml", "Zelkor.yaml.bak", "Zelkor.dev.YAML",
          "Zelkor.\xFF.yaml", "other.yaml"}) {
        write(name, "");
    }
    // A directory and a dangling link named like further files are dropped, while a link to a file
    // outside the project is kept.
    ASSERT_EQ(::mkdir(path("Zelkor.dir.yaml").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path("Zelkor.link.yaml").c_str()), 0);
    ASSERT_EQ(::symlink("missing", path("Zelkor.dangling.yaml").c_str()), 0);

    const DiscoverResult found = discover_files(dir_);
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.files.main, dir_ + "/Zelkor.yaml");
    Names extras;
    // The directory prefix is stripped, so the expected names do not depend on the temporary path.
    for (const std::string& extra : found.files.extras) extras.push_back(extra.substr(dir_.size()));
    // Byte order: upper case before lower case, 0xFF last.
    EXPECT_EQ(extras, (Names{"/Zelkor.B.yaml", "/Zelkor.a.yaml", "/Zelkor.b.yml",
                             "/Zelkor.link.yaml", "/Zelkor.prod.yaml", "/Zelkor.\xFF.yaml"}));
    // A name that is not UTF-8 text is shown as the main file's.
    EXPECT_EQ(file_display_name(found.files.extras.back()), "Zelkor.yaml");
    // With a trailing slash, the display name is the last real component; the bare root falls back
    // to the main file's name.
    EXPECT_EQ(file_display_name(dir_ + "/"), "proj");
    EXPECT_EQ(file_display_name("/"), "Zelkor.yaml");

    // A trailing slash is kept as given and not doubled.
    EXPECT_EQ(discover_files(dir_ + "/").files.main, dir_ + "/Zelkor.yaml");
}

// With no file at all, discovery fails. Zelkor.yml alone is then accepted as the main file.
TEST_F(ProjectTest, MainFileChoiceAndFailures) {
    DiscoverResult found = discover_files(dir_);
    EXPECT_FALSE(found.ok);
    EXPECT_EQ(found.error, "no Zelkor.yaml found in " + dir_);

    write("Zelkor.yml", "name: short\n");
    found = discover_files(dir_);
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(found.files.main, dir_ + "/Zelkor.yml");
    EXPECT_TRUE(found.files.extras.empty());

    // A directory named like the main file is found, then fails at reading.
    ASSERT_EQ(::mkdir(path("Zelkor.yaml").c_str(), 0700), 0);
    // Zelkor.yaml now wins over Zelkor.yml, as the failure message names it; the read error
    // carries the OS text and error number, and the template stays empty.
    const LoadedProject loaded = load_project_with_own_allowance(dir_);
    EXPECT_EQ(messages(loaded.diagnostics),
              Names{"failed to read " + dir_ + "/Zelkor.yaml: Is a directory (os error 21)"});
    EXPECT_EQ(loaded.template_, Template{});
}

// The main file defines resources bucket and same, variable same, output url and config region.
// The a file's namespace and zelkor keys are dropped without a report, and its variables clash
// with resource names. The b file repeats the a file's output and uses four main-only keys. The
// settings file is skipped without any diagnostic.
TEST_F(ProjectTest, MergeJoinsFilesAndReportsConflicts) {
    write("Zelkor.yaml",
          "name: app\nconfig:\n  region: eu\n"
          "resources:\n  bucket:\n    type: gcp:storage:Bucket\n  same:\n    type: t:m:T\n"
          "variables:\n  same: 1\noutputs:\n  url: x\n");
    write("Zelkor.a.yaml",
          "namespace: other\nzelkor: {requiredVersion: '>=9'}\n"
          "resources:\n  web:\n    type: t:m:T\n"
          "variables:\n  bucket: 2\n  web: 3\n"
          "outputs:\n  shared: 1\n");
    write("Zelkor.b.yaml",
          "name: other\ndescription: d\nconfig:\n  zone: z\n"
          "starlark:\n  functions:\n    f:\n      script: x\n"
          "resources:\n  db:\n    type: t:m:T\n"
          "outputs:\n  shared: 2\n"
          "components:\n  comp: {}\n");
    write("Zelkor.settings.yaml", "name: ignored\nconfig:\n  zelkor:stack: dev\n");

    // The expected messages show that variables are checked against resource names in every file,
    // including the file's own resources (web). The main file's own variable same sharing a name
    // with its resource is not reported.
    const LoadedProject loaded = load_project_with_own_allowance(dir_);
    EXPECT_EQ(messages(loaded.diagnostics),
              (Names{
                  "variable 'bucket' defined in both Zelkor.yaml and Zelkor.a.yaml",
                  "variable 'web' defined in both Zelkor.a.yaml and Zelkor.a.yaml",
                  "'name' is only allowed in Zelkor.yaml, found in Zelkor.b.yaml",
                  "'description' is only allowed in Zelkor.yaml, found in Zelkor.b.yaml",
                  "'config' is only allowed in Zelkor.yaml, found in Zelkor.b.yaml",
                  "'starlark' is only allowed in Zelkor.yaml, found in Zelkor.b.yaml",
                  "output 'shared' defined in both Zelkor.a.yaml and Zelkor.b.yaml",
              }));
    // Merge errors leave the merge in place; main-only fields come from the main file only.
    const Template& t = loaded.template_;
    // The resources of all files are merged in file order: main, a, b. Rejected variables are
    // dropped, leaving only the main file's same. The second output is the a file's shared,
    // because the first definition wins.
    EXPECT_EQ(resource_names(t), (Names{"bucket", "same", "web", "db"}));
    EXPECT_EQ(t.name, "app");
    EXPECT_FALSE(t.description);
    // A further file's namespace and required version are neither reported nor merged.
    EXPECT_FALSE(t.namespace_);
    EXPECT_FALSE(t.requiredversion);
    ASSERT_EQ(t.config.size(), 1u);
    EXPECT_TRUE(t.starlark.empty());
    ASSERT_EQ(t.variables.size(), 1u);
    ASSERT_EQ(t.outputs.size(), 2u);
    EXPECT_EQ(t.outputs[1].name, "shared");
    ASSERT_EQ(t.components.size(), 1u);

    // The map covers resources, outputs and components but no config keys; shared stays with
    // Zelkor.a.yaml even though b also defines it.
    const std::map<std::string, std::string> expected = {
        {"bucket", "Zelkor.yaml"}, {"same", "Zelkor.yaml"},     {"url", "Zelkor.yaml"},
        {"web", "Zelkor.a.yaml"},  {"shared", "Zelkor.a.yaml"}, {"db", "Zelkor.b.yaml"},
        {"comp", "Zelkor.b.yaml"},
    };
    const std::map<std::string, std::string> got(loaded.source_map.table().begin(),
                                                 loaded.source_map.table().end());
    EXPECT_EQ(got, expected);
    ASSERT_NE(loaded.source_map.file_of("db"), nullptr);
    EXPECT_EQ(*loaded.source_map.file_of("db"), "Zelkor.b.yaml");
    EXPECT_EQ(loaded.source_map.file_of("region"), nullptr);
}

// The a and c files have the wrong shape and the b file holds a byte that is not valid UTF-8; d is
// valid but adds nothing once any error has occurred.
TEST_F(ProjectTest, AnyFileErrorEmptiesTheResultButLaterFilesAreStillRead) {
    write("Zelkor.yaml", "resources:\n  a:\n    type: t:m:T\n");
    write("Zelkor.a.yaml", "resources: [1]\n");
    write("Zelkor.b.yaml", "outputs:\n  o: \"\xFF\"\n");
    write("Zelkor.c.yaml", "resources: 5\n");
    write("Zelkor.d.yaml", "variables:\n  v: 1\n");

    const LoadedProject loaded = load_project_with_own_allowance(dir_);
    // Parse errors carry no file prefix, while the read error of a further file is prefixed with
    // its display name; c's error appearing shows that reading goes on after an error.
    EXPECT_EQ(messages(loaded.diagnostics),
              (Names{"resources must be an object",
                     "Zelkor.b.yaml: failed to read " + dir_ +
                         "/Zelkor.b.yaml: stream did not contain valid UTF-8",
                     "resources must be an object"}));
    EXPECT_EQ(loaded.template_, Template{});
    EXPECT_TRUE(loaded.source_map.empty());
}

// The a file's error is never reported, because a bad main file ends the load before further files
// are read.
TEST_F(ProjectTest, MainFileErrorsStopTheLoad) {
    write("Zelkor.yaml", "- not a mapping\n");
    write("Zelkor.a.yaml", "resources: 5\n");
    LoadedProject loaded = load_project_with_own_allowance(dir_);
    EXPECT_EQ(messages(loaded.diagnostics), Names{"expected a YAML mapping at the top level"});

    // A directory that does not exist yields the discovery error, turned into a single error
    // diagnostic.
    loaded = load_project_with_own_allowance(root_ + "/nowhere");
    EXPECT_EQ(messages(loaded.diagnostics), Names{"no Zelkor.yaml found in " + root_ + "/nowhere"});
    EXPECT_TRUE(loaded.diagnostics[0].is_error);
}

// The renderer gets each file's text and display name before parsing, the main file first.
TEST_F(ProjectTest, RendererSeesEveryFileAndItsErrorsCarryTheFileName) {
    write("Zelkor.yaml", "resources:\n  RES_MAIN:\n    type: t:m:T\n");
    write("Zelkor.a.yaml", "resources:\n  RES_A:\n    type: t:m:T\n");
    std::vector<std::string> seen;
    const FileRenderer rename = [&](std::string_view source, std::string_view file_name) {
        seen.emplace_back(file_name);
        std::string text(source);
        // Only the first RES_ is replaced, which is enough because each file names one resource.
        text.replace(text.find("RES_"), 4, "r_");
        return RenderedText{true, text, {}};
    };
    LoadedProject loaded = load_project_with_own_allowance(dir_, &rename);
    EXPECT_EQ(seen, (Names{"Zelkor.yaml", "Zelkor.a.yaml"}));
    EXPECT_EQ(resource_names(loaded.template_), (Names{"r_MAIN", "r_A"}));

    // A renderer failure on a further file is reported with the file name as prefix, and like any
    // file error it empties the merged resources.
    const FileRenderer refuse_further = [](std::string_view source, std::string_view file_name) {
        if (file_name == "Zelkor.yaml") return RenderedText{true, std::string(source), {}};
        return RenderedText{false, {}, "Jinja preprocessing failed for " + std::string(file_name)};
    };
    loaded = load_project_with_own_allowance(dir_, &refuse_further);
    EXPECT_EQ(messages(loaded.diagnostics),
              Names{"Zelkor.a.yaml: Jinja preprocessing failed for Zelkor.a.yaml"});
    EXPECT_TRUE(loaded.template_.resources.empty());
}

// Four files of a kilobyte each replay 16 MB through nested aliases (about 23 million units),
// each well within the limits of one document. An allowance of 40 million units pays for one
// of them, and every further file is refused with the YAML layer's error, its detail naming the
// file; the fixed part of a call's allowance pays for all four.
TEST_F(ProjectTest, AliasReplayOfAllFilesDrawsFromOneAllowance) {
    // Each file's size doubles as a worked sum: 1000 bytes times 64, times 64, times 4 makes
    // 16,384,000 bytes replayed through alias d.
    const auto replaying = [](const std::string& name) {
        const auto aliases = [](const char* alias, int count) {
            std::string list = "[";
            for (int i = 0; i < count; ++i) list.append(i == 0 ? "" : ",").append(alias);
            return list + "]";
        };
        return "variables:\n  " + name + "a: &a " + std::string(1000, 'x') + "\n  " + name +
               "b: &b " + aliases("*a", 64) + "\n  " + name + "c: &c " + aliases("*b", 64) +
               "\n  " + name + "d: " + aliases("*c", 4) + "\n";
    };
    write("Zelkor.yaml", "name: p\n" + replaying("m"));
    for (const char* name : {"f1", "f2", "f3"}) {
        write(std::string("Zelkor.") + name + ".yaml", replaying(name));
    }
    // This one allowance is shared by all four files, unlike the default one built per load.
    base::CallAllowance allowance(40000000);
    const LoadedProject project = load_multi_file_project(dir_, allowance);
    // One refusal per further file, in the order f1, f2, f3, while the main file is paid for; any
    // error still empties the variables.
    ASSERT_EQ(project.diagnostics.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Diagnostic& refused = project.diagnostics[i];
        EXPECT_EQ(refused.message.rfind("failed to parse YAML: repetition limit exceeded at ", 0),
                  0u);
        EXPECT_EQ(refused.detail.rfind("Zelkor.f" + std::to_string(i + 1) + ".yaml: ", 0), 0u)
            << refused.detail;
    }
    EXPECT_TRUE(project.template_.variables.empty());

    // With a default allowance all four files load, each with four variables: 4 times 4 is 16.
    const LoadedProject whole = load_project_with_own_allowance(dir_);
    ASSERT_TRUE(whole.diagnostics.empty()) << whole.diagnostics[0].message;
    EXPECT_EQ(whole.template_.variables.size(), 16u);
}

// Called directly, the merge takes the main template, the name to show for it and the further
// files by display name. A file with a name and only a zelkor: config key is skipped as a settings
// file. A file with a plain config key is reported under the main file's given name, yet its
// resource y is still merged.
TEST(MergeTest, SettingsFilesAreSkippedAndMainDuplicatesAreNotMergeErrors) {
    Template main;
    main.resources.push_back(resource("x"));
    main.variables.push_back({"x", Expr{}});
    Template settings;
    settings.name = "stack";
    settings.config.push_back({"zelkor:env", {}});
    Template mixed;
    mixed.config.push_back({"k", {}});
    mixed.resources.push_back(resource("y"));

    std::vector<NamedTemplate> extras;
    extras.push_back({"Zelkor.dev.yaml", std::move(settings)});
    extras.push_back({"Zelkor.m.yaml", std::move(mixed)});
    const MergeResult merged =
        merge_template_files(std::move(main), "Zelkor.yml", std::move(extras));
    EXPECT_EQ(messages(merged.diagnostics),
              Names{"'config' is only allowed in Zelkor.yml, found in Zelkor.m.yaml"});
    EXPECT_EQ(resource_names(merged.template_), (Names{"x", "y"}));
    // Two entries, for x and y: the main file's resource and variable x share one entry.
    EXPECT_EQ(merged.source_map.size(), 2u);
    EXPECT_EQ(*merged.source_map.file_of("x"), "Zelkor.yml");
    // Copies share the one table.
    const SourceMap copy = merged.source_map;
    EXPECT_EQ(&copy.table(), &merged.source_map.table());
}

}  // namespace
}  // namespace zelkor::core
