"""Core families: project loads, the type checker, graph exports and the YAML reader.

Each builds an input whose cost used to grow with the square of its size: a rendering context
rebuilt for every file, a component body's variables rebuilt for every instance, a store type's
long list of required names walked for every resource, a dbt source's table list scanned for
every call, and integer keys chosen to share one hash bucket. One more grew in proportion but
with a large constant: patterns whose wide classes the regex engine folded code point by code
point under (?i).
"""

import json
import os

from zelkor_yaml import _native

from . import Family


def write(directory, name, text):
    with open(os.path.join(directory, name), "w") as handle:
        handle.write(text)


# ---- create_execution_plan: n files rendered with a context of n keys ----

def plan_files_and_context(n, scratch):
    write(scratch, "Zelkor.yaml", "name: app\n")
    for i in range(n):
        write(scratch, f"Zelkor.f{i}.yaml",
              f"variables:\n  v{i}: \"{{{{ k{i} }}}}\"\n")
    context = {f"k{i}": str(i) for i in range(n)}
    return lambda: _native.create_execution_plan(scratch, context)


# ---- export_dependency_graph: one component of n variables, n instances ----

def component_body(n):
    lines = ["name: app", "components:", "  web:", "    variables:"]
    lines += [f"      v{i}: ${{v{i - 1}}}" if i else "      v0: base" for i in range(n)]
    lines += ["    resources:", "      bucket:", "        type: aws:s3:Bucket",
              f"        properties: {{tag: \"${{v{n - 1}}}\"}}", "resources:"]
    lines += [f"  site{i}: {{type: web}}" for i in range(n)]
    return "\n".join(lines) + "\n"


def component_instances(n, scratch):
    write(scratch, "Zelkor.yaml", component_body(n))
    return lambda: _native.export_dependency_graph(scratch, "dev", "acme")


# ---- type_check_project: a type with n required names that are not inputs; n resources ----

def required_inputs_store(n):
    # n required names that are not inputs (never reported), and one input b that every
    # resource misses.
    required = [f"r{i}" for i in range(n)] + ["b"]
    return {"packages": {"p": {"name": "p", "version": "1", "resources": {"p:index:T": {
        "properties": [], "input_properties": ["a", "b"], "output_properties": [],
        "secret_properties": [], "secret_input_properties": [], "aliases": [],
        "property_types": {}, "is_component": False, "required_inputs": required,
        "input_property_types": {},
    }}, "functions": {}}}}


def type_check_required(n, scratch):
    project = os.path.join(scratch, "p")
    os.mkdir(project)
    resources = "".join(f"  r{i}: {{type: p:index:T, properties: {{a: 1}}}}\n" for i in range(n))
    write(project, "Zelkor.yaml", "name: app\nresources:\n" + resources)
    write(scratch, "store.json", json.dumps(required_inputs_store(n)))
    store = os.path.join(scratch, "store.json")
    return lambda: _native.type_check_project(project, store)


# ---- export_sql_lineage: 3n declared tables, n source() calls naming the last ----

def dbt_sources(n, scratch):
    # Names of one length, so that a scan compares every one of them byte by byte.
    tables = ", ".join(f"t{i:07d}" for i in range(3 * n))
    calls = " union all ".join(f"select * from {{{{ source('raw', 't{3 * n - 1:07d}') }}}}"
                               for _ in range(n))
    undeclared = "union all select * from {{ source('raw', 'x') }}"
    write(scratch, "model.sql", calls + "\n" + undeclared + "\n")
    write(scratch, "Zelkor.yaml", f"""name: app
resources:
  proj:
    type: vexa:dbt:Project
    properties:
      gcpProject: p
      dataset: marts
      sources: {{raw: {{dataset: landing, tables: [{tables}]}}}}
  m:
    type: vexa:dbt:Model
    properties:
      context: ${{proj}}
      sql: {{fn::readFile: model.sql}}
""")
    return lambda: _native.export_sql_lineage(scratch, "dev", "acme")


# ---- export_sql_lineage: n variables, each a table name replaced through a wide (?i) pattern ----

WIDE_CASELESS_CLASSES = [r"\p{Any}", r"[\x{0}-\x{10FFFF}]", "[[:^digit:]]", r"[\x{80}-\x{10FFFF}]"]


def caseless_wide_class_patterns(n, scratch):
    # The engine folds a class under (?i) by visiting every code point it spans: 4 ms for each
    # of these classes, a thousand of them in each pattern.
    lines = ["name: app", "config:", "  gcp:project: analytics", "variables:"]
    for i in range(n):
        pattern = "(?i)" + WIDE_CASELESS_CLASSES[i % 4] * 1000
        lines += [f"  v{i}:", "    fn::invoke:", "      function: str:regexp:replace",
                  "      arguments:", f"        string: {'k' * 1000}",
                  f"        old: {json.dumps(pattern)}", f"        new: t{i}", "      return: result"]
    lines.append("resources:")
    for i in range(n):
        lines += [f"  r{i}:", "    type: gcp:bigquery:Table", "    properties:",
                  "      datasetId: d", f"      tableId: ${{v{i}}}"]
    write(scratch, "Zelkor.yaml", "\n".join(lines) + "\n")
    return lambda: _native.export_sql_lineage(scratch, "dev", "acme")


# ---- parse_template: integer keys that all share one bucket of the duplicate-key index ----

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
UINT_KIND = 3
# The bucket counts the standard library's hash table takes as it grows, each with the entry
# count at which it is reached.
BUCKET_COUNTS = [(13, 0), (29, 13), (59, 29), (127, 59), (257, 127), (541, 257), (1109, 541),
                 (2357, 1109), (5087, 2357), (10273, 5087), (20753, 10273), (42043, 20753),
                 (85229, 42043), (172933, 85229), (351061, 172933), (712697, 351061)]


def colliding_integer_keys(n):
    # The index used to key a value by an invertible mix of the integer itself, so keys can be
    # chosen whose index hashes are multiples of the table's last bucket counts (as many as fit in
    # 64 bits): from the earliest of those growths on, every key lands in the same bucket and each insertion walks them all.
    seed = UINT_KIND * GOLDEN & MASK
    offset = (GOLDEN + (seed << 6) + (seed >> 2)) & MASK
    step = 1
    for count, _ in reversed([entry for entry in BUCKET_COUNTS if entry[1] < n]):
        if step * count * n > MASK:
            break
        step *= count
    return [(((i * step) ^ seed) - offset) & MASK for i in range(1, n + 1)]


def yaml_integer_keys(n, scratch):
    text = "name: app\nvariables:\n  v:\n" + "".join(
        f"    {key}: x\n" for key in colliding_integer_keys(n))
    return lambda: _native.parse_template(text)


# ---- the allowance of one call: n small files, each within its own limits ----
# A bound per document or per rendering let these grow with the number of files while the
# input barely grew (20 files: 3.8 s and 1.5 GB; 8 printing files: 36.7 s). The call's allowance
# pays for the first files, and the rest are refused each with an error naming it, so n and 4n
# files take about the same time and memory.

def replaying_file(i):
    # 1.45 KB of nested aliases that replay about 60 MB.
    return (f"variables:\n  a{i}: &a {'x' * 1000}\n  b{i}: &b [{','.join(['*a'] * 64)}]\n"
            f"  c{i}: &c [{','.join(['*b'] * 64)}]\n  d{i}: [{','.join(['*c'] * 15)}]\n")


def files_replaying_aliases(n, scratch):
    write(scratch, "Zelkor.yaml", "name: app\n" + replaying_file(0))
    for i in range(1, n):
        write(scratch, f"Zelkor.f{i}.yaml", replaying_file(i))
    return lambda: _native.load_project(scratch)


def files_printing_a_read_file(n, scratch):
    # Each file prints one 65 KB read file 700 times: 45 MB of YAML from a hundred bytes.
    line = "SELECT a, b, c FROM t WHERE x = 1 -- " + "y" * 26 + "\n"
    write(scratch, "big.sql", line * 1000)
    body = ("{{% set t = readFile('big.sql') %}}\nvariables:\n  v{i}: |\n"
            "{{% for k in range(700) %}}\n    {{{{ t }}}}\n{{% endfor %}}\n")
    write(scratch, "Zelkor.yaml", "name: app\n" + body.format(i=0))
    for i in range(1, n):
        write(scratch, f"Zelkor.f{i}.yaml", body.format(i=i))
    return lambda: _native.create_execution_plan(scratch, {"stack": "dev"})


FAMILIES = [
    Family("core.files_replaying_aliases", 20, files_replaying_aliases),
    Family("core.files_printing_a_read_file", 2, files_printing_a_read_file, "ValueError"),
    Family("core.plan_files_x_context_keys", 2000, plan_files_and_context),
    Family("core.component_variables_x_instances", 1000, component_instances),
    Family("core.type_check_required_not_inputs", 16000, type_check_required),
    Family("core.dbt_source_declared_tables", 10000, dbt_sources),
    Family("core.yaml_colliding_integer_keys", 40000, yaml_integer_keys),
    Family("core.caseless_wide_class_patterns", 40, caseless_wide_class_patterns),
]
