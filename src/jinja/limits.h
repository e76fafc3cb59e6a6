// Every limit of the jinja layer, in one place, each with the reason for its value.
// Each role keeps its limits in its own section below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::jinja {

// ---- zelkor::jinja limits ----

// Nesting of expressions and statements while parsing. Hand-written templates rarely nest
// more than ten levels; 200 leaves room for generated ones while keeping the parser's
// recursion far below any thread stack (each level costs a few hundred bytes).
inline constexpr size_t kMaxParseDepth = 200;

// Nested template renderings: includes, imports, macro and caller calls, recursive loops and
// block calls. Real templates stay below 20; a self-including template or a self-calling
// macro hits this long before the stack is in danger.
inline constexpr size_t kMaxRenderDepth = 100;

// Stack bytes a rendering, or the parse of one template, may use, measured from where it
// started. The depth limits bound recursion in levels, this bounds it in bytes, so a small
// thread stack stays safe too. The real budget is the smaller of this and half of what the
// thread has left.
inline constexpr size_t kMaxRenderStackBytes = 2u << 20;

// Items `range` may produce. Larger ranges are almost surely mistakes and would be
// materialised as lists.
inline constexpr int64_t kMaxRangeItems = 1'000'000;

// Bytes a repeated string ("ab" * n) or a padded format may produce at once.
inline constexpr size_t kMaxRepeatedStringBytes = 16u << 20;

// Items a repeated list ([x] * n) or a filled batch may hold. Items are tens of bytes each, so
// this keeps such a list near the size of the largest repeated string.
inline constexpr size_t kMaxRepeatedItems = 1'000'000;

// Nesting of values (lists in lists, maps in maps) that a rendering may build, print or
// compare. Deeper values come only from runaway templates, and printing, comparing and
// freeing them recurses.
inline constexpr size_t kMaxValueDepth = 200;

// Bytes of the hashable form of a tuple used as a map key (or by unique and groupby). A tuple can
// hold another many times over, so a key of a few nested levels could stand for gigabytes; a
// tuple past this is refused as unhashable. 16 MiB matches the bound on repeated strings.
inline constexpr size_t kMaxKeyTokenBytes = 16u << 20;

// Length of a template name carried into errors and lookups; names are file paths.
inline constexpr size_t kMaxTemplateNameBytes = 4096;

// ---- the work budget ----

// Work units of a rendering, or of the renderings that share one budget (every file that one
// call of the system renders). A unit stands for the time of about one evaluation step: a name
// looked up, an operator applied; every output byte and built string byte costs one too. Work
// on text, keys and lists is paid for before it is done, at the rates below, which
// bench/jinja/budget.py measured so that the whole budget lasts a few seconds whatever it is
// spent on. 50 million units is far above what a YAML template needs (a few thousand).
inline constexpr uint64_t kDefaultWorkBudget = 50'000'000;

// Bytes of text one unit pays for where the text is only read: copied, compared, searched or
// hashed (a name looked up, a map key, a text converted to a string).
inline constexpr size_t kScanBytesPerUnit = 16;

// Units per byte of text decoded scalar by scalar or parsed: case mapping and case tests, a
// number read from text. These take up to about 20 ns a byte (a thousand digits read as a
// float), a third of an evaluation step.
inline constexpr uint64_t kDecodeUnitsPerByte = 1;

// Units of each iteration of a loop: a scope of its own, with the loop variables set in it.
inline constexpr uint64_t kLoopIterationUnits = 2;

// Units of each nested rendering (an include, a macro or caller call, a block): a scope and a
// frame of its own, and the text it renders into. About four evaluation steps' time.
inline constexpr uint64_t kNestedRenderingUnits = 4;

// Units of each part of a tuple used as a map key, beyond its bytes: every part is visited, and
// a number written out, once when the key is measured and again when it is hashed. A tuple of
// shared halves nested twenty deep holds a million parts in a few bytes of template.
inline constexpr uint64_t kKeyPartUnits = 3;

// Units of each (key, value) pair a map is turned into (items(), dictsort): a tuple made for
// it takes two allocations.
inline constexpr uint64_t kPairUnits = 3;

// Units per byte of a text split into its characters (a loop over a text, its list). Each
// character takes a 32-byte value in the list, so the budget bounds such lists near 400 MB.
inline constexpr uint64_t kCharacterUnitsPerByte = 4;

// ---- text layout, markup and helper globals ----

// Bytes one text-building filter or global (wordwrap, urlize, xmlattr, lipsum) may produce. A
// separator or attribute repeated per line or item could otherwise multiply a small input into
// gigabytes; 16 MiB matches the bound on repeated strings.
inline constexpr size_t kMaxBuiltTextBytes = 16u << 20;

// Bytes of text wordwrap takes. It keeps about 36 bytes per character while it splits and
// fills lines, so 1 MiB (far more than any template wraps) bounds that near 40 MiB.
inline constexpr size_t kMaxWrapTextBytes = 1u << 20;

// Words lipsum may generate in total (paragraphs times words per paragraph). Placeholder text
// of a few thousand words is plenty; a million keeps the result within kMaxBuiltTextBytes.
inline constexpr uint64_t kMaxLipsumWords = 1'000'000;

// ---- template look-up (includes, imports, extends) ----

// Work units of resolving a path on the file system, charged before the walk: each component
// of a path is a system call. The engine pays them before it asks its loader for a template
// (which may try a name under two bases and once more without its leading "../"), and so does
// a function that resolves a path it is given (readFile). A short name that misses costs about
// as much time as 50 evaluation steps; a long one that walks real directories ("d/../"
// repeated) up to about 12 steps per byte.
inline constexpr uint64_t kPathWalkUnits = 100;
inline constexpr uint64_t kPathWalkUnitsPerByte = 12;

// Work units per byte of a template that the loader found, charged before it is compiled. Dense
// expressions take up to about 6 evaluation steps' time per byte to parse and build some 50
// bytes of tree per byte, kept until the rendering ends. 8 holds a rendering that loads
// template after template under other names (each compiled anew) near 6 MB of source: a few
// seconds and some 300 MB at worst, while a template of some kilobytes costs a fraction of a
// percent of the budget.
inline constexpr uint64_t kCompileUnitsPerByte = 8;

// Memory for the names a call remembers as missing, each counted with kMissEntryBytes more for
// its entry. 1 MiB holds thousands of names, more than any template tries; names past it are
// asked for again, and charged again.
inline constexpr size_t kMaxMissedNameBytes = 1u << 20;
inline constexpr size_t kMissEntryBytes = 64;

}  // namespace zelkor::jinja
