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

// What the renderings of a project load cost the call's allowance (base/call_allowance.h). The
// bounds above hold one rendering, so a project of many files, each reading and printing what
// one file may, would multiply them by its number of files; the call's allowance holds all its
// renderings together, and these bounds stay as the guards of one rendering.
//
// Each byte of a rendered text, after read files and protected blocks are put in place: the
// engine's work budget pays only for the short markers it prints, while every byte of the
// result is then read as YAML and built into the template. Measured on a project file that
// prints one read SQL file hundreds of times: about 20 ns and 3.5 bytes of memory per rendered
// byte, from the rendering to the plan handed back. So a call renders some 50 MB on its fixed
// part, in about a second, while a real file of kilobytes costs nothing it would notice.
inline constexpr uint64_t kRenderedByteUnits = 2;
// Each readFile call, and each byte it records. A call resolves its path below the project
// directory and opens the file: about 17 microseconds here, whatever the file's size. The bytes
// are copied at about 2 ns each but stay held until the rendering is put together, so they are
// priced by memory, a unit a byte.
inline constexpr uint64_t kReadFileCallUnits = 1000;
inline constexpr uint64_t kReadFileByteUnits = 1;

// Package names that the preprocessor looks for in a source before it scans the source's lines
// for provider-templated resources. Each look costs a pass over the whole source; a project
// names a few packages, and with more the line scan, which is linear, decides alone.
inline constexpr size_t kMaxPackageNameSearches = 64;

// Work units of each value the to_yaml filter writes, paid before the writer runs, beside a unit
// per byte written: every value is an event of the YAML writer, which takes about as long as two
// evaluation steps.
inline constexpr uint64_t kYamlNodeUnits = 2;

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

// Most values (list items, dict entries, scalars) one Python argument may become, and the most
// text bytes it may carry. Python shares objects, so a list that holds one large string or one
// large sublist a million times costs a few megabytes there but would be copied item by item
// here; real builtin arguments hold a handful of values. The same bounds cap what one builtin or
// str function builds from them (the pieces of a split, the text of a join), so a small
// argument cannot ask for terabytes.
inline constexpr size_t kMaxValueNodes = size_t{1} << 20;
inline constexpr size_t kMaxValueTextBytes = size_t{64} << 20;

// --- Evaluation graph (eval/graph.h) ---

// Most dependencies that default providers may add in one graph. Every resource without a
// provider option depends on every default provider, so n resources and k providers make n*k
// edges: a few thousand of each would ask for millions of set entries from a small file, while
// a real stack has a handful of providers and stays thousands of times below this.
inline constexpr size_t kMaxDefaultProviderEdges = 1000000;

// Most problems one graph reports, and most bytes of their messages. A message repeats the
// referrer's name for each of its undefined references, so eighty kilobytes of template could
// otherwise ask for a gigabyte of text; and each problem becomes a classified dict of about a
// kilobyte, so a few megabytes of references to missing names would cost hundreds of megabytes
// of objects. No reader gets through more than this; past either bound one closing message
// says the rest are left out.
inline constexpr size_t kMaxEvalDiagnostics = 10000;
inline constexpr size_t kMaxEvalDiagnosticBytes = size_t{16} << 20;

// Cycles one graph reports, and the bytes of their messages together. Every back edge the walk
// meets closes a cycle whose report repeats the path walked so far, so a thousand resources that
// all depend on each other (one `defaultProvider` flag on each does that) close half a million
// cycles of hundreds of names each: gigabytes once every name becomes an object of its own in
// the classified reports. A real template has a handful of cycles of a few names; a person
// mends a few and looks again. Past either bound one closing diagnostic counts the rest. The
// first cycle is reported whatever its length, which is at most every node once.
inline constexpr size_t kMaxReportedCycles = 1000;
inline constexpr size_t kMaxReportedCycleBytes = size_t{4} << 20;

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

// Most findings one type check reports, and most bytes of message and detail text among them.
// Findings multiply: every resource of a type reports each of its missing required inputs, and
// every bare invoke lists all required arguments, so a store type with many required names and
// a template with many such resources would otherwise yield billions of findings. A real project
// reports a few per resource; past either bound one closing warning says the rest were dropped.
inline constexpr size_t kMaxTypeCheckFindings = 250000;
inline constexpr size_t kMaxTypeCheckFindingBytes = size_t{64} << 20;

// --- Static literal resolution (eval/literal_resolve.h) ---

// Variable lookups static resolution nests by recursion ("${a}" whose value is "${b}" ...)
// before it follows the rest of the chain with an explicit stack. Each step recurses a few
// frames; real templates chain a handful of variables, and a generated chain of a hundred
// thousand would exhaust the thread's stack. Chains of any length still resolve.
inline constexpr size_t kMaxStaticRecursionDepth = 64;

// The longest text static resolution builds. Variables can interpolate each other twice over,
// doubling the text at every step, so sixty small variables could ask for exabytes; a longer
// text resolves to nothing.
inline constexpr size_t kMaxStaticTextBytes = size_t{16} << 20;

// Bytes of text one memo records. Many variables may each name one large text, and each would
// keep a copy; past this, results are still answered but no longer recorded.
inline constexpr size_t kMaxStaticMemoBytes = size_t{64} << 20;

// Bytes that static resolution may build or copy through one memo, or through the memos of one
// graph export together. A text just under the length bound, named by thousands of resources
// each with a fresh memo, or a text that passes the bound only after it was built, would
// otherwise cost gigabytes of copying per resource; real templates build a few kilobytes.
inline constexpr size_t kMaxStaticBuildBytes = size_t{1} << 30;

// Bytes that static resolution builds or copies for one unit of the call's allowance, for every
// memo that serves a call (the dependency graph's and the lineage walk's alike), so that the
// resolutions of one call share one budget whatever the number of bodies, instances and memos:
// building and copying text runs at one to several gigabytes a second, a unit's time for some
// tens of bytes.
inline constexpr uint64_t kStaticBuildBytesPerUnit = 64;

// Bytes of (path, text) pairs that literal-property flattening hands out through one memo, the
// default for a memo. A property can name a large text many times over, so flattening alone
// could otherwise fill memory; the graph export passes its own remaining budget instead.
inline constexpr size_t kMaxLiteralPropertyBytes = size_t{64} << 20;

// --- Dependency graph export (export/) ---

// Longest stack, project and organization names a graph export accepts. Every resource id embeds
// the stack and the project, and every edge holds two ids, so a megabyte-long stack name over
// three hundred resources made an answer of half a gigabyte and a copy of it at every step on
// the way; real names are a few tens of bytes. A longer name is refused with an error.
inline constexpr size_t kMaxExportNameBytes = 1024;

// Deepest nesting of local component instances that is expanded. Fixed by the export format:
// bodies nested this deep are expanded and the next level is cut off with a warning.
inline constexpr size_t kMaxComponentExpansionDepth = 32;

// Nodes that component expansion may add to one graph. Depth alone does not bound an
// expansion: a body that instantiates the next component twice doubles the count at every
// level, so 32 levels of a small file could ask for billions of nodes. Real stacks expand to a
// few thousand; beyond this the instance keeps its node and its body is not expanded.
inline constexpr size_t kMaxComponentExpansionNodes = 100000;

// Variables of expanded component bodies, counted once per instance, by the dependency graph and
// the lineage walk alike. An instance's edges, literal properties and SQL texts are resolved
// against its body's variables, so a body of ten thousand variables instantiated ten thousand
// times would walk a hundred million of them; real stacks expand bodies of tens of variables a
// few hundred times. Beyond this the instance keeps its node and its body is not expanded.
inline constexpr size_t kMaxComponentExpansionVariables = 1000000;

// Bytes that the resources of expanded component bodies may copy from their instances in one
// graph: each child repeats the instance's URN (as parent and component id), logical name and
// source file. An instance with a megabyte-long name over a body of ten thousand resources would
// otherwise ask for tens of gigabytes; real instances add a few hundred bytes per child. Beyond
// this the instance keeps its node and its body is not expanded.
inline constexpr size_t kMaxComponentExpansionBytes = size_t{256} << 20;

// Distinct edges one graph may hold. Every resource of a body depends on every default
// provider of it, so n resources and k providers make n*k edges, and component expansion
// repeats a body's edges per instance; this keeps a small file from asking for gigabytes of
// edges, while a real stack stays far below it. Further edges are left out with a warning.
inline constexpr size_t kMaxDependencyGraphEdges = 1000000;

// Property paths all edges of one graph may hold together. One variable can name thousands of
// resources and thousands of properties can name that variable, each adding its path to every
// one of those edges: a file of some hundred kilobytes would ask for a hundred million paths.
// Real graphs hold a few per edge. Further paths are left out with a warning.
inline constexpr size_t kMaxDependencyGraphPaths = 4000000;

// Bytes of source and target ids that the distinct edges of one graph may name together. The
// graph holds each id once, but whoever writes the graph out (as JSON, or as rows of a graph
// store) writes both ids on every edge, so one resource with a megabyte-long name, named by a
// few thousand others, would make gigabytes of output; real ids are under a hundred bytes.
// Further edges are left out with a warning.
inline constexpr size_t kMaxDependencyGraphEdgeIdBytes = size_t{256} << 20;

// Edge insertions one graph may make, repeats included. Within the edge and path bounds a graph
// needs at most five million; but one variable naming ten thousand resources, named by ten
// thousand properties, makes a hundred million insertions that only repeat what is there, from
// a file of half a megabyte. Further references are left out with a warning.
inline constexpr size_t kMaxDependencyGraphInsertions = size_t{1} << 23;

// Resources one parent chain may walk. Each step lengthens the qualified type of every resource
// below it, so a generated chain of n parents would build texts of n*n bytes; real chains are a
// few levels deep. A longer chain is cut there with a warning.
inline constexpr size_t kMaxParentChainDepth = 64;

// Bytes that parents and component instances may add to the qualified types of one graph
// together. Every child repeats its parent's or instance's qualified type, so a thousand
// children of one resource with a megabyte-long type would ask for a gigabyte; real qualified
// types are under a few hundred bytes. Beyond this a record's qualified type is its own type.
inline constexpr size_t kMaxInheritedTypeBytes = size_t{256} << 20;

// Bytes of references (a record each, plus the id text of a stack output) that the edge walk of
// one graph may gather through fields and variables, copies into the lists of variables that
// name each other included. Chains are followed to their end, each variable once, but a chain
// in which every variable names the previous one and a resource of its own holds lists of
// quadratic total size: a few megabytes of such variables would ask for hundreds of gigabytes.
// Real templates gather kilobytes. Further references are left out with a warning.
inline constexpr size_t kMaxReferenceListBytes = size_t{128} << 20;

// --- Checkpoint indexing (checkpoint.h) ---

// Most pool threads one batch may use, whatever `parallel` asks: a count far above any core
// count that still keeps a mistaken huge value from asking the system for millions of threads.
inline constexpr size_t kMaxCheckpointThreads = 65535;

// The largest text the to_json, tojson and to_yaml filters write. Values share their parts, so
// a list holding the same list twice, nested fifty times, is small in memory yet astronomically
// long when written out; the writers stop at this size instead.
inline constexpr size_t kMaxSerializedValueBytes = size_t{64} << 20;

// --- SQL lineage: dbt models and the template walk (lineage/dbt*, lineage/export*) ---

// Substitution passes over one dbt model's SQL. A macro body may call further macros, each
// level needing one more pass; real projects nest two or three deep, and the bound is what ends
// a macro that expands into itself.
inline constexpr size_t MAX_JINJA_PASSES = 8;

// The largest text one rendering pass of a dbt model may build. Eight passes of macros that
// each call themselves twice double the text every pass, and a megabyte macro called many times
// multiplies it; beyond this size further expressions become NULL instead.
inline constexpr size_t kMaxDbtRenderedBytes = size_t{64} << 20;

// Byte comparisons that the macro-parameter substitutions of one rendering may make (the macro
// text's length times the parameter name's length, per binding). A call with thousands of
// keyword arguments against a large macro would otherwise take minutes; real renderings use a
// tiny fraction of this.
inline constexpr uint64_t kMaxDbtMacroWork = uint64_t{1} << 30;

// Nesting of component instances that the lineage walk expands. Real stacks nest components a
// few levels; the bound ends a chain of components that instantiate one another.
inline constexpr size_t MAX_COMPONENT_EXPANSION_DEPTH = 32;

// Nesting of arrays and objects in a table's JSON schema text. A schema nests records a few
// levels deep; 128 is the limit of the JSON reading the schema texts have always had, and it
// bounds the reader's recursion.
inline constexpr size_t kMaxSchemaTextDepth = 128;

// Component instances that one lineage walk expands in all. Within the depth bound a component
// that instantiates another one twice, nested 32 deep, still asks for four billion bodies; a
// real stack has tens of instances.
inline constexpr size_t kMaxLineageComponentInstances = 10000;

// --- SQL lineage: property reading, SQL analysis, declared lineage (lineage/) ---

// The largest SQL or schema file that fn::readFile brings into the lineage export. Text past
// MAX_SQL_BYTES is only scanned textually, so a file far beyond it gains nothing; 64 MiB keeps
// a path naming a disk image or a log from filling memory.
inline constexpr size_t kMaxLineageSqlFileBytes = size_t{64} << 20;

// Deepest nesting of arrays and objects in a declared-lineage document. The format itself
// nests five levels; 128 is the documented limit of the format's reader, and it keeps the
// recursion over ignored members shallow.
inline constexpr size_t kMaxDeclaredLineageJsonDepth = 128;

// Table edges one declared-lineage output may add: every produced table derives from every
// consumed one, so a document of a few thousand of each would ask for millions of edges. Real
// declarations list a handful of tables.
inline constexpr size_t kMaxDeclaredTableEdges = 100000;

// Bytes of declared-lineage documents that one lineage export keeps once read, so that the
// outputs naming the same document read it once. A document is at most the length of a static
// text, and real projects declare a few kilobytes; a further document is read for each output.
inline constexpr size_t kMaxDeclaredDocumentBytes = size_t{64} << 20;

// Bytes of column names one table's JSON schema may give in all. A nested field's name repeats
// its parents' names, so a long record name over many short nested fields would multiply the
// text many times over; a real schema of thousands of columns needs well under a megabyte.
inline constexpr size_t kMaxSchemaColumnNameBytes = size_t{16} << 20;

// Expressions one dbt rendering replaces in all its passes. Each unsupported expression draws a
// warning, and a macro of a megabyte of "{{ x }}" called a few times would otherwise fill the
// result with millions of them; a real model holds tens of expressions.
inline constexpr size_t kMaxDbtExpressions = 100000;

// Resources of component bodies that one lineage walk visits in all. The instance bound alone
// still lets one instance's body of thousands of SQL jobs repeat ten thousand times, each repeat
// parsing its SQL again; this matches the dependency graph's own expansion budget.
inline constexpr size_t kMaxLineageComponentResources = 100000;

// Bytes of SQL, schema and declared-lineage text that one lineage export analyses in all,
// written inline or read with fn::readFile. Many resources naming the same large file, or ten
// thousand component instances repeating one large inline text, would otherwise have it parsed
// again for each of them, for hours; a real project's texts add up to a few megabytes.
inline constexpr size_t kMaxLineageTextTotalBytes = size_t{256} << 20;

// Table names that the reads of temporary tables in one script may stand for in all. Each read
// of a temporary table stands for every table it was built from, so a script that builds one
// from thousands of tables and then reads it in thousands of statements would ask for millions
// of edges from linear text; a real script builds a few temporary tables from a few tables.
inline constexpr size_t kMaxTemporaryTableExpansion = 100000;

// What each name a read of a temporary table stands for costs from the call's allowance, in work
// units (base/call_allowance.h): the expansion and the edges the name then makes (one from the
// script's owner, one from each table the statement writes). On a script that builds a temporary
// table from 316 tables and reads it in 316 INSERTs, each job after the first takes 147 ms for
// its 99,856 names, about 1.5 us a name: 100 units at 15 ns a unit. The parse of a script is
// shared by every job and routine that runs it, but each of them expands its temporary tables
// into edges of its own, so that is what each of them pays for.
inline constexpr uint64_t kTemporaryTableNameUnits = 100;

// What scanning a byte of SQL textually for table names costs from the call's allowance, in work
// units: the scan that stands in for a parse. It reads a 58 KB query in 2.2 ms, about 37 ns a
// byte: 3 units.
inline constexpr uint64_t kTextualScanUnitsPerByte = 3;

// The share of the call's allowance that column tracing and the expansion of temporary tables
// leave for parsing: one part in this many of what was left when the export first analysed SQL.
// Those two add detail to what a parse finds, and a few texts could spend everything on them,
// leaving the texts after them to a textual scan that finds no name of fewer than three parts.
// A quarter of the fixed part alone parses 2 MB of SQL, while a lone query may still trace up to
// the analyser's own step bound (63 million units) within the other three quarters.
inline constexpr uint64_t kSqlParseReserveDivisor = 4;

// Column edges (column_derives_from) that one lineage export may hold. A column read from a
// STRUCT, or a name that a UNION of star operands gives, derives from every column behind it, so
// a query of n such names makes n*n edges: fourteen kilobytes of SQL would ask for a million
// edges and gigabytes of result. Each edge may bring a new column node and its contains edge,
// about a kilobyte in all between the graph and its result, so a quarter million keeps a result
// under 300 MB; the largest query that is parsed (a megabyte of select list, some 130,000
// columns) and a warehouse of a thousand wide views stay below it. Further column edges, and the
// column nodes only they would name, are left out with a warning.
inline constexpr size_t kMaxLineageColumnEdges = 250000;

// Bytes that all the dbt rendering passes of one lineage export may build. One rendering is
// bounded by kMaxDbtRenderedBytes per pass, but a thousand models calling the same doubling
// macro would each build that much again; real models render to kilobytes.
inline constexpr size_t kMaxDbtRenderedBytesTotal = size_t{512} << 20;

// --- SQL lineage: what one export call may spend, warnings and ids (lineage/model, declared,
// dbt_render, export) ---

// Warnings one lineage export reports, and bytes of their messages and details together. One
// text can make warnings in many places (a macro of thousands of expressions that the rendering
// cannot resolve, called by many models), so without this their number grows with the places
// while the input barely does: eighty models made eight million warnings and five gigabytes. One
// dbt rendering may warn once for each of its kMaxDbtExpressions expressions, and its warnings
// are kept whole; each is about a hundred bytes. Past either bound one closing warning counts the
// rest, so what is reported is the first warnings of the walk.
inline constexpr size_t kMaxLineageWarnings = size_t{1} << 17;
inline constexpr size_t kMaxLineageWarningBytes = size_t{32} << 20;

// Longest project, dataset, table or routine name that a lineage id embeds, as the exports bound
// the stack, project and organization names. Every node id of a table repeats its dataset name,
// every column id its table's, and every edge holds two ids, so a component that builds a
// fifteen-megabyte name by doubling a small text and names sixty tables by it made gigabytes of
// ids (and compared them byte by byte in the graph's maps) for every instance; real names are
// tens of bytes. A longer name is refused, with a warning naming the resource where a resource
// declares it.
inline constexpr size_t kMaxLineageNameBytes = kMaxExportNameBytes;

// What the lineage walk's kinds of work cost from the call's allowance (base/call_allowance.h,
// one unit about 10 to 20 ns), each measured on this machine with the shapes of the complexity
// bench:
//
// One table pair of a declared-lineage document: a new edge of the graph and a record of the
// result, about 2.2 us (forty documents of their own, each of 316 produced and 316 consumed
// tables, made four million edges in 8.6 s and 1.5 GB). A document named by many outputs pays
// once: it is added once.
inline constexpr uint64_t kDeclaredTablePairUnits = 200;
// One table or declared column of a document: a new node with its contains edge, and their
// records, 8 to 15 us (sixty thousand tables in 0.5 to 0.9 s besides loading the project).
inline constexpr uint64_t kDeclaredEntityUnits = 500;
// One expression a dbt rendering replaces: the look-up, the replacement text and, for most that
// cannot be resolved, a warning: 3 us while warnings are kept (one model of 100,000 such
// expressions in 0.3 s), 1 us once they are only counted.
inline constexpr uint64_t kDbtExpressionUnits = 100;
// Bytes that a dbt rendering pass builds (and the next pass scans again) per unit: copying and
// scanning run at a gigabyte a second or more, some tens of bytes in a unit's time.
inline constexpr uint64_t kDbtRenderedBytesPerUnit = 16;
// Byte comparisons of the macro-parameter substitutions per unit (see kMaxDbtMacroWork): the
// substitution compares about a gigabyte a second.
inline constexpr uint64_t kDbtMacroWorkPerUnit = 16;

}  // namespace zelkor::core
