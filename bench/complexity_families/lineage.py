"""SQL lineage results: column edges that multiply, a result of many small records, and what one
export call may spend on shared texts and instances.

The first families are one view exported through export_sql_lineage (see sql.py). Past the
export's bound on column edges (250,000) a family's cost must stop growing with its edges and grow
with its text alone. The last ones share one text among n places (a declared-lineage document, a
dbt macro, a component body): their cost must stay within the call's allowance, which grows with
the project's bytes, not with the places.
"""

import json
import os

from zelkor_yaml import _native

from . import Family
from .sql import names, names_over_star_union, view_export


# n columns read from a STRUCT of n fields: each derives from every field, n*n sources.
def struct_fields_read(n):
    structure = ", ".join(f"c{i} AS f{i}" for i in range(n))
    reads = ", ".join(f"s.f{i}" for i in range(n))
    return f"SELECT {reads} FROM (SELECT STRUCT({structure}) AS s FROM raw.t)"


# A select list of n plain columns: n column edges, 2n column nodes, each a dict of the result.
def select_list(n):
    return f"SELECT {', '.join(names('c', n))} FROM raw.t"


# ---- what one export call may spend: shared texts and instances ----

def project_export(make_project):
    """A family whose project is one Zelkor.yaml of make_project(n), exported once."""
    def prepare(n, scratch):
        with open(os.path.join(scratch, "Zelkor.yaml"), "w") as handle:
            handle.write(make_project(n))
        return lambda: _native.export_sql_lineage(scratch, "dev")

    return prepare


def declared_document(tag, tables=316):
    produces = [["p", "d", f"out{tag}_{i}"] for i in range(tables)]
    consumes = [["p", "d", f"in{tag}_{i}"] for i in range(tables)]
    return json.dumps({"produces": produces, "consumes": consumes}, separators=(",", ":"))


# One document of 316 produced and 316 consumed tables named by n outputs: read and added once.
def shared_declared_document(n):
    outputs = "".join(f"  o{i}Lineage: ${{doc}}\n" for i in range(n))
    return f"name: app\nvariables:\n  doc: '{declared_document(0)}'\noutputs:\n{outputs}"


# n documents of their own, each 100,000 pairs: the pairs draw from the call's allowance, which
# grows with the documents' bytes.
def distinct_declared_documents(n):
    outputs = "".join(f"  o{i}Lineage: '{declared_document(i)}'\n" for i in range(n))
    return f"name: app\noutputs:\n{outputs}"


# One macro of 10,000 unresolvable expressions called ten times by each of n models.
def dbt_macro_called_by_models(n):
    line = "select " + ", ".join(["{{ m() }}"] * 10)
    models = "".join(f"  model{i}:\n    type: vexa:dbt:Model\n    properties:\n"
                     f"      macros: {{m: '${{m}}'}}\n      sql: '{line}'\n" for i in range(n))
    return ("name: app\nresources:\n  proj:\n    type: vexa:dbt:Project\n"
            "    properties: {gcpProject: p, dataset: marts}\n"
            f"  m:\n    type: vexa:dbt:Macro\n    properties:\n      sql: '{'{{x}}' * 10000}'\n"
            + models)


# A component doubling a 60 KB text to 15 MB and naming 60 tables by it, instantiated n times.
def component_long_names(n):
    variables = "      t0: " + "x" * 60000 + "\n" + "".join(
        f"      t{i}: ${{t{i - 1}}}${{t{i - 1}}}\n" for i in range(1, 9))
    tables = "".join(f"      tab{j}:\n        type: gcp:bigquery:Table\n"
                     f"        properties: {{datasetId: '${{t8}}', tableId: tab{j}}}\n"
                     for j in range(60))
    instances = "".join(f"  i{k}:\n    type: big\n" for k in range(n))
    return ("name: app\nconfig:\n  gcp:project: p\ncomponents:\n  big:\n    variables:\n"
            + variables + "    resources:\n" + tables + "resources:\n" + instances)


FAMILIES = [
    Family("lineage columns read from a STRUCT of n fields", 600, view_export(struct_fields_read)),
    Family("lineage names over a UNION of n star operands", 600,
           view_export(names_over_star_union)),
    Family("lineage select list of n columns", 16000, view_export(select_list)),
    Family("lineage one declared document named by n outputs", 1280,
           project_export(shared_declared_document)),
    Family("lineage n declared documents of 100,000 pairs each", 10,
           project_export(distinct_declared_documents)),
    Family("lineage a dbt macro of 10,000 expressions called by n models", 80,
           project_export(dbt_macro_called_by_models)),
    Family("lineage a component naming 60 tables by a 15 MB text, n instances", 8,
           project_export(component_long_names)),
]
