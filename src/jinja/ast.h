// The syntax tree of a template. Every node carries the 1-based line it starts on, so every
// render error can name its line. Nodes own their children; text views point into the
// template's source, which the compiled template keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/value.h"

namespace zelkor::jinja {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

enum class ExprKind : uint8_t {
    kConst,
    kName,
    kList,
    kTuple,
    kDict,
    kUnary,
    kBinary,
    kCompare,
    kAnd,
    kOr,
    kGetAttr,
    kGetItem,
    kSlice,
    kCall,
    kFilter,
    kTest,
    kCondition,
    kBlockBody,  // the rendered body of a filter block or a set block
};

enum class Op : uint8_t {
    kAdd,
    kSub,
    kMul,
    kDiv,
    kFloorDiv,
    kMod,
    kPow,
    kConcat,  // binary
    kNeg,
    kPos,
    kNot,  // unary
    kEq,
    kNe,
    kLt,
    kLe,
    kGt,
    kGe,
    kIn,
    kNotIn,  // comparisons
};

struct KeywordArg {
    std::string_view name;
    ExprPtr value;
};

// The parts of calls, conditionals and comparison chains. Names, constants, attributes and
// operators, by far the most common nodes, have none, so they are kept apart: a template of a
// million expressions holds a million nodes.
struct ExprExtras {
    std::vector<KeywordArg> keywords;
    ExprPtr star_args;                                // calls: "*items", spread positionally
    ExprPtr star_kwargs;                              // calls: "**map", spread as keywords
    ExprPtr extra;                                    // condition's "else"
    std::vector<std::pair<Op, ExprPtr>> comparisons;  // kCompare: the operators after `left`
};

struct Expr {
    ExprKind kind;
    Op op = Op::kAdd;
    bool negated = false;  // kTest: "is not"
    uint32_t line;
    Value constant;              // kConst
    std::string_view name;       // kName, kGetAttr, kFilter, kTest
    std::vector<ExprPtr> items;  // kList, kTuple, kDict (key, value, ...), call arguments,
                                 // kSlice: start, stop, step (each may be null)
    ExprPtr left;                // operand, object, callee, filtered or tested value, test
    ExprPtr right;               // right operand, item key, condition's "then"

    Expr(ExprKind k, uint32_t l) : kind(k), line(l) {}

    // The extras, or an empty set when the node has none.
    const ExprExtras& extras() const { return extras_ ? *extras_ : no_extras(); }
    // The extras, made on first use: the parser's side.
    ExprExtras& extras() {
        if (!extras_) extras_ = std::make_unique<ExprExtras>();
        return *extras_;
    }

private:
    static const ExprExtras& no_extras() {
        static const ExprExtras empty;
        return empty;
    }
    std::unique_ptr<ExprExtras> extras_;
};

enum class StmtKind : uint8_t {
    kData,
    kPrint,
    kIf,
    kFor,
    kSet,
    kSetBlock,
    kWith,
    kMacro,
    kCallBlock,
    kFilterBlock,
    kAutoescape,
    kInclude,
    kImport,
    kFromImport,
    kExtends,
    kBlock,
};

struct MacroParam {
    std::string_view name;
    ExprPtr default_value;  // null when the parameter has none
};

// A macro body with its signature; also the body of a call block, called as `caller`.
struct MacroDef {
    std::string_view name;
    std::vector<MacroParam> params;
    Body body;
    bool uses_varargs = false;
    bool uses_kwargs = false;
    bool uses_caller = false;
};

struct IfBranch {
    ExprPtr condition;
    Body body;
};

struct ImportName {
    std::string_view name;
    std::string_view alias;
};

// What only block statements hold. Data and print statements, by far the most common, have
// none of it, so that each of them costs a few words.
struct StmtParts {
    ExprPtr target;                                        // for and set targets
    ExprPtr condition;                                     // for-loop filter
    ExprPtr filter;                                        // filter chain of filter and set blocks
    std::vector<IfBranch> branches;                        // kIf
    Body body;                                             // main body
    Body else_body;                                        // for/if else
    std::vector<std::pair<ExprPtr, ExprPtr>> assignments;  // kWith
    std::shared_ptr<MacroDef> macro;                       // kMacro, kCallBlock (the caller)
    std::vector<ImportName> names;                         // kFromImport
    std::string_view alias;                                // kImport
    bool recursive = false;                                // kFor
    bool ignore_missing = false;                           // kInclude
    bool with_context = false;                             // kInclude, kImport, kFromImport
    bool scoped = false;                                   // kBlock
    bool required = false;                                 // kBlock
};

struct Stmt {
    StmtKind kind;
    uint32_t line;
    std::string_view text;  // kData: the literal output; kBlock: the block name
    ExprPtr expr;           // printed value, iterable, assigned value, template name

    Stmt(StmtKind k, uint32_t l) : kind(k), line(l) {}

    // The block parts, or an empty set when the statement has none.
    const StmtParts& parts() const { return parts_ ? *parts_ : no_parts(); }
    // The block parts, made on first use: the parser's side.
    StmtParts& parts() {
        if (!parts_) parts_ = std::make_unique<StmtParts>();
        return *parts_;
    }

private:
    static const StmtParts& no_parts() {
        static const StmtParts empty;
        return empty;
    }
    std::unique_ptr<StmtParts> parts_;
};

}  // namespace zelkor::jinja
