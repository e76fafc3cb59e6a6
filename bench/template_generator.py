"""Generates large, realistic templates for the parse benchmarks.

Every resource has nested properties (mappings, sequences, labels), interpolations that refer to
other resources and config, and a few builtin calls, so that the YAML layer, the template walk,
the interpolation parser and the builtin forms all take part.
"""


def resource_text(index):
    previous = f"res{index - 1}" if index else "res0"
    return (
        f"  res{index}:\n"
        "    type: gcp:bigquery:Table\n"
        "    properties:\n"
        f"      tableId: table_{index}\n"
        f"      datasetId: ${{dataset.datasetId}}\n"
        "      project: ${config.project}\n"
        f"      description: \"Table {index} of the generated benchmark, fed by ${{{previous}.id}}\"\n"
        "      labels:\n"
        "        team: data-platform\n"
        f"        index: \"{index}\"\n"
        "        env: ${config.environment}\n"
        "      schema:\n"
        "        fn::toJSON:\n"
        "          - name: id\n"
        "            type: INTEGER\n"
        "            mode: REQUIRED\n"
        "          - name: payload\n"
        "            type: STRING\n"
        "            mode: NULLABLE\n"
        "          - name: created_at\n"
        "            type: TIMESTAMP\n"
        "            mode: NULLABLE\n"
        "      timePartitioning:\n"
        "        type: DAY\n"
        "        field: created_at\n"
        "        expirationMs: 7776000000\n"
        "      clustering: [id, created_at]\n"
        "      friendlyName:\n"
        f"        fn::join: [\"-\", [\"table\", \"{index}\", \"${{config.environment}}\"]]\n"
        "    options:\n"
        f"      dependsOn: [\"${{{previous}}}\"]\n"
        "      protect: false\n"
        "      ignoreChanges: [labels, description]\n"
    )


def generate_template(resource_count=1000):
    """A template of about 1 KB per resource (about 1 MB for the default thousand)."""
    parts = [
        "name: bench\n",
        "description: generated benchmark template\n",
        "config:\n  project: {type: string, default: my-project}\n  environment: dev\n",
        "variables:\n  prefix: ${config.project}-${config.environment}\n",
        "resources:\n",
        "  dataset:\n    type: gcp:bigquery:Dataset\n    properties:\n      datasetId: bench\n",
    ]
    parts.extend(resource_text(index) for index in range(resource_count))
    parts.append("outputs:\n")
    parts.extend(f"  out{index}: ${{res{index}.id}}\n" for index in range(0, resource_count, 10))
    return "".join(parts)
