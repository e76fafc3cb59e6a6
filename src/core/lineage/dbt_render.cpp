// Static rendering of dbt model SQL: block-tag lines are dropped, then every "{{ ... }}" is
// replaced in passes, because a macro body may itself hold expressions.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/jinja/block_lines.h"
#include "core/jinja/unicode_text.h"
#include "core/limits.h"
#include "core/lineage/dbt.h"
#include "core/lineage/dbt_text.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kNull = "NULL";

// Everything one rendering needs, and the budgets it spends: its own bounds, the export's
// rendered bytes and the call's allowance.
struct RenderState {
    const DbtCollection& collection;
    const DbtModel& model;
    std::string_view label;
    LineageWarnings& diagnostics;
    size_t& export_bytes_left;
    base::CallAllowance& allowance;
    uint64_t macro_work_left = kMaxDbtMacroWork;
    size_t expressions_left = kMaxDbtExpressions;
    bool budget_spent = false;
    // Where the expression being replaced stands in the SQL around it.
    SqlQuoting quoting = SqlQuoting::None;
};

bool inside_quotes(const RenderState& state) {
    return state.quoting == SqlQuoting::Name || state.quoting == SqlQuoting::String;
}

// What an expression that cannot be resolved becomes. Inside a backquoted name NULL would be
// read as part of a table that does not exist; the placeholder project keeps it out of lineage.
std::string null_text(const RenderState& state) {
    return std::string(state.quoting == SqlQuoting::Name ? UNRESOLVED_PROJECT : kNull);
}

// A table as it is written where the expression stands: inside a backquoted name it is already
// quoted, and another backquote would end the name.
std::string table_text(const RenderState& state, const BigQueryTableRef& ref) {
    std::string name = format_table_name(ref);
    return state.quoting == SqlQuoting::Name ? name : "`" + name + "`";
}

void warn(RenderState& state, std::string_view message, std::string detail) {
    // A macro of thousands of expressions can warn for each; past the export's bound they are
    // only counted, and their text is not worth making.
    if (state.diagnostics.closed()) {
        push_lineage_warning(state.diagnostics, {}, {});
        return;
    }
    std::string text(state.label);
    text.append(": ").append(message);
    push_lineage_warning(state.diagnostics, std::move(text), std::move(detail));
}

// What the allowance left can pay for in built bytes.
size_t affordable_bytes(const RenderState& state) {
    const uint64_t units = state.allowance.left();
    const uint64_t most = std::numeric_limits<size_t>::max() / kDbtRenderedBytesPerUnit;
    return units >= most ? std::numeric_limits<size_t>::max()
                         : static_cast<size_t>(units * kDbtRenderedBytesPerUnit);
}

// The largest text a pass may build: one rendering's bound, or less when the export, or the
// call's allowance, has less left.
size_t pass_byte_limit(const RenderState& state) {
    return std::min({kMaxDbtRenderedBytes, state.export_bytes_left, affordable_bytes(state)});
}

// Whether the call's allowance, not the rendering's or the export's own bound, limits a pass.
bool allowance_limits_pass(const RenderState& state) {
    return affordable_bytes(state) < std::min(kMaxDbtRenderedBytes, state.export_bytes_left);
}

// The budgets end the expansion once: from then on every expression becomes NULL. The warning
// says whether the rendering's own bounds or the call's allowance ended it.
void spend_budget(RenderState& state, bool allowance_spent) {
    if (state.budget_spent) return;
    state.budget_spent = true;
    if (allowance_spent) {
        warn(state, "dbt expansion exceeded the export's work allowance",
             "remaining expressions replaced with NULL; one export may spend about as much work "
             "as its project's size pays for");
        return;
    }
    warn(state, "dbt expansion exceeded its size budget",
         "remaining expressions replaced with NULL");
}

// Takes `units` from the allowance for the rendering; ends the expansion when it cannot pay.
bool pay_units(RenderState& state, uint64_t units) {
    if (state.allowance.spend(units)) return true;
    spend_budget(state, true);
    return false;
}

std::string unresolved_reference(const RenderState& state, std::string_view last_part) {
    return table_text(state, {std::string(UNRESOLVED_PROJECT), std::string(UNRESOLVED_PROJECT),
                              std::string(last_part)});
}

const BigQueryTableRef* model_table(const DbtCollection& collection, std::string_view key) {
    const auto it = collection.models.find(key);
    if (it == collection.models.end() || !it->second.table) return nullptr;
    return &*it->second.table;
}

// A model of the same project (both without one counts as the same) whose table is `name`.
const BigQueryTableRef* sibling_table(const RenderState& state, std::string_view name) {
    const auto found =
        state.collection.sibling_tables.find(std::pair(state.model.project, std::string(name)));
    return found == state.collection.sibling_tables.end() ? nullptr : &found->second;
}

// A keyword argument holds "=" and does not start with a quote.
bool is_keyword_argument(std::string_view argument) {
    return argument.find('=') != std::string_view::npos && !argument.starts_with('\'') &&
           !argument.starts_with('"');
}

// The model a ref names: ref('model') or ref('package', 'model'), where the package only says
// which project declares the model. Keyword arguments (version=, v=) pick among versions of
// that one model and are passed over.
std::string_view ref_model_name(const std::vector<std::string_view>& args) {
    std::string_view positional[2];
    size_t count = 0;
    for (std::string_view argument : args) {
        if (is_keyword_argument(argument)) continue;
        if (count < 2) positional[count] = argument;
        ++count;
    }
    const std::string_view name = count >= 2 ? positional[1] : positional[0];
    return is_string_literal(name) ? unquote_if_literal(name) : "unknown";
}

std::string replace_ref(RenderState& state, const std::vector<std::string_view>& args) {
    const std::string_view name = ref_model_name(args);
    const BigQueryTableRef* table = nullptr;
    const auto entry = state.model.model_refs.find(name);
    if (entry != state.model.model_refs.end() && state.collection.models.contains(entry->second)) {
        // A modelRefs entry that names a model decides, even when that model has no table.
        table = model_table(state.collection, entry->second);
    } else {
        table = sibling_table(state, name);
    }
    if (table) return table_text(state, *table);
    std::string message = "unresolved dbt ref('";
    message.append(name).append("')");
    warn(state, message, "no matching modelRefs entry or sibling model; edge omitted");
    return unresolved_reference(state, sanitize_identifier(name));
}

// The project a model's source() calls read from: its context project, or the body's only one.
const DbtProject* source_project(const RenderState& state) {
    const auto& projects = state.collection.projects;
    if (state.model.project) {
        const auto it = projects.find(*state.model.project);
        return it == projects.end() ? nullptr : &it->second;
    }
    return projects.size() == 1 ? &projects.begin()->second : nullptr;
}

std::string replace_source(RenderState& state, const std::vector<std::string_view>& args,
                           std::string_view expression) {
    if (args.size() < 2 || !is_string_literal(args[0]) || !is_string_literal(args[1])) {
        warn(state, "source() needs two string args", std::string(expression));
        return null_text(state);
    }
    const std::string_view source_name = unquote_if_literal(args[0]);
    const std::string_view table_name = unquote_if_literal(args[1]);
    const std::string call =
        "source('" + std::string(source_name) + "','" + std::string(table_name) + "')";
    const DbtProject* project = source_project(state);
    if (project && project->project) {
        const auto source = project->sources.find(source_name);
        if (source != project->sources.end()) {
            const auto ref = make_table_ref(*project->project, source->second.dataset, table_name);
            if (ref) {
                if (state.model.project && !source->second.tables.contains(table_name)) {
                    warn(state, call + " table not declared",
                         "substituted anyway; check the dbt project sources");
                }
                return table_text(state, *ref);
            }
        }
    }
    warn(state, "unresolved dbt " + call, "no matching sources declaration; edge omitted");
    return unresolved_reference(state, sanitize_identifier(table_name));
}

struct Binding {
    std::string_view name;
    std::string_view value;
};

std::string replace_macro_call(RenderState& state, std::string_view name,
                               const std::vector<std::string_view>& args) {
    const auto entry = state.model.macros.find(name);
    const auto macro = entry == state.model.macros.end()
                           ? state.collection.macros.end()
                           : state.collection.macros.find(entry->second);
    if (macro == state.collection.macros.end()) {
        warn(state, "unknown jinja call '" + std::string(name) + "' replaced with NULL",
             "declare it under the model's `macros:` map to expand it");
        return null_text(state);
    }
    const std::vector<std::string>& parameters = macro->second.args;
    std::vector<Binding> bindings;
    size_t positional = 0;
    for (std::string_view argument : args) {
        if (is_keyword_argument(argument)) {
            const size_t equals = argument.find('=');
            bindings.push_back({trim(argument.substr(0, equals)),
                                unquote_if_literal(trim(argument.substr(equals + 1)))});
            continue;
        }
        if (positional < parameters.size())
            bindings.push_back({parameters[positional], unquote_if_literal(argument)});
        ++positional;
    }
    if (positional > parameters.size()) {
        warn(state, "macro arity mismatch; replaced with NULL",
             "expected " + std::to_string(parameters.size()) + " args, got " +
                 std::to_string(positional));
        return null_text(state);
    }
    std::string sql = macro->second.sql;
    for (const Binding& binding : bindings) {
        // An empty name would match between every two characters; it names no parameter.
        if (binding.name.empty()) continue;
        const uint64_t cost = uint64_t{sql.size()} * binding.name.size();
        if (cost > state.macro_work_left) {
            spend_budget(state, false);
            return null_text(state);
        }
        if (!pay_units(state, cost / kDbtMacroWorkPerUnit)) return null_text(state);
        state.macro_work_left -= cost;
        sql = replace_free_occurrences(sql, binding.name, binding.value);
        if (sql.size() > pass_byte_limit(state)) {
            spend_budget(state, allowance_limits_pass(state));
            return null_text(state);
        }
    }
    // Inside a name or a string the macro yields part of it, where parentheses would be text.
    if (inside_quotes(state)) return std::string(trim(sql));
    std::string out = "(";
    out.append(trim(sql)).append(")");
    return out;
}

std::string replace_call(RenderState& state, std::string_view expression) {
    const size_t open = expression.find('(');
    const std::string_view name = trim(expression.substr(0, open));
    if (!expression.ends_with(')')) {
        warn(state, "unparseable jinja call replaced with NULL", std::string(expression));
        return null_text(state);
    }
    const std::vector<std::string_view> args =
        split_call_arguments(expression.substr(open + 1, expression.size() - open - 2));
    if (name == "ref") return replace_ref(state, args);
    if (name == "config") return {};
    if (name == "source") return replace_source(state, args, expression);
    return replace_macro_call(state, name, args);
}

std::string replace_expression(RenderState& state, std::string_view expression) {
    if (state.budget_spent) return null_text(state);
    if (state.expressions_left == 0) {
        spend_budget(state, false);
        return null_text(state);
    }
    if (!pay_units(state, kDbtExpressionUnits)) return null_text(state);
    --state.expressions_left;
    if (expression == "this") {
        return state.model.table ? table_text(state, *state.model.table)
                                 : unresolved_reference(state, "this");
    }
    const auto identifier = leading_identifier(expression);
    if (!identifier) {
        warn(state, "unrecognized jinja expression replaced with NULL", std::string(expression));
        return null_text(state);
    }
    if (!identifier->followed_by_call) {
        warn(state,
             "non-call jinja expression '" + std::string(identifier->name) + "' replaced with NULL",
             "static lineage cannot resolve runtime variables");
        return null_text(state);
    }
    return replace_call(state, expression);
}

// The expression between "{{" and "}}", without the "-" marks that only trim white space
// around the tag: "{{- ref('a') -}}" is ref('a').
std::string_view expression_body(std::string_view inner) {
    if (inner.starts_with('-')) inner.remove_prefix(1);
    if (inner.ends_with('-')) inner.remove_suffix(1);
    return trim(inner);
}

// One pass: every closed expression replaced; replacements are not rescanned in this pass.
std::string render_pass(RenderState& state, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    SqlQuotingTracker quoting;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        const std::string_view before = text.substr(pos, open - pos);
        out.append(before);
        const auto close = find_expression_close(text, open + 2);
        if (!close) {
            pos = open;
            break;
        }
        quoting.advance(before);
        state.quoting = quoting.quoting();
        std::string replacement =
            replace_expression(state, expression_body(text.substr(open + 2, *close - open - 2)));
        // The rest of the text is still to be copied: the pass must leave room for it.
        const size_t rest = text.size() - (*close + 2);
        if (out.size() + replacement.size() + rest > pass_byte_limit(state)) {
            spend_budget(state, allowance_limits_pass(state));
            replacement = null_text(state);
        }
        out.append(replacement);
        pos = *close + 2;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t found; (found = text.find(from, pos)) != std::string_view::npos;
         pos = found + from.size()) {
        out.append(text.substr(pos, found - pos)).append(to);
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string format_table_name(const BigQueryTableRef& ref) {
    std::string out = ref.project;
    out.append(".").append(ref.dataset).append(".").append(ref.table);
    return out;
}

std::string format_table_ref(const BigQueryTableRef& ref) {
    return "`" + format_table_name(ref) + "`";
}

std::string render_dbt_sql(const DbtCollection& collection, const DbtModel& model,
                           std::string_view sql, std::string_view label,
                           LineageWarnings& diagnostics, size_t& rendered_bytes_left,
                           base::CallAllowance& allowance) {
    RenderState state{collection, model, label, diagnostics, rendered_bytes_left, allowance};
    // The template engine drops comments before it reads anything else: a "{{" inside one is
    // never replaced, and a line that holds a comment and a block tag is a block-tag line.
    std::string text = strip_jinja_block_lines(remove_jinja_comments(sql));
    for (size_t pass = 0; pass < MAX_JINJA_PASSES; ++pass) {
        if (text.find("{{") == std::string::npos) return text;
        text = render_pass(state, text);
        rendered_bytes_left -= std::min(rendered_bytes_left, text.size());
        allowance.draw(text.size() / kDbtRenderedBytesPerUnit);
    }
    if (text.find("{{") == std::string::npos) return text;
    warn(state, "jinja expansion exceeded depth " + std::to_string(MAX_JINJA_PASSES),
         "remaining expressions replaced with NULL");
    return replace_all(replace_all(text, "{{", "NULL /*"), "}}", "*/");
}

}  // namespace zelkor::core
