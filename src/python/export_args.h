// What the two graph exports share before they part ways: reading the context, preparing the
// project for the stack, and the optional schema store.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "core/export/prepare.h"
#include "core/schema/store.h"
#include "python/args.h"

namespace zelkor::python {

// Converts the context (argument 3, when given), then prepares the project of argument 0 for
// the stack (argument 1) and organization (argument 2). False with the ValueError set when the
// preparation fails, or with the conversion's exception when the context holds a non-str. The
// preparation draws from `allowance`, the export call's.
bool prepare_export_from_args(const BoundArgs& args, base::CallAllowance& allowance,
                              core::PrepareExportResult& out);

// A store that cannot be read or parsed is left out without a message: the graphs are then
// built from the type tokens as written.
std::optional<core::SchemaStore> optional_schema_store(std::optional<std::string_view> path);

}  // namespace zelkor::python
