// The analyser: walks a parsed statement or query with its scopes (WITH tables, FROM items,
// outer queries), records every table name it meets and traces the output columns of queries
// to the columns they read. Internal to the SQL layer; callers use sql.h.
//
// Recursion follows only query and statement nesting, which the parser bounds; expressions
// (whose binary chains are unbounded) are walked with an explicit stack.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/call_allowance.h"
#include "sql/ast.h"
#include "sql/sql.h"

namespace zelkor::sql {

struct Shape;
struct SourceNode;

// A list of column sources shared by every column and answer that reads it, so that handing a
// list on (through a chain of WITH tables, say) copies a pointer, never the list. Null is the
// empty list.
using SharedSources = std::shared_ptr<const SourceNode>;

// A leaf holds sources; any other node is the concatenation of its parts. The same part may
// appear many times in one list, so readers flatten it with SourceFlattener, which keeps the
// first of each source and expands each node once.
struct SourceNode {
    std::vector<ColumnSource> own;
    std::vector<SharedSources> parts;
};

// Builds a list in the order sources are met.
class SourceList {
public:
    void add(ColumnSource source);
    void add(const SharedSources& part);
    void add(SharedSources&& part);
    // The list built; the builder is empty afterwards.
    SharedSources share();

private:
    void seal();

    std::vector<ColumnSource> pending_;
    std::vector<SharedSources> parts_;
};

SharedSources single_source(ColumnSource source);

class Analyzer;

// Flattens the lists of a query's result: their sources in the order met, each once. Each
// distinct list is flattened once, and columns holding the same list share the result, so
// that n columns reading one wide list cost that list once, not n times. The work counts
// towards the analyser's steps.
class SourceFlattener {
public:
    explicit SourceFlattener(Analyzer& analyzer) : analyzer_(analyzer) {}
    ColumnSources flatten(const SharedSources& list);

private:
    Analyzer& analyzer_;
    std::unordered_map<const SourceNode*, ColumnSources> done_;
};

// An output column while the analysis runs: as OutputColumn, with its sources shared.
struct ShapeColumn {
    std::optional<std::string> name;
    bool star = false;
    std::optional<std::string> star_relation;
    SharedSources sources;
};

// Where the columns of a star projection come from: a base table, a derived relation, or
// neither (a table-valued function, an offset); less the names a PIVOT or UNPIVOT consumed.
struct StarOrigin {
    std::optional<std::string> table;
    const Shape* shape = nullptr;
    std::set<std::string> except;  // lower-cased names the origin does not pass on
    bool every_star = false;       // one of the relations of a lone *, see Shape::star_copies
};

// What is known of the columns a query produces. Names that no column carries come from the
// star origins: from all of them side by side (a star over joined relations), or from each of
// them in turn when `alternatives` is set (the operands of a set operation).
struct Shape {
    std::vector<ShapeColumn> columns;
    // Columns that a star gives under a known name with sources of their own, though it lists
    // them among the rest: those of its REPLACE list, and the USING columns an INNER or LEFT
    // JOIN makes one column of (the left side's). A lookup through the star finds them as it
    // finds named columns.
    std::vector<ShapeColumn> star_columns;
    std::vector<StarOrigin> stars;
    bool alternatives = false;
    bool changing = false;  // a pipe's working shape, whose columns change in place
    // How many lone * the select list holds: each would repeat the origins of every relation in
    // scope, so they are kept once and counted this often.
    size_t star_copies = 0;
    // Where the origins the first lone * added start in `stars`: they follow one another.
    size_t lone_star_from = 0;
};

// One FROM item as the queries in its scope see it.
struct Relation {
    std::string_view alias;
    std::optional<std::string> table;  // a base table
    const Shape* shape = nullptr;      // a WITH table or subquery
    bool explicit_alias = false;       // named with AS (or a bare alias), not by its path
    bool element = false;              // UNNEST or array path: the alias names the element
    bool offset = false;               // WITH OFFSET alias: a position, read from no column
    SharedSources element_sources;
};

// Relations that surely, or else possibly, have a column: how many, and the first of them in
// FROM order.
struct Candidates {
    size_t count = 0;
    size_t first = 0;

    void add(size_t index) { merge(Candidates{1, index}); }

    void merge(const Candidates& other) {
        if (other.count > 0) {
            first = count == 0 ? other.first : std::min(first, other.first);
            count += other.count;
        }
    }
};

// Relations of one scope over the same shape, or over shapes that answer every name alike (a
// plain SELECT * over another). Only whether one or more than one of them has a name changes
// an answer, so `relations` stops counting at two, and the shape's names are indexed for the
// scope at most twice however many relations share it.
struct RelationGroup {
    const Shape* shape = nullptr;
    Candidates relations;
};

// The FROM items in reach of one query level, indexed by what a name reference asks of them,
// so that resolving a name costs no walk over every item. Relations are added with
// add_relation only.
struct Scope {
    const Scope* parent = nullptr;
    std::vector<Relation> relations;
    // Lower-cased alias to the first relation that answers to it.
    std::map<std::string, size_t> aliases;
    // Lower-cased alias to the element and offset relations, whose one column it names.
    std::map<std::string, std::vector<size_t>> values;
    std::vector<size_t> open;     // base tables and function results: any name may be theirs
    std::vector<size_t> derived;  // relations over a shape
    std::set<std::string> using_columns;  // lower-cased
    // The one column that each USING column of a join is: the left side's, the right side's
    // under RIGHT JOIN, both sides' under FULL JOIN (it is the COALESCE of the two); `listed`
    // when it reads more or other than the left side's column. In the order the joins name them,
    // with an index by lower-cased name; none until a join merges one, as in most scopes.
    struct MergedKey {
        std::string_view name;
        SharedSources sources;
        bool listed = false;
    };
    struct MergedKeys {
        std::vector<MergedKey> keys;
        std::map<std::string, size_t> index;

        const MergedKey* find(std::string_view name) const;
    };
    std::unique_ptr<MergedKeys> merged;
    // The derived relations as the analyser indexed them on a name's first lookup, grouped by
    // shape: by the names that shapes without stars to other shapes carry, those whose shapes
    // may have any other name too (a star over base tables), and the groups whose answers
    // only following their stars tells.
    mutable size_t derived_indexed = 0;
    mutable std::vector<RelationGroup> groups;
    mutable std::unordered_map<const Shape*, size_t> group_of;
    mutable std::map<std::string, Candidates> derived_names;
    mutable Candidates open_derived;
    mutable std::vector<size_t> deep_groups;

    void add_relation(Relation relation);
    void add_using_column(std::string_view name);
    void merge_key(std::string_view name, SharedSources sources, bool listed);
    const MergedKey* find_merged_key(std::string_view name) const {
        return merged ? merged->find(name) : nullptr;
    }
    // Takes over the relations and USING columns of a parenthesised join list.
    void adopt(Scope&& group);
    const Relation* find_alias(std::string_view alias) const;
};

enum class Presence : uint8_t { Absent, Possible, Definite };

// What following a name through a chain of derived relations found.
struct ChainAnswer {
    Presence presence = Presence::Possible;
    SharedSources sources;
};

// How a shape answers for a name it does not carry itself.
enum class ShapeKind : uint8_t {
    Root,      // from base tables and functions only, or from nothing
    Linear,    // from one further shape behind its star, besides base tables and functions
    Junction,  // from several shapes, or from a pipe's working shape, which still changes
};

// One node of a persistent map, kept for each level of a chain of Linear shapes, from
// lower-cased name to the nearest level at or below it that carries or drops the name. A map is
// never changed once built: adding a name copies the path to it, so each level's map shares
// everything else with the map of the level below, and a chain of any length holds each name
// once, not once per level.
struct NameNode {
    std::string_view key;   // lower-cased, owned by the naming shape (its index or its star)
    uint64_t priority = 0;  // heap order of the treap, keyed so that no choice of names skews it
    uint64_t made = 0;      // serial number: nodes made while one level is added are reused
    const Shape* site = nullptr;
    const ShapeColumn* column = nullptr;  // none: the site's star drops the name
    const NameNode* left = nullptr;
    const NameNode* right = nullptr;
};

// What answering names through a shape needs to know of its stars, worked out once per shape.
struct ShapeLinks {
    const Shape* shape = nullptr;
    ShapeKind kind = ShapeKind::Root;
    // The star origins asked name by name (over shapes, or dropping names), and the open ones
    // (base tables and functions), which answer alike for every name and are only counted.
    std::vector<size_t> asked;
    Candidates open;
    // The shape that relations over this one group under: itself, or for a plain SELECT * over
    // one shape, that shape's.
    const Shape* group = nullptr;

    // ---- Linear shapes only ----
    const Shape* below = nullptr;                    // the shape behind the star
    const ShapeLinks* below_links = nullptr;         // its links when it is Linear too
    const std::set<std::string>* dropped = nullptr;  // names that star does not pass on
    size_t copies = 1;              // how often that star counts (a lone * written more than once)
    const Shape* bottom = nullptr;  // the first shape down the chain that is not Linear
    uint32_t depth = 0;             // Linear shapes from the bottom up to this one
    // The nearest Linear shape at or below this one whose star counts more than once, and the
    // nearest with an open origin beside its star. Between two levels of a chain, only these
    // turn what the lower level answers into something else.
    const ShapeLinks* last_copied = nullptr;
    const ShapeLinks* last_opened = nullptr;
    // The names this shape and the Linear ones below it carry or drop; built on demand.
    mutable const NameNode* names = nullptr;
    mutable bool names_built = false;
};

// The analysis took more steps than kMaxTraceSteps allows, or than the call's allowance paid for.
struct TraceLimitReached {
    TraceCut cut = TraceCut::StepBound;
};

// Keeps every item where it is while more are added, as a deque does, but allocates nothing
// until the first: most queries never follow a name through a star.
template <typename T>
class LazyDeque {
public:
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (!items_) {
            items_.emplace();
        }
        return items_->emplace_back(std::forward<Args>(args)...);
    }

private:
    std::optional<std::deque<T>> items_;
};

class Analyzer {
public:
    // A statement summary needs the table names alone; `trace_columns` false skips tracing
    // where each column comes from.
    explicit Analyzer(bool trace_columns = true) : trace_columns_(trace_columns) {}
    // Tracing draws kTraceStepUnits a step from `allowance`, when one is given, and leaves it
    // at least `reserve` units.
    Analyzer(bool trace_columns, base::CallAllowance* allowance, uint64_t reserve)
        : trace_columns_(trace_columns), allowance_(allowance), reserve_(reserve) {}

    const Shape& analyze(const Query& query, const Scope* outer);
    // Walks the statement's own items; nested statements go to `nested` unwalked.
    void analyze(const Statement& statement, std::vector<const Statement*>& nested);

    // Every table reference met so far, in text order.
    std::vector<TableRef> take_tables();

    // Counts `steps` of work towards kMaxTraceSteps and pays for them from the allowance; throws
    // TraceLimitReached past the bound or once the allowance cannot pay.
    void charge(size_t steps);

private:
    struct CommonTableFrame {
        std::string_view name;
        const Shape* shape;  // null while a recursive WITH table is being analysed
    };

    // ---- walk (analyzer.cpp) ----
    const Shape& analyze_select(const Select& select, const Scope* outer);
    void analyze_joins(const std::vector<JoinElement>& joins, Scope& scope);
    void analyze_join(const JoinElement& join, Scope& scope);
    static bool keeps_own_scope(const JoinElement& join);
    Scope join_group(const FromItem& item, Scope& scope);
    void analyze_from_item(const FromItem& item, Scope& scope);
    void analyze_table_path(const FromItem& item, Scope& scope);
    const Shape* change_history(const FromItem& function);
    void add_from_relation(const FromItem& item, Relation relation, Scope& scope);
    void add_select_item(const SelectItem& item, const Scope& scope, Shape& shape);
    void add_star_changes(const SelectItem& star, const std::set<std::string>& dropped,
                          const Scope& scope, Shape& shape);
    void add_lone_star(const Scope& scope, std::set<std::string> dropped, Shape& shape);
    SharedSources read_sources(const std::vector<Expr*>& exprs, const Scope& scope);
    void walk_expr(const Expr* root, const Scope* scope, SourceList* sources);
    const CommonTableFrame* find_common_table(const PathName& name) const;

    // ---- set operations (analyzer_set_operation.cpp) ----
    struct SetColumns;
    const Shape& combine_set_operation(const std::vector<const Shape*>& operands,
                                       const std::vector<SetOperator>& operators);
    Shape& set_operation_shape(std::vector<ShapeColumn> first,
                               const std::vector<const Shape*>& operands,
                               const std::vector<const SetOperator*>& operators);
    void match_columns(std::vector<ShapeColumn>& columns, std::vector<ShapeColumn> first,
                       const std::vector<const Shape*>& operands,
                       const std::vector<const SetOperator*>& operators);
    void match_by_name(SetColumns& result, const std::vector<ShapeColumn>& columns,
                       const Shape& operand, ColumnMatch match, bool append);

    // ---- PIVOT and UNPIVOT (analyzer_pivot.cpp) ----
    Shape& pivot_shape(const PivotClause& clause, const Relation& input, const Scope* parent,
                       bool list_passed);
    void add_passed_columns(const Shape& input, const std::set<std::string>& consumed,
                            Shape& shape);
    static bool listable_star(const Shape& shape);
    void add_pivoted_columns(const PivotClause& clause, const Scope& input, Shape& shape);
    void add_unpivoted_columns(const PivotClause& clause, const Scope& input, Shape& shape);

    // ---- pipe queries (analyze_pipe.cpp) ----
    friend class PipeAnalyzer;
    const Shape& analyze_pipe(const Query& query, const Scope* outer);

    // ---- resolution in scopes (resolve.cpp) ----
    void resolve_column(const PathName& path, const Scope* scope, SourceList& out);
    bool resolve_in_scope(const Scope& scope, std::string_view column, SourceList& out,
                          bool key = false);
    const Relation* relation_with(const Scope& scope, std::string_view column, bool& open);
    void index_derived(const Scope& scope);
    void add_to_group(const Scope& scope, size_t relation);
    void resolve_in_relation(const Relation& relation, std::string_view column, SourceList& out);
    void push_common_table(std::string_view name, const Shape* shape);
    void pop_common_tables(size_t keep);

    // ---- answers through stars (analyzer_chains.cpp) ----
    ChainAnswer follow_chain(const Shape* shape, std::string_view column);
    const ShapeColumn* find_column(const Shape& shape, const std::string& key);
    const std::map<std::string, const ShapeColumn*>& column_index(const Shape& shape);
    void forget_answers(const Shape& shape);
    const ShapeLinks& links_of(const Shape& shape);
    void make_links(const Shape& shape);
    const NameNode* names_of(const ShapeLinks& links);
    const NameNode* with_name(const NameNode* root, NameNode entry, uint64_t fresh_from);
    const Shape* junction_needed(const Shape& shape, const std::string& key);
    void settle_junctions(const Shape& start, std::string_view column, const std::string& key);
    ChainAnswer answer_of(const Shape& shape, std::string_view column, const std::string& key);
    ChainAnswer linear_answer(const Shape& shape, const ShapeLinks& links, std::string_view column,
                              const std::string& key);
    ChainAnswer combine_origins(const Shape& shape, std::string_view column,
                                const std::string& key);
    ChainAnswer origin_answer(const StarOrigin& origin, std::string_view column,
                              const std::string& key);

    bool trace_columns_;
    base::CallAllowance* allowance_ = nullptr;
    uint64_t reserve_ = 0;
    size_t steps_ = 0;
    std::deque<Shape> shapes_;  // a deque keeps every Shape where it is while more are added
    std::vector<CommonTableFrame> common_tables_;
    // Lower-cased name to the indexes of its frames in common_tables_, innermost last, so that
    // a long WITH list is searched in constant time per name.
    std::map<std::string, std::vector<size_t>> common_table_index_;
    // Lower-cased name to the first column of that name, for each shape a name was sought in.
    std::unordered_map<const Shape*, std::map<std::string, const ShapeColumn*>> column_names_;
    LazyDeque<ShapeLinks> link_store_;  // keeps links where they are, as shapes_ does
    std::unordered_map<const Shape*, ShapeLinks*> links_;
    LazyDeque<NameNode> name_nodes_;
    uint64_t name_nodes_made_ = 0;
    // What Junction shapes answer, keyed by shape and lower-cased name, so that a shape that
    // many others draw on is combined once per name. Names are the input's choice, so they key
    // ordered maps, which no chosen set of names can slow down. Root and Linear shapes keep no
    // answers: theirs cost a lookup each.
    std::unordered_map<const Shape*, std::map<std::string, ChainAnswer>> junction_answers_;
    std::vector<TableRef> tables_;
};

bool equals_ignoring_case(std::string_view a, std::string_view b);
std::string lower_ascii(std::string_view text);

// The name a FROM item answers to when it has no alias: the last part of its path, and for a
// backquoted part holding dots, the text after the last dot.
std::string_view implicit_alias(const PathName& path);

}  // namespace zelkor::sql
