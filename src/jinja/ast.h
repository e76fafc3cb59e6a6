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

struct Expr {
    ExprKind kind;
    uint32_t line;
    Op op = Op::kAdd;
    Value constant;              // kConst
    std::string_view name;       // kName, kGetAttr, kFilter, kTest
    std::vector<ExprPtr> items;  // kList, kTuple, kDict (key, value, ...), call arguments
    std::vector<KeywordArg> keywords;
    ExprPtr star_args;    // calls: "*items", spread into positional arguments
    ExprPtr star_kwargs;  // calls: "**map", spread into keyword arguments
    ExprPtr left;         // operand, object, callee, filtered or tested value, test
    ExprPtr right;        // right operand, item key, condition's "then"
    ExprPtr extra;        // condition's "else", slice step
    std::vector<std::pair<Op, ExprPtr>> comparisons;  // kCompare: the operators after `left`
    bool negated = false;                             // kTest: "is not"
    bool has_slice_start = false;  // kSlice: which of left-of-colon parts are present

    Expr(ExprKind k, uint32_t l) : kind(k), line(l) {}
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

struct Stmt {
    StmtKind kind;
    uint32_t line;
    std::string_view text;           // kData: the literal output; kBlock: the block name
    ExprPtr expr;                    // printed value, iterable, assigned value, template name
    ExprPtr target;                  // for and set targets
    ExprPtr condition;               // for-loop filter
    ExprPtr filter;                  // filter chain of filter and set blocks
    std::vector<IfBranch> branches;  // kIf
    Body body;                       // main body
    Body else_body;                  // for/if else
    std::vector<std::pair<ExprPtr, ExprPtr>> assignments;  // kWith
    std::shared_ptr<MacroDef> macro;                       // kMacro, kCallBlock (the caller)
    std::vector<ImportName> names;                         // kFromImport
    std::string_view alias;                                // kImport
    bool recursive = false;                                // kFor
    bool ignore_missing = false;                           // kInclude
    bool with_context = false;                             // kInclude, kImport, kFromImport
    bool scoped = false;                                   // kBlock
    bool required = false;                                 // kBlock

    Stmt(StmtKind k, uint32_t l) : kind(k), line(l) {}
};

}  // namespace zelkor::jinja
