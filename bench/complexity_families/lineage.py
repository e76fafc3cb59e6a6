"""SQL lineage results: column edges that multiply, and a result of many small records.

Each family is one view exported through export_sql_lineage (see sql.py). Past the export's
bound on column edges (250,000) a family's cost must stop growing with its edges and grow with
its text alone.
"""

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


FAMILIES = [
    Family("lineage columns read from a STRUCT of n fields", 600, view_export(struct_fields_read)),
    Family("lineage names over a UNION of n star operands", 600,
           view_export(names_over_star_union)),
    Family("lineage select list of n columns", 16000, view_export(select_list)),
]
