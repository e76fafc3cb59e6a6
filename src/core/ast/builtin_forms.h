// The argument shapes of the builtin functions: from the parsed argument of a builtin key to the
// builtin's expression, or back to the argument itself when its shape is wrong.
#pragma once

#include "core/ast/expr.h"
#include "core/diag.h"

namespace zelkor::core {

// `kind` is a builtin kind (Invoke to Starlark); `argument` is the parsed value of its key.
// A shape error is appended after any diagnostic of the argument, and the argument then stands
// in the builtin's place.
Expr build_builtin(ExprKind kind, Expr argument, Diagnostics& diagnostics);

}  // namespace zelkor::core
