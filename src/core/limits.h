// Every limit of the core layer, in one place, each with the reason for its value.
// Each role keeps its limits in its own section below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::core {

// --- Jinja preprocessing (jinja/, provider_scope) ---

// The largest file that readFile or the include loader reads. A template or SQL file is a few
// kilobytes; 16 MiB leaves room for generated ones while keeping a path that names a disk image
// or a log from filling memory during a rendering.
inline constexpr size_t kMaxJinjaFileBytes = size_t{16} << 20;

// The total of the texts that readFile records in one rendering. Each read is bounded above,
// but a loop can call readFile many times; four full-size files is far more than a template
// splices in.
inline constexpr size_t kMaxReadFileTotalBytes = size_t{64} << 20;

// readFile calls in one rendering. Each call resolves and reads a file, so a loop of a million
// calls would keep the caller waiting on the file system for seconds while staying within the
// engine's work budget; a template reads a handful of files.
inline constexpr size_t kMaxReadFileCalls = 10000;

// The largest text the preprocessor hands back after putting file texts and protected blocks in
// place of their markers. A marker printed inside a loop expands once per copy, so without
// this bound a small template and one file could ask for gigabytes.
inline constexpr size_t kMaxPreprocessedBytes = size_t{256} << 20;

// --- Project discovery (multi_file.h) ---

// The most further files one project may have. Real projects split into tens of files; the
// bound keeps a directory flooded with matching names from being read and held file by file.
inline constexpr size_t kMaxProjectFurtherFiles = 10000;

// --- Evaluated values and the str functions (eval/) ---

// Deepest nesting of lists and dicts that a Python value may have to become a Value. Real
// builtin arguments nest a few levels; the bound keeps every recursive walk over a Value (copy,
// free, JSON writing, the conversion back to Python) a few hundred frames deep, and stops a list
// that contains itself with a RecursionError instead of a stack overflow.
inline constexpr size_t kMaxValueDepth = 256;

// The longest text a str function may build (replace, regexp replace). An empty "old" inserts
// "new" between every two characters, so a megabyte of input could otherwise ask for terabytes;
// beyond this the call is not answered in process.
inline constexpr size_t kMaxStrResultBytes = size_t{64} << 20;

// --- Evaluation graph (eval/graph.h) ---

// Most dependencies that default providers may add in one graph. Every resource without a
// provider option depends on every default provider, so n resources and k providers make n*k
// edges: a few thousand of each would ask for millions of set entries from a small file, while
// a real stack has a handful of providers and stays thousands of times below this.
inline constexpr size_t kMaxDefaultProviderEdges = 1000000;

// Most message bytes one graph may report. A message repeats the referrer's name for each of
// its undefined references and each cycle repeats the names along its path, so a small template
// could otherwise fill memory with text; no reader gets through more than this.
inline constexpr size_t kMaxEvalDiagnosticBytes = size_t{64} << 20;

// Steps that the nearest-name searches of one graph may take: one per candidate looked at, plus
// the product of the two name lengths per candidate measured. Two names of a megabyte would take
// a trillion steps, and a hundred thousand missing names each walking a hundred thousand
// candidates ten billion; real templates use a tiny fraction of this. Once it is spent the
// nearest name found so far is suggested.
inline constexpr uint64_t kMaxSuggestionCells = uint64_t{1} << 28;

// --- Schema store and type checking (schema/, type_check) ---

// Deepest nesting of arrays and objects in a schema store file. A real store nests about ten
// levels (packages, types, property maps, records, array element types); 128 is the reading
// limit the store format has always had, and it keeps the reader's recursion shallow.
inline constexpr size_t kMaxSchemaJsonDepth = 128;

// Steps that the nearest-name suggestions of one type check may take: the product of the two
// name lengths for each candidate measured. Names are short, but a template key or a store name
// of a megabyte measured against thousands of candidates would take hours; once the budget is
// spent the nearest name found so far is suggested.
inline constexpr uint64_t kMaxTypeCheckSuggestionCells = uint64_t{1} << 28;

// --- Checkpoint indexing (checkpoint.h) ---

// Most pool threads one batch may use, whatever `parallel` asks: a count far above any core
// count that still keeps a mistaken huge value from asking the system for millions of threads.
inline constexpr size_t kMaxCheckpointThreads = 65535;

// The largest text the to_json, tojson and to_yaml filters write. Values share their parts, so
// a list holding the same list twice, nested fifty times, is small in memory yet astronomically
// long when written out; the writers stop at this size instead.
inline constexpr size_t kMaxSerializedValueBytes = size_t{64} << 20;

}  // namespace zelkor::core
