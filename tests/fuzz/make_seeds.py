"""Writes the seed corpus of every fuzz target from the test fixtures.

    python3 tests/fuzz/make_seeds.py OUT_DIR

Seeds are the texts the tests already feed the code: string constants of the Python tests,
string literals of the native tests, the example project, and the cases of the SQL statement
corpus. Each lands in OUT_DIR/<target>/ under the hash of its bytes, so reruns rewrite the same
files. The committed seeds in tests/fuzz/seeds/ are passed to the fuzzers beside these.
"""

import ast
import hashlib
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TESTS_PY = ROOT / "tests" / "python"
TESTS_NATIVE = ROOT / "tests" / "native"

# Long enough to carry structure; libFuzzer's own mutations cover the tiny inputs.
MIN_SEED_BYTES = 4
# The fuzzers run with -max_len (fuzz.sh) just above this, so that an input can pass every bound
# of 64 KiB; larger fixtures only slow the first pass.
MAX_SEED_BYTES = 128 * 1024

SQL_WORDS = re.compile(
    rb"\b(select|insert|update|delete|merge|create|alter|drop|declare|begin|call|with|truncate)\b",
    re.IGNORECASE,
)
# A C++ string literal: raw R"delim(...)delim" or ordinary "...", with an optional prefix.
CPP_LITERAL = re.compile(rb'(?:u8|u|U|L)?R"([^(\s]{0,16})\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.DOTALL)
CPP_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"0": b"\0", b"\\": b"\\", b'"': b'"',
               b"'": b"'", b"?": b"?", b"a": b"\a", b"b": b"\b", b"f": b"\f", b"v": b"\v"}


def unescape_cpp(body):
    out = bytearray()
    i = 0
    while i < len(body):
        if body[i:i + 1] != b"\\" or i + 1 == len(body):
            out += body[i:i + 1]
            i += 1
            continue
        mark = body[i + 1:i + 2]
        if mark == b"x":
            digits = re.match(rb"[0-9a-fA-F]{1,2}", body[i + 2:])
            if digits:
                out.append(int(digits.group(), 16))
                i += 2 + len(digits.group())
                continue
        out += CPP_ESCAPES.get(mark, mark)
        i += 2
    return bytes(out)


def python_strings(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant):
            if isinstance(node.value, str):
                yield node.value.encode("utf-8", "surrogatepass")
            elif isinstance(node.value, bytes):
                yield node.value


def cpp_strings(path):
    for match in CPP_LITERAL.finditer(path.read_bytes()):
        if match.group(2) is not None:
            yield match.group(2)
        else:
            yield unescape_cpp(match.group(3))


def fixture_strings():
    """(file name, text) for every string of every test file."""
    for path in sorted(TESTS_PY.glob("*.py")):
        for text in python_strings(path):
            yield path.name, text
    for path in sorted(TESTS_NATIVE.rglob("*")):
        if path.suffix in (".cpp", ".h"):
            for text in cpp_strings(path):
                yield path.name, text


def sql_corpus_cases():
    """The SQL of each case of statements.corpus (header lines dropped)."""
    text = (TESTS_NATIVE / "sql" / "statements.corpus").read_bytes()
    for case in text.split(b"\n### ")[1:]:
        lines = case.split(b"\n")[1:]
        while lines and re.match(rb"^[a-z]+:", lines[0]):
            lines.pop(0)
        yield b"\n".join(lines).strip() + b"\n"


def looks_like_json(text):
    return text.lstrip()[:1] in (b"{", b"[")


def is_sql(name, text):
    return ("sql" in name or "lineage" in name) and SQL_WORDS.search(text)


def is_jinja(text):
    return any(mark in text for mark in (b"{{", b"{%", b"{#"))


# For each target: which fixture strings seed it, given their file and bytes.
ROUTES = {
    "yaml_template_fuzz": lambda name, text: b":" in text and (b"\n" in text or b"{" in text),
    "expression_fuzz": lambda name, text: b"${" in text or b"fn::" in text or b"::" in text,
    "jinja_fuzz": lambda name, text: is_jinja(text),
    "jinja_text_fuzz": lambda name, text: is_jinja(text) or b"providerTemplatedPackages" in text,
    "sql_fuzz": is_sql,
    "sql_lineage_fuzz": is_sql,
    "lineage_text_fuzz": is_sql,
    "dbt_fuzz": lambda name, text: "dbt" in name or (b"{{" in text and SQL_WORDS.search(text)),
    "checkpoint_fuzz": lambda name, text: ("checkpoint" in name or "json" in name)
    and looks_like_json(text),
    "schema_store_fuzz": lambda name, text: "schema" in name and looks_like_json(text),
    "declared_lineage_fuzz": lambda name, text: "lineage" in name and looks_like_json(text),
    "regex_fuzz": lambda name, text: "regex" in name or b"regex" in text,
}

REGEX_SUBJECT = "\nabc 123 d\u00e9f-ghi\nXYZ_4 \u00fcber\n\n".encode()


def boundary_seeds():
    """(target, text) for inputs at the size bounds of the readers, which the fuzzers' own
    mutations would take long to grow to: each bound just met and just passed."""
    for count in (1000, 1001):
        yield "sql_fuzz", b"SELECT a FROM t" + b" |> WHERE a > 1" * count + b"\n"
        yield "sql_lineage_fuzz", b"FROM p.d.t" + b" |> SELECT a" * count + b"\n"
    for size in (64 * 1024, 64 * 1024 + 1):
        yield "regex_fuzz", b"(a|b)" + b"x" * (size - 5) + REGEX_SUBJECT


def write_seed(folder, text):
    if MIN_SEED_BYTES <= len(text) <= MAX_SEED_BYTES:
        path = folder / hashlib.sha1(text).hexdigest()[:16]
        if not path.exists():
            path.write_bytes(text)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: make_seeds.py OUT_DIR")
    out = Path(argv[1])
    folders = {target: out / target for target in ROUTES}
    for folder in folders.values():
        folder.mkdir(parents=True, exist_ok=True)

    def add(target, text):
        write_seed(folders[target], text)

    for name, text in fixture_strings():
        for target, wanted in ROUTES.items():
            if wanted(name, text):
                # A regex seed is a pattern line and a subject.
                add(target, text.split(b"\n")[0] + REGEX_SUBJECT if target == "regex_fuzz" else text)
    for path in sorted((ROOT / "examples").rglob("*.yaml")):
        for target in ("yaml_template_fuzz", "expression_fuzz", "jinja_fuzz",
                       "jinja_text_fuzz"):
            add(target, path.read_bytes())
    for sql in sql_corpus_cases():
        for target in ("sql_fuzz", "sql_lineage_fuzz", "lineage_text_fuzz"):
            add(target, sql)
    for target, text in boundary_seeds():
        add(target, text)
    for target, folder in folders.items():
        print(f"{target}: {sum(1 for _ in folder.iterdir())} seeds")


if __name__ == "__main__":
    main(sys.argv)
