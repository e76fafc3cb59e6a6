// The environment: settings, compiled templates, and the entry point of a rendering.
#include <functional>
#include <unordered_set>

#include "jinja/limits.h"
#include "jinja/objects.h"
#include "jinja/parser.h"
#include "jinja/renderer.h"

namespace zelkor::jinja {

namespace {

// Every block statement of a template, and their names, so that a repeated name is found
// without comparing each block with all before it.
struct BlockCollection {
    // Refers to the template's own block list, so blocks are stored straight into the template in
    // the order they are found. That order is the document order, with an outer block ahead of the
    // blocks nested in it.
    std::vector<const Stmt*>& blocks;
    // Views of each block statement's text. The set is local to one compile_template call, so it
    // never outlives the parsed body.
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> names;
};

// Declared ahead because collect_in and collect_blocks call each other as they walk nested
// statement bodies.
bool collect_blocks(const Body& body, BlockCollection& found, Error& error);

// Records a block, then searches the statement's if-branches, body and else body in that order.
// Blocks below a macro or call block are skipped, but only after that statement's branches have
// been searched.
bool collect_in(const Stmt& stmt, BlockCollection& found, Error& error) {
    if (stmt.kind == StmtKind::kBlock) {
        // insert reports false for a name already seen. For example, a second `block content`
        // fails with "block 'content' defined twice" at the line of the second one.
        if (!found.names.insert(stmt.text).second) {
            error.kind = ErrorKind::kSyntax;
            error.detail = std::string("block '") + std::string(stmt.text) + "' defined twice";
            error.line = stmt.line;
            return false;
        }
        found.blocks.push_back(&stmt);
    }
    for (const IfBranch& branch : stmt.parts().branches) {
        if (!collect_blocks(branch.body, found, error)) return false;
    }
    // Blocks inside macros and call blocks belong to those, not to the template.
    if (stmt.kind == StmtKind::kMacro || stmt.kind == StmtKind::kCallBlock) return true;
    // The && stops at the first failing body, leaving that failure's error in place.
    return collect_blocks(stmt.parts().body, found, error) &&
           collect_blocks(stmt.parts().else_body, found, error);
}

// An empty body yields true. Otherwise the walk stops at the first statement that fails.
bool collect_blocks(const Body& body, BlockCollection& found, Error& error) {
    for (const StmtPtr& stmt : body) {
        if (!collect_in(*stmt, found, error)) return false;
    }
    return true;
}

}  // namespace

// Strips at most one template suffix, then autoescapes only for the extensions html, htm and xml,
// compared case-sensitively. For example, "page.html.j2" becomes "page.html" and gives true, while
// "a.html.j2.j2" keeps extension "j2" and gives false.
bool autoescape_for_name(std::string_view name) {
    for (std::string_view suffix : {".j2", ".jinja2", ".jinja"}) {
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    // A dot in a directory name is not an extension. For example, "v1.0/readme" gives "0/readme"
    // and returns false.
    if (extension.find('/') != std::string_view::npos) return false;
    return extension == "html" || extension == "htm" || extension == "xml";
}

// Appends rather than returns, so callers can escape into a buffer they are already building. Only
// these five characters change, and every other byte, including each byte of a UTF-8 sequence, is
// copied unchanged.
void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

// The name is stored and set as the error's template name before parsing, so a parse error names
// its template. On failure, `out` is left partly filled.
bool compile_template(std::string name, std::string source, Template& out, Error& error) {
    out.name = std::move(name);
    out.source = std::move(source);
    out.autoescape = autoescape_for_name(out.name);
    error.template_name = out.name;
    if (!parse_template(out.source, out.body, error)) return false;
    BlockCollection found{out.blocks, {}};
    return collect_blocks(out.body, found, error);
}

// Each environment starts with the default work budget until set_work_budget changes it.
Environment::Environment() : state_(std::make_unique<State>()) {
    state_->work_budget = kDefaultWorkBudget;
}

Environment::~Environment() = default;

void Environment::set_undefined_mode(UndefinedMode mode) {
    state_->undefined = mode;
}

void Environment::set_work_budget(uint64_t units) {
    state_->work_budget = units;
}

// Once set, every render charges this shared budget instead of a fresh per-render budget, so its
// units run down across renders.
void Environment::share_work_budget(std::shared_ptr<WorkBudget> budget) {
    state_->shared_budget = std::move(budget);
}

// A later filter of the same name replaces the earlier one. apply_filter looks here before the
// builtins, so an added filter can shadow a builtin.
void Environment::add_filter(std::string name, Function function) {
    state_->filters[std::move(name)] = std::move(function);
}

// lookup_name checks the scopes and the context before globals, so a context value of the same
// name hides a global.
void Environment::add_global(std::string name, Value value) {
    state_->globals[std::move(name)] = std::move(value);
}

void Environment::add_function(std::string name, Function function) {
    // The name is copied into the function value here, before it is moved into add_global.
    Value value = make_function(name, std::move(function));
    add_global(std::move(name), std::move(value));
}

void Environment::set_method_hook(MethodHook hook) {
    state_->method_hook = std::move(hook);
}

void Environment::set_loader(Loader loader) {
    state_->loader = std::move(loader);
}

void Environment::share_template_misses(std::shared_ptr<TemplateMisses> misses) {
    state_->misses = std::move(misses);
}

// The key is copied first because the name is moved into compile_template. A failed compile leaves
// any template already stored under this name in place, while a successful one replaces it.
bool Environment::compile(std::string name, std::string source, Error& error) {
    auto tpl = std::make_unique<Template>();
    std::string key = name;
    if (!compile_template(std::move(name), std::move(source), *tpl, error)) return false;
    state_->templates[std::move(key)] = std::move(tpl);
    return true;
}

// Looks up a compiled template first; otherwise it asks the loader and compiles and caches the
// source, so later renders of that name skip the loader. The budget is per call unless a shared
// one is set.
RenderResult Environment::render(std::string_view name, const Map& context) {
    RenderResult result;
    // Built on every call, even when a shared budget is in use, because the renderer is bound to
    // one of the two.
    WorkBudget own_budget(state_->work_budget);
    Renderer renderer(*state_, context,
                      state_->shared_budget ? *state_->shared_budget : own_budget);
    const Template* tpl = nullptr;
    auto found = state_->templates.find(std::string(name));
    if (found != state_->templates.end()) {
        tpl = found->second.get();
    } else {
        std::optional<std::string> source;
        // A name longer than kMaxTemplateNameBytes is never passed to the loader and is reported
        // as not found.
        if (state_->loader && name.size() <= kMaxTemplateNameBytes) source = state_->loader(name);
        if (!source) {
            result.error.kind = ErrorKind::kTemplateNotFound;
            result.error.detail = std::string(name);
            return result;
        }
        if (!compile(std::string(name), std::move(*source), result.error)) return result;
        // Finds the entry that compile has just stored under this name.
        tpl = state_->templates[std::string(name)].get();
    }
    if (!renderer.render_template(*tpl, result.output)) {
        result.error = renderer.error();
        // The partial output of a failed render is dropped, so a caller never receives half a
        // page.
        result.output.clear();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace zelkor::jinja
