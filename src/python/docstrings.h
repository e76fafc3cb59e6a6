// The docstrings of the module's functions, as help() shows them. The first line of each is the
// text signature the interpreter reads, followed by a line holding only "--" and an empty line.
// The texts are written for a caller who has only help(): what each argument means, what comes
// back, and what is raised.
#pragma once

namespace zelkor::python {

// The signature line names one positional parameter, source, so help() and inspect show it under
// that name; renaming the parameter or adding one means changing this first line too, or the
// reported signature no longer matches the call. The Returns section lists every key of the result
// dict, and has_errors is tied to the is_error flag of each diagnostic dict. A key added to or
// removed from the result belongs here as well. A text that is not a YAML mapping still returns
// normally, with zero counts and empty lists, and raises nothing.
inline constexpr const char kParseTemplateDoc[] = R"doc(parse_template(source)
--

Parse one template text and summarise its declarations and diagnostics.

The text is read as YAML exactly as given: Jinja is not rendered, so a text
with Jinja block lines usually gives a YAML error (render it first with
preprocess_jinja). Problems in the text are returned, never raised.

Arguments:
  source (str): the text of one template file.

Returns:
  dict with the keys
    name, description (str or None): the template's own fields;
    resource_count, variable_count, output_count, config_count,
      component_count (int): the sizes of its sections;
    resource_names, variable_names, output_names (list of str): the
      declared names in document order;
    diagnostics (list of dict): each problem with message (str), detail
      (str, "" when none), is_error (bool) and severity ("error" or
      "warning");
    has_errors (bool): True when a diagnostic is an error.
  A text that is not one YAML mapping gives counts of 0, empty lists and the
  error in diagnostics.

Raises:
  TypeError: source is not a str (the exception note names the argument).
)doc";

// File discovery goes by name pattern: a main file plus Zelkor.net.yaml and Zelkor.db.yml gives a
// file_count of 3. The text promises that one failed file empties the whole merged summary, so
// only diagnostics and file_count stay meaningful. It also promises that directory problems are
// raised, while parse problems are returned. kDiscoverDoc and kPlanDoc quote the same ValueError
// prefix, "Failed to discover project files: ...", so a change to that message must be made in all
// three texts. Reference checks are not done here, which is why the text points to
// validate_and_classify.
inline constexpr const char kLoadProjectDoc[] = R"doc(load_project(dir)
--

Load and merge the project in a directory and summarise the result.

The files are read as they are, without rendering Jinja: a file that holds
Jinja syntax usually fails as YAML and shows up as an error diagnostic. Only
create_execution_plan and the two exports render project files, and only when
given a jinja_context.

Arguments:
  dir (str): path of the project directory. It holds the main file
    Zelkor.yaml (or Zelkor.yml) and any further files named
    Zelkor.<name>.yaml or Zelkor.<name>.yml, whose resources, variables,
    outputs and components are merged into the main file's template.

Returns:
  dict with the keys
    resource_count, variable_count, output_count, component_count (int):
      the sizes of the merged template;
    resource_names (list of str): the resources in merged order;
    source_map (dict): resource name -> name of the file that declares it;
    diagnostics (list of dict): each problem of reading, parsing and
      merging, with message, detail (str), is_error (bool) and severity
      ("error" or "warning");
    has_errors (bool): True when a diagnostic is an error;
    file_count (int): 1 plus the number of further files.
  When any file fails to read or parse, the merged template is empty: the
  counts are 0 and resource_names and source_map are empty. References
  between names are not checked here (see validate_and_classify).

Raises:
  ValueError: "Failed to discover project files: ..." when the directory has
    neither main file or cannot be listed.
  TypeError: dir is not a str (the exception note names the argument).
)doc";

// Documents a listing call that reads no file contents. main_file prefers the .yaml spelling: with
// both Zelkor.yaml and Zelkor.yml present the result names Zelkor.yaml, and only a directory
// holding Zelkor.yml alone gives that name. additional_files is sorted by file name, so
// Zelkor.b.yaml comes before Zelkor.c.yml whatever order the directory lists them in. file_count
// uses the same rule as kLoadProjectDoc, one plus the further files. The two texts quote the same
// error messages, so they must keep the same wording.
inline constexpr const char kDiscoverDoc[] = R"doc(discover_project_files(dir)
--

List the main file and the further files of the project in a directory.

Arguments:
  dir (str): path of the project directory.

Returns:
  dict with the keys
    main_file (str): dir joined with "Zelkor.yaml", or with "Zelkor.yml"
      when only that exists;
    additional_files (list of str): the further files, named
      Zelkor.<name>.yaml or Zelkor.<name>.yml, sorted by name, each as dir
      joined with the file name;
    file_count (int): 1 plus the number of further files.
  Nothing is read or parsed.

Raises:
  ValueError: "Failed to discover project files: no Zelkor.yaml found in
    <dir>" when neither main file exists, or "... failed to read directory
    ..." when the directory cannot be listed.
  TypeError: dir is not a str (the exception note names the argument).
)doc";

// The test is a plain substring search with no parsing, so it leans toward True. The text "a: '{{
// not jinja'" counts because of the quoted opener, and so does a lone "{#" inside a YAML comment.
// kValidateJinjaDoc and kPreprocessDoc give the same three openers as the rule for skipping
// compilation and rendering. If the set of openers changes, all three texts must change together.
// The return is a plain bool with no None case, and the only exception documented is the type
// error for a non-str argument.
inline constexpr const char kHasJinjaDoc[] = R"doc(has_jinja_blocks(source)
--

Tell whether a text holds Jinja syntax, that is, whether it must be
rendered before it is read as YAML.

Plain substring tests: the text counts when it contains "{{", "{%" or "{#"
anywhere, also inside a quoted YAML string or a comment, and whether or not
the tag is closed. A text with only "{{ ... }}" expressions counts too.

Arguments:
  source (str): the text of a template file.

Returns:
  bool: True when one of the three openers occurs, else False.

Raises:
  TypeError: source is not a str (the exception note names the argument).
)doc";

// Spells out the line rule with worked cases. "  {% endif %}  " is removed because surrounding
// white space is ignored before the begin and end tests. "a: {{ x }}" stays because it does not
// begin with the statement opener. "{% if x %}a: 1{% endif %}" disappears entirely, content and
// all, which is why the text warns that stripping is not rendering. Line endings are normalised:
// the input a\r\nb\r\n comes back as a\nb\n, keeping the final break because the input ended with
// one.
inline constexpr const char kStripJinjaDoc[] = R"doc(strip_jinja_blocks(source)
--

Remove the lines of a text that begin and end with a Jinja statement tag.

A line is removed when, without its surrounding white space, it begins with
"{%" and ends with "%}": "{% for x in xs %}" and "{% endif %}", but also
"{% if x %}a: 1{% endif %}" as a whole. Every other line stays, "{{ ... }}"
expressions included, so the result is not rendered and may still hold
Jinja. The kept lines are joined with "\n" ("\r\n" becomes "\n"), and the
text ends with a line break when the input did.

Arguments:
  source (str): the text of a template file.

Returns:
  str: the remaining lines.

Raises:
  TypeError: source is not a str (the exception note names the argument).
)doc";

// The signature line has two parameters, both positional and both str; filename only appears in
// the error text. The text separates syntax from name lookup, and callers rely on that split: "{{
// x | nosuch }}" passes here and fails only when preprocess_jinja renders it, so a pass here does
// not promise that rendering will succeed. Success returns None, and failure raises ValueError
// with the prefix "Jinja syntax error: ", which callers may match on. A text without any of the
// three openers returns None at once, without being compiled.
inline constexpr const char kValidateJinjaDoc[] = R"doc(validate_jinja(source, filename)
--

Check that a text compiles as a Jinja template, without rendering it.

Only the syntax is checked: names are not looked up, so an undefined
variable passes, and so do an unknown filter, test or function
("{{ x | nosuch }}" passes here and fails in preprocess_jinja); no file is
read. A text without "{{", "{%" or "{#" passes without being compiled.

Arguments:
  source (str): the text of a template file.
  filename (str): the name shown in the error text; it is not opened.

Returns:
  None when the text compiles.

Raises:
  ValueError: "Jinja syntax error: <message>" when the text does not
    compile; the message names the file and the line.
  TypeError: an argument is not a str (the exception note names it).
)doc";

// The readFile placeholder rule is the subtle part. The file text replaces the placeholder only
// after rendering, so any filter chained after readFile works on the placeholder: "| upper" keeps
// the file text's case, and "| lower" can leave an altered placeholder in the output. Context keys
// are mapped, not copied: stack_name is seen as zelkor_stack, and "config.gcp:region" loses its
// namespace and becomes config.region. Environment names are lower-cased, so JINJA_VAR_REGION is
// seen as env.region. Callers match on the quoted error prefix and its filename:line:column
// location, so that format must be kept.
inline constexpr const char kPreprocessDoc[] = R"doc(preprocess_jinja(source, filename, context)
--

Render a template text as Jinja and return the rendered text.

A text without "{{", "{%" or "{#" comes back unchanged. Otherwise it is
rendered with strict undefined values (using a name that is not in the
context is an error), the filters to_json, tojson, to_yaml, base64_encode,
base64_decode and indent besides the usual ones, and the global function
readFile(path), which inserts the text of a file below project_dir (on a
line of its own the file's lines are indented like the call). readFile
returns a short placeholder, and the text read replaces it only after
rendering, so the template never sees the text: a filter or test applied to
readFile(...) works on the placeholder ("| length" counts the placeholder,
"| upper" leaves the text as it is, and a filter that changes the
placeholder, such as "| lower", leaves it in the output in place of the
text), and the text is inserted as it is, never escaped. Includes and
imports find templates ending in .j2, .jinja, .jinja2, .yaml or .yml in
project_dir, then in root_directory. Block scalars under resources of the
packages named in the environment variable
ZELKOR_YAML_PROVIDER_TEMPLATED_PACKAGES (comma-separated), or else in the
text's runtime.options.providerTemplatedPackages, are left unrendered.

Arguments:
  source (str): the text of a template file.
  filename (str): the template's name in error texts; it is not opened.
  context (dict of str to str): what the template sees. Keys read:
    stack_name, project_name, organization, cwd, root_directory: seen as
      zelkor_stack, zelkor_project, zelkor_organization, zelkor_cwd and
      zelkor_root_directory (each "" when absent);
    project_dir: the folder readFile and includes read from; without it
      readFile fails;
    config.<key>: seen as config.<key>; a key with a namespace loses it,
      so "config.gcp:region" is config.region;
    any other key: a variable of that name.
  Environment variables JINJA_VAR_<NAME> are seen as env.<name> (the name
  lower-cased).

Returns:
  str: the rendered text.

Raises:
  ValueError: "Jinja preprocessing error: <filename>:<line>:<column>: error:
    <message>", followed by the source line and a hint when there is one,
    for a syntax error, an undefined name, a failed readFile (missing file,
    absolute path, path outside project_dir) or any other render error.
  TypeError: an argument of the wrong type (the exception note names it),
    or a context key or value that is not a str (without a note).
)doc";

// The name table gives each builtin with the shape its args must take. A builtin added to or
// removed from evaluation needs its row here, and the closing list of names that are not evaluated
// must stay true. The precision note follows from the 64-bit float used inside: 2**53 + 1 passed
// as an int comes back as 2**53, and it comes back as an int because it is whole and below 2**63.
// The error texts under Raises, including the trailing newline of "builtin error: error:
// <message>\n", are exact strings that callers may compare against.
inline constexpr const char kEvaluateBuiltinDoc[] = R"doc(evaluate_builtin(name, args)
--

Evaluate one builtin function on already known argument values.

Meant for a runner that walks the expression trees of create_execution_plan
and meets a builtin such as {"t": "join", ...}: it passes the evaluated
arguments here and gets the result the template language defines.

Arguments:
  name (str): the bare builtin name, case-sensitive: "join", not "fn::join".
    The names, what args must be, and what comes back:
      join: [delimiter, [str, ...]] -> str
      split: [delimiter, source] -> list of str
      select: [index, list] -> the item at index (from 0)
      substring: [source, start, length] -> str (counted in characters)
      abs, floor, ceil: a number -> a number
      max, min: a non-empty list of numbers -> a number
      stringLen: a str -> its length in characters
      toBase64, fromBase64: a str -> str
      toJSON: any value -> compact JSON text, keys sorted
      secret: any value -> {"__secret": True, "value": <the value>}
      dateFormat: a format with %Y %m %d %H %M %S %% -> the current UTC time
      randomString: a length up to 1048576 -> random letters and digits
      uuid, timeUtc, timeUnix: args is ignored (pass None) -> a new version-4
        UUID, the UTC time as "2024-03-09T07:05:00Z", the Unix time in seconds
    readFile, invoke, starlark and the asset and archive functions are not
    evaluated here.
  args: the argument value: None, bool, int, float, str, list and dict (with
    str keys) are taken as they are; any other object (a tuple, bytes) as
    its str() text. Numbers are 64-bit floats inside, so ints beyond 2**53
    lose precision.

Returns:
  The result as a Python value: a whole number below 2**63 as an int, any
  other number as a float.

Raises:
  ValueError: "unknown builtin function: <name>"; "join expects a list of
    [delimiter, list]" (and the like for split, select and substring) when
    args has the wrong number of items; "builtin error: error: <message>\n"
    when the builtin refuses its arguments, such as "argument to fn::abs
    must be a number, got string".
  TypeError, OverflowError: args holds a dict with a key that is not a str,
    or an int outside the signed 64-bit range (without an exception note);
    name is not a str (with the note).
  RecursionError: args is nested more than 256 levels deep.
)doc";

// Each of the six functions accepts up to three spellings, so "str:replace", "str:index:replace"
// and "str:index/replace:replace" name the same call. The last form is also what kPlanDoc reports
// as the canonical tok. Every argument failure (a missing name, a non-str value, a bad count, or a
// pattern that does not compile) is reported as a None return. Only the wrong type for args itself
// raises. A caller must therefore read None as "not answered here" and never as an empty result;
// an empty outcome still comes back inside the one-key dict.
inline constexpr const char kStrInvokeDoc[] = R"doc(evaluate_str_invoke(token, args)
--

Evaluate one function of the str package, as fn::invoke would call it.

Six functions are answered. Each may be written as in a template: the short
form "str:replace", the three-part form "str:index:replace" or the schema
form "str:index/replace:replace". Tokens and their argument names:
  str:replace (str:index:replace): string, old, new
      -> {"result": string with every old replaced by new}
  str:trimPrefix (str:index:trimPrefix): string, prefix
      -> {"result": string without one leading prefix}
  str:trimSuffix (str:index:trimSuffix): string, suffix
      -> {"result": string without one trailing suffix}
  str:regexp:replace: string, old (a pattern), new (a replacement where
      $1, $name and ${name} insert groups and $$ is "$")
      -> {"result": str}
  str:regexp:split: string, on (a pattern), count (optional: the most
      pieces, a whole number of at least 1) -> {"result": [str, ...]}
  str:regexp:match: string, pattern -> {"matches": bool}
Patterns are RE2-style regular expressions: Unicode-aware, no
backreferences and no look-around.

Arguments:
  token (str): the function token.
  args (dict): the arguments by name. The names are exact: a wrong or
    missing name, or a value that is not a str (count excepted), gives
    None. Entries whose key is not a str are dropped.

Returns:
  dict with one key, "result" or "matches", or None when the call cannot be
  answered here: an unknown token, a missing or wrong argument, an invalid
  count, or a pattern that does not compile or exceeds the matching limits.
  None never means an empty result.

Raises:
  ValueError: "evaluate_str_invoke expects a dict of arguments" when args
    is not a dict.
  TypeError: token is not a str (the exception note names the argument).
)doc";

// The target rule compares whole ids and also last path parts. With targets ["t1"], the id
// "proj/ds/t1" is kept because its last "/" part is t1; with targets ["x/t1"] it is kept too,
// because that target's last part is also t1. None and [] differ: None keeps every resource and []
// keeps none. Shape "empty" marks a checkpoint without latest, while "resources" with no entries
// is a deployed stack managing nothing. Resources without an id never appear in entries. The text
// promises that anything uncertain raises, so callers act on an empty list as a real answer.
inline constexpr const char kIndexCheckpointDoc[] = R"doc(index_checkpoint(data, targets=None)
--

Index one stored checkpoint or deployment document: the (id, URN) pairs of
its resources.

The document is JSON in one of two forms:
  {"version": 3, "checkpoint": {"latest": {"resources": [...]}}}
  {"version": 3, "deployment": {"resources": [...]}}
where each resource is {"urn": "...", "id": "...", ...}; other keys are
skipped. Anything that cannot be read with certainty raises, so an empty
answer can be trusted (for instance to allow a delete). The interpreter lock
is released while the document is read.

Arguments:
  data (bytes): the document (bytes only; not bytearray or memoryview).
  targets (sequence of str, or None): the ids to keep. A resource is kept
    when its id equals a target, or when the id's last "/"-separated part
    equals a target's last part ("proj/ds/t1" and "t1" both keep the id
    "proj/ds/t1"). None keeps every resource; an empty list keeps none.
    A single str is refused.

Returns:
  dict with the keys
    shape (str): "resources", or "empty" for a checkpoint without "latest"
      (a stack never deployed); "resources" with no entries is a deployed
      stack that manages nothing;
    entries (list of (str, str) tuples): (id, urn) in document order, for
      the kept resources that have an id.

Raises:
  ValueError: "Not a Zelkor checkpoint: <reason>" for invalid JSON (with
    line and column), a missing or null version, a version other than 3,
    or neither or both of "checkpoint" and "deployment".
  TypeError: an argument of the wrong type (the exception note names it).
)doc";

// The thread count is min(documents, parallel, 65535), and parallel 0 stands for one thread per
// online processor. For example, 10 documents with parallel 4 use 4 threads, 3 documents with
// parallel 8 use 3, and a single document or parallel 1 is read on the calling thread. Unlike
// index_checkpoint, a bad document does not raise. It appears at its input position as a dict
// whose one key is "error", holding the same "Not a Zelkor checkpoint: " text, so callers must
// check every item. A negative parallel raises OverflowError, not ValueError.
inline constexpr const char kIndexCheckpointsDoc[] =
    R"doc(index_checkpoints(docs, targets=None, parallel=0)
--

Index many stored checkpoint documents, optionally on several threads.

Each document is read as index_checkpoint reads it. The interpreter lock is
released for the whole batch, so other Python threads go on meanwhile.

Arguments:
  docs (sequence of bytes): the documents; a single bytes or str is refused.
  targets (sequence of str, or None): the ids to keep, as for
    index_checkpoint; one filter for all documents.
  parallel (int): the number of threads; 0 means one per online processor.
    With fewer than 2 documents or threads the documents are read one after
    another on the calling thread. Otherwise min(documents, parallel,
    65535) threads are made: never more threads than documents, and never
    more than 65535. If the threads cannot be started, the batch runs one
    after another. The threads live for this call only.

Returns:
  list with one dict per document, in input order: {"shape": ...,
  "entries": [...]} as index_checkpoint returns, or {"error": "Not a Zelkor
  checkpoint: <reason>"} for a document that cannot be read. A failed
  document never raises and never hides the others: check each dict for the
  key "error".

Raises:
  TypeError: an argument of the wrong type (the exception note names it).
  OverflowError: parallel is negative or too large.
)doc";

// The expression tag table is the contract a runner walks. Every tag is a builtin name without the
// fn:: prefix, and each row lists the keys that tag carries, so a join dict holds sep and vals.
// Numbers in v follow number_to_py: 3.0 comes back as the int 3 and 2.5 as a float. The levels and
// dependencies keys include the reserved name zelkor, which no node carries, so a runner that
// looks nodes up by name must skip it. The options dict keys come in the fixed order listed, and
// only the options actually given appear.
inline constexpr const char kPlanDoc[] =
    R"doc(create_execution_plan(project_dir, jinja_context=None)
--

Build the execution plan of a project: its config entries, variables and
resources in dependency order, with their expression trees.

The project is loaded and merged (rendering Jinja as preprocess_jinja does
when jinja_context is given) and its references are checked. Nothing is
evaluated: values come back as expression dicts for the caller to evaluate,
with evaluate_builtin and evaluate_str_invoke for single calls.

Arguments:
  project_dir (str): path of the project directory (Zelkor.yaml and the
    further Zelkor.<name>.yaml files); also the folder readFile reads from.
  jinja_context (dict of str to str, or None): None reads the files as they
    are, so a file with Jinja block lines fails as YAML. A dict, even an
    empty one, renders every file first. Keys read:
      stack_name, organization: zelkor_stack, zelkor_organization ("" when
        absent);
      cwd, root_directory: zelkor_cwd, zelkor_root_directory (project_dir
        when absent); includes look in root_directory after project_dir;
      config.<key>: config.<key> ("config.gcp:region" is config.region);
      any other key: a variable of that name.
    project_name and project_dir are ignored: the project name comes from
    the main file. JINJA_VAR_<NAME> environment variables are env.<name>.

Returns:
  dict with the keys
    project_name (str): the template's name, or "unknown";
    nodes (list of dict): in dependency order, each with kind ("config",
      "variable" or "resource"), name (str) and level (int), and
        config: type (str or None), secret (bool or None), default and
          value (expression or None);
        variable: value (expression);
        resource: type_token (canonical, such as "gcp:storage/bucket:Bucket"),
          resource_name (str or None), is_component (False), properties
          ([{"k": name, "v": expression}, ...], or one expression), options
          (below), output_properties ([]), property_types ({}), get (None
          or {"id": expression, "state": [{"k": name, "v": expression},
          ...]});
    outputs (list of dict): name (str) and value (expression);
    source_map (dict): declared name -> name of the file that declares it,
      in no defined order;
    diagnostics (list of dict): the warnings, each with message, detail,
      is_error and severity;
    levels (list of list of str): the names by level, level 0 first, each
      level in byte order; a name depends only on names of lower levels;
    dependencies (dict): name -> list of the names it depends on, keys and
      lists in byte order.
  levels and dependencies also hold "zelkor", the reserved name, which is
  never a node.

  An expression is a dict tagged by "t"; its other keys, by tag:
    null: no other key
    bool, number, string: v
    sym: a
    interp: parts
    list: items
    obj: entries
    invoke: tok, args, ret, opts
    join: sep, vals
    select: idx, vals
    split: sep, src
    substring: src, start, len
    toJSON, toBase64, fromBase64, secret, readFile, abs, floor, ceil, max,
      min, stringLen, timeUtc, timeUnix, uuid, randomString, dateFormat,
      stringAsset, fileAsset, remoteAsset, fileArchive, remoteArchive: arg
    assetArchive: entries
    starlark: invoke, input
  Each tag is the builtin's name without "fn::". v is the value: a number
  is an int when it is whole and below 2**63 in magnitude, else a float. a,
  the path of a reference such as "${a.b[0]}", is a list of steps
  {"t": "name" or "str_sub", "v": str} or {"t": "int_sub", "v": int}.
  parts, of a text with references, is a list of {"text": str, "a": steps,
  or None for the text after the last reference}. items are expressions;
  obj's entries are {"k": expression, "v": expression} and assetArchive's
  {"k": str, "v": expression}. tok is the canonical token (str:replace is
  "str:index/replace:replace"), args an expression or None, ret a str or
  None, and opts a dict of the invoke options given (parent, provider,
  dependsOn: expressions; version, pluginDownloadURL: str). starlark's
  invoke is the function's name (str). Every other key holds an expression.

  A resource's options dict holds the options given, in this order:
  dependsOn, parent, provider, providers, aliases, protect (expressions),
  deleteBeforeReplace (bool), ignoreChanges (list of str), import, version,
  pluginDownloadURL (str), additionalSecretOutputs (list of str),
  customTimeouts (dict of those of create, update, delete given: str),
  replaceOnChanges (list of str), retainOnDelete (bool), replaceWith,
  deletedWith (expressions), hideDiffs (list of str).

Raises:
  ValueError: "Failed to discover project files: ...", "Failed to read main
    file: ...", "Failed to load project: ..." (a file does not read, render,
    parse or merge) or "DAG validation failed: ..." (an undefined reference,
    a cycle, a duplicate or reserved name), each followed by the problems
    as text.
  TypeError: an argument of the wrong type (the exception note names it),
    or a jinja_context key or value that is not a str (without a note).
)doc";

// The signature line gives three keyword defaults, organization="", jinja_context=None and
// schema_dir=None, and these must match the argument parser so that help() shows what the call
// accepts. Stack fallback is ordered: an explicit stack wins, then jinja_context's stack_name, and
// with both missing the call raises "stack is required: ...". Ids embed these names: stack dev of
// project app gives resource ids starting "urn:zelkor:dev::app::" and output ids of the form
// "stackoutput::<organization>/app/dev::<output>". A missing or invalid schema path is ignored
// here, while kCompleteDoc and kSchemaDoc raise for it.
inline constexpr const char kGraphDoc[] =
    R"doc(export_dependency_graph(project_dir, stack, organization="", jinja_context=None, schema_dir=None)
--

Export the static resource dependency graph of one stack of a project.

Nodes are the stack, every resource (resources inside local components are
expanded under their instance) and every output; edges are the references
the templates state. Ids follow the deployment engine's URN format, so the
exports of several stacks join in one graph store. Nothing is evaluated.

Arguments:
  project_dir (str): path of the project directory (Zelkor.yaml and the
    further Zelkor.<name>.yaml files).
  stack (str): the stack name every id embeds; "" takes jinja_context's
    stack_name, and raises when that is missing too.
  organization (str): used in output ids; "" takes jinja_context's
    organization, else the placeholder "organization" (with a warning when
    the project has outputs or stack references).
  jinja_context (dict of str to str, or None): None reads the files as they
    are, so a file with Jinja block lines fails as YAML; a dict, even an
    empty one, renders every file first. Keys read: stack_name,
    organization (as above, and as zelkor_stack, zelkor_organization),
    cwd and root_directory (zelkor_cwd, zelkor_root_directory; project_dir
    when absent), config.<key> (config.<key>), and any other key as a
    variable. project_name and project_dir are ignored: the project name
    comes from the main file.
  schema_dir (str or None): path of the schema-store JSON file (a file, not
    a folder; its shape: help(type_check_project)). It lets type tokens
    resolve to the store's form and marks component types. A path that is
    missing or not a valid store is ignored without an error.

Returns:
  dict with the keys, in this order
    edges (list of dict): source_id, target_id, relationship ("references",
      "depends_on", "parent", "provider", "contains", "exports" or
      "consumes_stack_output"), property_paths (list of str: the properties
      that hold the reference), organization, project, stack;
    nodes (list of dict): id, kind ("stack", "resource", "component",
      "component_child", "provider", "external", "stack_reference" or
      "output"), logical_name, name, literal_properties (dict of dotted
      property path -> literal text), organization, project, stack, and
      when known type_token, package, parent_id, component_id, source_file;
    organization, project (the main file's name, or "unknown"), stack (str);
    schema_version (int): 1;
    diagnostics (list of dict): warnings, each with message, detail,
      is_error and severity.
  Resource ids read "urn:zelkor:<stack>::<project>::<type>::<name>", output
  ids "stackoutput::<organization>/<project>/<stack>::<output>".

Raises:
  ValueError: "stack is required: exported node ids embed the stack name";
    "Failed to discover project files: ...", "Failed to read main file:
    ...", "Failed to load project: ..." (a file does not read, render, parse
    or merge); "Failed to export dependency graph: ..." for an undefined
    reference, a cycle, a duplicate or reserved name, or a stack, project or
    organization name longer than 1024 bytes.
  TypeError: an argument of the wrong type (the exception note names it),
    or a jinja_context key or value that is not a str (without a note).
)doc";

// Much of this text defers to export_dependency_graph instead of repeating it, so the two
// docstrings must change together. They share the argument rules for project_dir, stack,
// organization and jinja_context, and the four ValueError prefixes. The column-edge cap of 250,000
// is documented behaviour: a query whose reads fan out to millions of column_derives_from edges
// keeps at most that many, warns, and drops the column nodes that only the dropped edges would
// name. default_bq_project falls back to the config entry gcp:project only when that entry is a
// literal. If the helper parsing thread cannot start, table names come from a text scan instead,
// with a warning.
inline constexpr const char kLineageDoc[] =
    R"doc(export_sql_lineage(project_dir, stack, organization="", jinja_context=None, schema_dir=None, default_bq_project=None)
--

Export the SQL lineage graph of one stack of a project: its BigQuery data
and how data flows between them, read from the templates and their SQL.

Read are the BigQuery resources (gcp:bigquery:Dataset, Table, Routine, Job
and DataTransferConfig, the last as scheduled queries; vexa:bigquery:Table
and TableSchema), dbt projects, macros and models (vexa:dbt:*), SQL jobs
(vexa:scheduler:SqlJob), the tables their SQL reads and writes (SQL written
inline or read with fn::readFile below project_dir), and lineage declared in
outputs named "lineage" or ending in "Lineage". Nothing is evaluated: what
cannot be resolved statically becomes a warning.
At most 250,000 column_derives_from edges are exported: a column read from
a STRUCT, or a name over a UNION of star operands, derives from every column
behind it, so a short query can ask for millions. Those past the bound, and
the column nodes only they would name, are left out with a warning.
SQL is parsed on a helper thread; when a limit on threads keeps it from
starting, table names are scanned from the text instead and a warning says
so (too little memory for its 64 MiB stack raises MemoryError).

Arguments:
  project_dir (str), stack (str), organization (str), jinja_context (dict
    of str to str, or None): as for export_dependency_graph (see
    help(export_dependency_graph)): the project directory, the stack name
    ("" takes jinja_context's stack_name), the organization ("" takes
    jinja_context's organization, else the placeholder "organization"), and
    the Jinja context (None: files are read as they are; a dict: every file
    is rendered first, the dict's keys read as export_dependency_graph
    says).
  schema_dir (str or None): path of the schema-store JSON file (a file, not
    a folder; its shape: help(type_check_project)). A path that is missing
    or not a valid store is ignored without an error.
  default_bq_project (str or None): the BigQuery project of datasets,
    tables, routines and jobs that name none. None takes the config entry
    "gcp:project" (its value, else its default) when that is a literal.

Returns:
  dict with the keys, in this order
    edges (list of dict): source_id, target_id, relationship ("contains",
      "derives_from", "column_derives_from", "writes_to", "calls",
      "defined_by" or "renamed_from"), resolution ("declared", "parsed",
      "structural" or "heuristic"), organization, project, stack, and when
      known sql_role, sql_provenance ("inline" or "file"), via;
    nodes (list of dict), sorted by id: id, kind ("project", "dataset",
      "table", "view", "materialized_view", "column", "routine" or "job"),
      name, organization, project, stack, and when known bq_project,
      dataset, table, column, data_type, mode, description, defined_by_urn
      (the dependency-graph id of the declaring resource), source_file;
    organization, project, stack (str); schema_version (int): 1;
    diagnostics (list of dict): warnings, each with message, detail,
      is_error and severity.
  Ids read "bq://<project>", "bq://<project>/<dataset>",
  "bq://<project>/<dataset>/<table>", "...<table>#<column>",
  "bq-routine://<project>/<dataset>/<routine>" and
  "bq-job://<organization>/<project>/<stack>/<resource>".

Raises:
  ValueError: as export_dependency_graph: "stack is required: ...",
    "Failed to discover project files: ...", "Failed to read main file:
    ...", "Failed to load project: ...", or "Failed to export dependency
    graph: ..." (an undefined reference, a cycle, a duplicate or reserved
    name, a name longer than 1024 bytes). SQL the parser rejects is a
    warning, not an error.
  TypeError: an argument of the wrong type (the exception note names it),
    or a jinja_context key or value that is not a str (without a note).
)doc";

// Problems are returned, never raised, so the only exception is the argument type error. Even a
// directory without a main file yields one problem instead of the ValueError that load_project
// raises. The category list here is the full set a caller may see, and kTypeCheckDoc refers to it
// for load problems, so any category added to the classifier belongs in this list. Each dict's
// keys come in the order that classified_diagnostics_to_list produces: category, message, detail,
// suggestions, bad_ref, best_match, cycle_path. Load problems come before reference problems, and
// an empty list means none was found.
inline constexpr const char kValidateDoc[] = R"doc(validate_and_classify(project_dir)
--

Load a project, check its references and return every problem, classified.

The files are read without rendering Jinja (a file with Jinja block lines
gives a YAML error). Then the names and references of the merged template
are checked: undefined references, cycles, duplicate and reserved names.
Problems are returned, never raised; an empty list means none was found.

Arguments:
  project_dir (str): path of the project directory (Zelkor.yaml and the
    further Zelkor.<name>.yaml files). A directory without a main file
    gives one problem instead of an error.

Returns:
  list of dict, load problems first, each with the keys
    category (str): "missing_field", "type_mismatch", "syntax_error",
      "jinja_error", "missing_config", "invalid_reference", "circular_dep",
      "invalid_resource", "duplicate_name", "reserved_name",
      "unknown_property", "missing_required" or "unknown";
    message, detail (str): what is wrong ("" when no detail);
    suggestions (list of str): names that were probably meant;
    bad_ref, best_match (str or None): the undefined name and the nearest
      defined one;
    cycle_path (list of str or None): the names around a cycle.
  Warnings are included; messages about references name no file. Which of
  two equally near names is suggested is not defined.

Raises:
  TypeError: project_dir is not a str (the exception note names it).
)doc";

// The schema-store layout is documented only here. kGraphDoc, kLineageDoc, kCompleteDoc and
// kSchemaDoc send readers to help(type_check_project) for it, so any change to the store format
// belongs in this text. The gap it warns of matters to callers: with schema_dir None, or a file
// that fails to load, a project that loads returns [] even when validate_and_classify finds
// errors. A required input is reported only when it is in input_properties and its
// input_property_types entry has no const_value, so a name with a const_value is never reported
// missing.
inline constexpr const char kTypeCheckDoc[] =
    R"doc(type_check_project(project_dir, schema_dir=None)
--

Type-check a project's resources and invokes against a schema store.

The project is loaded without rendering Jinja. When loading gives an error
(a YAML error, for instance from Jinja syntax), the load problems are
returned and nothing is checked. Otherwise every resource whose type the
store knows is checked for properties the type does not have, values of the
wrong type and required inputs that are not set, and every fn::invoke in
resource properties, variables and outputs for unknown and missing
arguments and an unknown return property. All findings are warnings.

Only types are checked: undefined references, cycles and the other problems
of validate_and_classify are not looked at, and load warnings are not
returned. So without a store, or with one that does not load, a project
that loads gives [] even when validate_and_classify finds errors.

Arguments:
  project_dir (str): path of the project directory (Zelkor.yaml and the
    further Zelkor.<name>.yaml files).
  schema_dir (str or None): path of the schema-store JSON file (a file, not
    a folder). None checks nothing. A path that does not exist, or a file
    that is not a valid store, is ignored without an error and also checks
    nothing, so a CI gate should check that the file exists. The file:
      {"packages": {"gcp": {"name": "gcp", "version": "8.0.0",
        "resources": {"gcp:storage/bucket:Bucket": {
          "properties": [...], "input_properties": [...],
          "output_properties": [...], "secret_properties": [...],
          "secret_input_properties": [...], "aliases": [...],
          "required_inputs": [...], "is_component": false,
          "property_types": {"name": <info>, ...},
          "input_property_types": {"name": <info>, ...}}},
        "functions": {"gcp:index/getProject:getProject": {
          "inputs": {"name": <info>}, "required_inputs": [...],
          "outputs": {"name": <info>}}}}}}
    where <info> is {"type_": <type>, "secret": bool, "required": bool,
    "const_value": null or a constant}, and <type> is "String", "Number",
    "Integer", "Boolean", "Object", "Asset", "Archive", "Unknown" or
    {"Array": <type>}. Every key but const_value is required. A store may
    key a type by its canonical token (gcp:storage/bucket:Bucket) while
    templates write it short (gcp:storage:Bucket) or by one of its aliases.

What the check reads of a resource type:
  input_properties and properties: a property key is known when it is in
  either (an output may be set); otherwise it is unknown, and the nearest
  name of input_properties is suggested.
  input_property_types: a key's value is checked against its entry's
  type_, whether or not the key is known.
  property_types: the type of a reference such as "${bucket.name}" is the
  type_ of name in the type of the resource bucket.
  required_inputs: a name is reported missing only when it is also in
  input_properties and its input_property_types entry has no const_value.
Of a function, for fn::invoke: inputs (the arguments taken), required_inputs
and outputs (the return property; an empty outputs accepts any).
Nothing else is read: not output_properties, secret_properties,
secret_input_properties or is_component, nor the required and secret flags
of a property's <info>; aliases serve only to find the type.

Returns:
  list of dict, each with the keys category ("unknown_property",
  "type_mismatch", "missing_required", "unknown", or for load problems any
  category of validate_and_classify), message, detail (str; a suggested
  name appears in the detail as "did you mean '...'?"), suggestions,
  bad_ref, best_match and cycle_path. Findings come resource by resource
  in document order, then the invokes of variables and outputs. The order
  of one resource's missing required properties, of one invoke's missing
  arguments and of the names after "required: " is not defined, nor which
  of two equally near names is suggested.

Raises:
  TypeError: an argument of the wrong type (the exception note names it).
)doc";

// Entries come only from input_property_types, so a name listed in required_inputs or
// input_properties but absent there is not offered. Required entries come first, then names in
// byte order. So a required "b" precedes an optional "a", and among optional entries "Zone"
// precedes "name" because capital letters have lower byte values. The type words are lower-case
// forms of the store's type_ names, with String becoming "string". A bad path raises "Failed to
// load schema: " here, while a None path returns [] without reading anything.
inline constexpr const char kCompleteDoc[] =
    R"doc(complete_properties(resource_type, schema_dir=None)
--

List the input properties of a resource type from the schema store, for
property completion in an editor.

Arguments:
  resource_type (str): the type token as a template writes it, such as
    "gcp:storage:Bucket"; it is resolved as the type checker resolves it
    (the canonical form "gcp:storage/bucket:Bucket" and aliases count).
  schema_dir (str or None): path of the schema-store JSON file (a file, not
    a folder; its shape: help(type_check_project)). None returns [] without
    reading anything.

Returns:
  list of dict, one per entry of the type's input_property_types, required
  properties first, then by name in byte order, each with the keys
    name (str), type ("string", "number", "integer", "boolean", "array",
    "object", "asset", "archive" or "unknown"), required (bool),
    secret (bool).
  type, required and secret are the entry's own type_, required and secret:
  required_inputs and input_properties are not read, so a name listed only
  there is not offered. An unknown type gives [].

Raises:
  ValueError: "Failed to load schema: <reason>" when the file cannot be read
    (a missing path included) or is not a valid store. Unlike
    type_check_project and the exports, a bad path is an error here.
  TypeError: an argument of the wrong type (the exception note names it).
)doc";

// Each result key comes from one store field: required reads required_inputs, and secret reads
// secret_properties, not secret_input_properties. Every list except aliases is in byte order, and
// aliases keep their declared order, so sorting the aliases would break what this text promises.
// The per-property dicts use the type words of complete_properties, so this text must stay in step
// with kCompleteDoc. An unknown type returns None, and so does a None schema_dir without reading
// anything. An unreadable or invalid store raises "Failed to load schema: ".
inline constexpr const char kSchemaDoc[] =
    R"doc(get_resource_schema(resource_type, schema_dir=None)
--

Describe a resource type from the schema store.

Arguments:
  resource_type (str): the type token as a template writes it, such as
    "gcp:storage:Bucket"; it is resolved as the type checker resolves it
    (the canonical form "gcp:storage/bucket:Bucket" and aliases count).
  schema_dir (str or None): path of the schema-store JSON file (a file, not
    a folder; its shape: help(type_check_project)). None returns None
    without reading anything.

Returns:
  dict with the keys, each from a field of the type in the store
    required (list of str): required_inputs;
    secret (list of str): secret_properties;
    aliases (list of str): aliases, in declared order;
    is_component (bool): is_component;
    properties (dict): property_types, name -> {"type": ..., "required":
      bool, "secret": bool}, with the type words of complete_properties;
    input_properties (dict): input_property_types, in the same form;
    output_properties (list of str): output_properties.
  The lists other than aliases are in byte order, and so are the keys of
  the two dicts. The name lists properties, input_properties and
  secret_input_properties of the store are not shown. None when the type
  is unknown.

Raises:
  ValueError: "Failed to load schema: <reason>" when the file cannot be read
    (a missing path included) or is not a valid store.
  TypeError: an argument of the wrong type (the exception note names it).
)doc";

}  // namespace zelkor::python
