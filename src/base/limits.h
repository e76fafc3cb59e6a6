// Every limit of the base layer, in one place, each with the reason for its value.
// Each role keeps its limits in its own section below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::base {

// --- The allowance of one call (call_allowance.h) ---

// The fixed part of what one call may spend, in work units (about 10 to 20 ns each): a second or
// two of work, whatever the input, which every real template, project or search needs far less
// of. It is what evaluate_str_invoke's pattern walk may spend beyond its text's own share.
inline constexpr uint64_t kCallAllowanceBaseUnits = 100000000;

// What each byte of input adds: the bytes of the project files a call reads, or the arguments
// of a single function. A project whose parts each have their own text pays for their real work
// with these (a few microseconds a byte), while one that shares a text among many places, or
// splits into many small files, cannot multiply its work with the number of places or files.
inline constexpr uint64_t kCallAllowanceUnitsPerInputByte = 256;

// --- YAML reading (yaml.cpp) ---

// Deepest nesting of sequences and mappings in one document, counted with aliases expanded.
// Real templates nest a dozen levels or so. The bound keeps every recursive walk over a value
// tree and over the expression trees built from it (copy, free, comparison, the expression
// parser, the Python conversions) a few hundred frames deep at most, far from the stack's end.
inline constexpr size_t kMaxYamlDepth = 128;

// Nodes that alias replay may add to one document. A template repeats a few small anchors; this
// bound stops a few kilobytes of nested aliases from expanding to millions of nodes, and keeps
// the worst case to some tens of megabytes and milliseconds.
inline constexpr size_t kMaxYamlAliasNodes = 200000;

// Scalar bytes that alias replay may add to one document. The node budget alone lets a single
// large anchored string be repeated 200,000 times; this keeps the expansion to a small multiple
// of any real template while leaving room for a long script or document aliased a few times.
inline constexpr size_t kMaxYamlAliasBytes = size_t{64} << 20;

// What alias replay costs the call's allowance (call_allowance.h), for each node and each scalar
// byte it adds. The per-document limits above let each file replay tens of megabytes, so a
// project split into many small files could replay that many times over, and every loaded
// template keeps what its aliases replayed until the call ends. Measured through load_project:
// a replayed byte takes 3.4 ns and holds 2.1 bytes, a replayed node 400 ns and 206 bytes, once
// both the YAML tree and the template hold them. The prices follow memory, the scarcer of the
// two, as closely as the per-document limits allow: a document that replays up to both of
// them costs 93 million units, within the fixed part of any call's allowance, so one file is
// answered as before, while all the files of one call together hold at most a few hundred
// megabytes of replayed values and spend well under a second on them.
inline constexpr uint64_t kYamlReplayedNodeUnits = 128;
inline constexpr uint64_t kYamlReplayedByteUnits = 1;

// --- Whole-file reading (files.h) ---

// The largest file read whole. Far above any template, SQL file or schema store a project
// holds, and it keeps a path that names a disk image or a huge log from exhausting memory.
inline constexpr size_t kMaxFileBytes = size_t{1} << 30;

// --- Threads (threads.h) ---

// The stack of a pool thread. Pool work (checkpoint indexing) does not recurse over input, so a
// small stack suffices; it keeps a pool of many threads cheap in address space.
inline constexpr size_t kPoolThreadStackBytes = size_t{256} << 10;

// Linux keeps at most 15 bytes of a thread name (16 with the terminating NUL); a longer name
// makes naming fail, so names are cut to this length first.
inline constexpr size_t kMaxThreadNameBytes = 15;

// --- Regular expressions (regex.h) ---

// The longest pattern compiled. Template patterns are a few dozen bytes; the bound keeps the
// compiled program, and the time spent compiling it, small.
inline constexpr size_t kRegexMaxPatternBytes = size_t{64} << 10;

// The longest name of a Unicode class (\p{Name}) that is looked up. Script names are at most a
// few dozen bytes long; a longer name is refused without asking the Unicode tables, whose lookup
// of a name the length of a whole pattern would be slow.
inline constexpr size_t kRegexMaxClassNameBytes = 64;

// Under (?i) the engine folds a class by visiting each code point of its ranges, a few
// nanoseconds each, so a class as wide as \p{Any} costs it 4 ms. A class spanning more code
// points than this is closed over case by the translation instead, which costs in proportion to
// its ranges; narrower ones, the classes templates write, are left to the engine as they are.
// At this span the engine spends about 4 microseconds on a class.
inline constexpr size_t kRegexEngineFoldSpan = 1024;

// Deepest nesting of groups in a pattern: the engine's own default, stated here so that the
// compiler's recursion over the pattern stays shallow whatever the library build says.
inline constexpr uint32_t kRegexMaxGroupNesting = 250;

// Backtracking steps one search may take. A pattern with nested repetitions on a text that does
// not match can take exponential time; this many steps take well under a second, and ordinary
// searches need a few per byte of subject.
inline constexpr uint32_t kRegexMatchLimit = 1000000;

// Backtracking depth of one search. Keeps the memory of one search bounded whatever the
// subject's length, while a repetition over hundreds of thousands of characters still fits.
inline constexpr uint32_t kRegexDepthLimit = 1000000;

// The most work one walk over a subject may do, all of its searches together, whatever the call
// can still pay for: a fixed part plus a part per subject byte, in steps (regex_walk.h). The
// per-search limit above counts backtracking only and starts afresh at every start position, so
// a pattern that fails after scanning to the end of the subject ("a*(b|c)" on a long run of "a")
// would otherwise take time quadratic in the subject; this keeps one walk to a second or two plus
// about a second per megabyte.
inline constexpr uint64_t kRegexWalkStepBase = 100000000;
inline constexpr uint64_t kRegexWalkStepsPerByte = 64;

// The work a walk does without drawing on the call's allowance: a small fixed part plus a few
// steps per byte of its subject. Measured over forty ordinary patterns on prose, identifiers,
// Latin-1 and CJK text: a median of 1.2 steps per byte, at most 9.8 ("(\w+)@(\w+)\.com": callouts
// at most characters and the bytes scanned). Such walks are answered however much other walks of
// the call spent; a call that runs many walks over one shared text pays this much for each on
// top of its allowance, 10 to 20 ms for each 64 KB walked.
inline constexpr uint64_t kRegexWalkFreeSteps = 16384;
inline constexpr uint64_t kRegexWalkFreeStepsPerByte = 16;

// A walk past its free share draws from the call's allowance this many units at a time, so that
// a callout seldom calls into the allowance; what the last chunk leaves unused is lost, at most
// this much for each walk that drew.
inline constexpr uint64_t kRegexWalkDrawUnits = 4096;

// The walks of a call draw only until this share of all the call's allowance is left (a quarter
// of it, with 4): a few costly walks would otherwise spend it all, and the static resolution and
// the SQL analysis that come after them in an export would find nothing left to pay with. Three
// quarters still answer a class of thousands of listed characters that matches a long text
// whole (about 65 million units for 16,384 characters against 8,000 listed).
inline constexpr uint64_t kRegexAllowanceKeptDivisor = 4;

// The steps of one callout: the engine reaches an item, and for most items pushes a backtracking
// frame. Measured: 8 to 25 ns a callout while the frames stay in the processor's cache, 35 to 40
// ns once deep backtracking ("(?:a|b)*" over a long run) spreads them past it.
inline constexpr uint64_t kRegexCalloutSteps = 2;

// A group's slots cost a backtracking frame 16 bytes: the engine copies every group's slots into
// each new frame. Measured: 0.2 ns a group a callout while the frames stay in the processor's
// cache, 1.7 ns once deep backtracking spreads them past it, so a thousand groups make a callout
// cost 0.2 to 1.8 us. A callout costs one more step for every this many groups.
inline constexpr uint64_t kRegexGroupsPerStep = 12;

// A repeated item whose least count is at least this large has its failed scans charged: the
// engine tests up to that many characters inside the item before it fails and goes on with the
// next alternative, without a callout in between. Smaller counts test fewer characters than a
// step costs.
inline constexpr uint32_t kRegexScanMinCount = 8;

// The bytes of a scan inside one item that cost one step. Measured: 2.5 ns a character for a
// repeated character or ".", 5 to 8 ns for a class or a Perl class on ASCII text, about 20 ns
// for a class of a few code points on CJK text (three bytes a character).
inline constexpr uint64_t kRegexScanBytesPerStep = 2;

// The list units of a class (regex_syntax.h: a code point or property listed counts one, a range
// two) that the engine tests in the time of one step of the walk budget, about 20 ns. Measured:
// from 3 ns a code point in a short list to 6 or 7 ns a code point or property in a list of
// thousands, which no longer fits the processor's nearest cache. A walk pays for its pattern's
// classes at this rate, so that one whose class lists thousands of characters stays within a
// second or two, while the few items of an ordinary class cost nothing extra.
inline constexpr uint64_t kRegexClassUnitsPerStep = 2;

// A class whose test costs fewer list units than this for each byte of the character tested
// costs a walk nothing extra: the engine tests it in about the time of the step and the bytes
// that the walk already pays for that character. A character whose test walks a list is at least
// two bytes long, unless the class names a property, so this leaves a class of up to seven code
// points (or three ranges and one code point) free, or one of up to three properties. The classes
// templates write are this small; pricing them would slow every walk over a text in a non-Latin
// script for nothing.
inline constexpr uint64_t kRegexFreeClassUnitsPerByte = 4;

// Heap the engine may use for backtracking in one search, in KiB (64 MiB).
inline constexpr uint32_t kRegexHeapLimitKiB = 64 * 1024;

}  // namespace zelkor::base
