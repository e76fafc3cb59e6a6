"""evaluate_builtin and evaluate_str_invoke through the module."""

import datetime
import math
import re
import time

import pytest

from zelkor_yaml import evaluate_builtin, evaluate_str_invoke


def builtin_error(message):
    return "builtin error: error: " + message + "\n"


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("join", [",", ["a", "b"]], "a,b"),
        ("join", [None, ["a", "b"]], "ab"),
        ("split", [",", "a,b,"], ["a", "b", ""]),
        ("split", ["", "abc"], ["", "a", "b", "c", ""]),
        ("select", [1, ["a", {"k": [1]}]], {"k": [1]}),
        ("select", [-0.0, ["a"]], "a"),
        ("toJSON", {"b": 1, "a": [1e16, 1e15, 1.25e-7, -0.0]},
         '{"a":[1e+16,1000000000000000.0,1.25e-7,-0.0],"b":1.0}'),
        ("toJSON", {"s": 'q"\\/\n\x01\u00e9'}, '{"s":"q\\"\\\\/\\n\\u0001\u00e9"}'),
        ("toJSON", [float("nan"), float("inf")], "[null,null]"),
        ("toBase64", "\u00e9", "w6k="),
        ("fromBase64", "YQ==", "a"),
        ("abs", -3, 3),
        ("abs", -2.5, 2.5),
        ("floor", -0.5, -1),
        ("ceil", 2.1, 3),
        ("max", [1, 3, float("nan")], 3),
        ("max", [float("nan")], -math.inf),
        ("min", [float("nan")], math.inf),
        ("stringLen", "h\u00e9llo\U0001f600", 6),
        ("substring", ["h\u00e9llo", 1, 3], "\u00e9ll"),
        ("substring", ["h\u00e9llo", 10, 2], ""),
        ("randomString", 0, ""),
    ],
)
def test_results(name, args, expected):
    result = evaluate_builtin(name, args)
    assert result == expected
    assert type(result) is type(expected)


def test_nan_and_negative_zero_results():
    assert math.isnan(evaluate_builtin("abs", float("nan")))
    ceiling = evaluate_builtin("ceil", -0.5)
    # Negative zero is whole, so it comes back as the int 0.
    assert ceiling == 0 and type(ceiling) is int


@pytest.mark.parametrize(
    "name, args, message",
    [
        ("abs", "x", builtin_error("argument to fn::abs must be a number, got string")),
        ("max", (1, 2), builtin_error("argument to fn::max must be a list, got string")),
        ("max", [], builtin_error("fn::max requires a non-empty list")),
        ("min", [1, "2"], builtin_error("fn::min list element at index 1 must be a number, got string")),
        ("join", ["a", "b", "c"], "join expects a list of [delimiter, list]"),
        ("join", "a,b", "join expects a list of [delimiter, list]"),
        ("split", [","], "split expects a list of [delimiter, source]"),
        ("select", None, "select expects a list of [index, list]"),
        ("substring", ["a", 0], "substring expects a list of [source, start, length]"),
        ("join", [1, []], builtin_error("delimiter must be a string, not number")),
        ("join", [",", ["a", 2]], builtin_error(
            "the second argument to fn::join must be a list of strings, found number at index 1")),
        ("split", [",", None], builtin_error("Must be a string, not null")),
        ("select", [1.5, []], builtin_error("fn::select index must be a non-negative integer, got 1.5")),
        ("select", [float("nan"), []], builtin_error(
            "fn::select index must be a non-negative integer, got NaN")),
        ("select", [2.0**64, ["a"]], builtin_error(
            "list index 18446744073709551615 out-of-bounds for list of length 1")),
        ("fromBase64", "YQ", builtin_error("fn::fromBase64 unable to decode YQ, error: Invalid padding")),
        ("fromBase64", "Y", builtin_error(
            "fn::fromBase64 unable to decode Y, error: Invalid input length: 1")),
        ("fromBase64", "YQ\x00=", builtin_error(
            "fn::fromBase64 unable to decode YQ\x00=, error: Invalid symbol 0, offset 2.")),
        ("fromBase64", "YR==", builtin_error(
            "fn::fromBase64 unable to decode YR==, error: Invalid last symbol 82, offset 1.")),
        ("fromBase64", "/w==", builtin_error("fn::fromBase64 output is not a valid UTF-8 string")),
        ("substring", ["a", -1, 0], builtin_error(
            "fn::substring start index must be a non-negative integer, got -1")),
        ("dateFormat", 5, builtin_error("argument to fn::dateFormat must be a string, got number")),
        ("randomString", 1048577, builtin_error(
            "fn::randomString length 1048577 exceeds maximum 1048576")),
        ("randomString", 2.0**64, builtin_error(
            "fn::randomString length 18446744073709551615 exceeds maximum 1048576")),
        ("randomString", 1e21, builtin_error(
            "fn::randomString length must be a non-negative integer, got 1000000000000000000000")),
        # Whole numbers beyond 2^53 print their shortest digits, not their binary expansion.
        ("select", [1e23, []], builtin_error(
            "fn::select index must be a non-negative integer, got 100000000000000000000000")),
        ("select", [-(2**60), []], builtin_error(
            "fn::select index must be a non-negative integer, got -1152921504606847000")),
        ("select", [2.0**64 + 4096, []], builtin_error(
            "fn::select index must be a non-negative integer, got 18446744073709556000")),
        ("substring", ["a", 1e300, 0], builtin_error(
            "fn::substring start index must be a non-negative integer, got 1" + "0" * 300)),
        ("substring", ["a", 0, 5e-324], builtin_error(
            "fn::substring length must be a non-negative integer, got 0." + "0" * 323 + "5")),
        ("Join", [",", []], "unknown builtin function: Join"),
        ("readFile", "x", "unknown builtin function: readFile"),
        ("invoke", {}, "unknown builtin function: invoke"),
    ],
)
def test_errors(name, args, message):
    with pytest.raises(ValueError) as raised:
        evaluate_builtin(name, args)
    assert str(raised.value) == message


def test_secret_and_uuid():
    assert evaluate_builtin("secret", 5) == {"__secret": True, "value": 5}
    shape = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
    first = evaluate_builtin("uuid", "ignored")
    second = evaluate_builtin("uuid", None)
    assert shape.fullmatch(first) and shape.fullmatch(second)
    assert first != second


def test_random_string_of_the_largest_length():
    text = evaluate_builtin("randomString", 1048576)
    assert len(text) == 1048576
    assert re.fullmatch(r"[A-Za-z0-9]*", text)


def test_clock_builtins_read_the_clock():
    before = int(time.time())
    unix = evaluate_builtin("timeUnix", None)
    utc = evaluate_builtin("timeUtc", None)
    formatted = evaluate_builtin("dateFormat", "%Y-%m-%d %H:%M:%S %% %q %")
    after = int(time.time())
    assert type(unix) is int and before <= unix <= after
    moment = datetime.datetime.strptime(utc, "%Y-%m-%dT%H:%M:%SZ")
    assert before <= moment.replace(tzinfo=datetime.timezone.utc).timestamp() <= after
    stamp, rest = formatted[:19], formatted[19:]
    assert rest == " % %q %"
    moment = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
    assert before <= moment.replace(tzinfo=datetime.timezone.utc).timestamp() <= after


@pytest.mark.parametrize("args", [["a"], None, "string", ("string", "a")])
def test_str_invoke_wants_a_dict(args):
    with pytest.raises(ValueError, match=r"^evaluate_str_invoke expects a dict of arguments$"):
        evaluate_str_invoke("str:replace", args)


LONG_CLASS = "[" + "".join(chr(0x20000 + 2 * i) for i in range(1000)) + "\U00030000]"


@pytest.mark.parametrize(
    "token, args, expected",
    [
        ("str:replace", {"string": "a-b", "old": "-", "new": "+"}, {"result": "a+b"}),
        ("str:index:replace", {"string": "a-b", "old": "-", "new": "+"}, {"result": "a+b"}),
        ("str:index/replace:replace", {"string": "a-b", "old": "-", "new": "+"}, {"result": "a+b"}),
        ("str:replace", {"string": "ab", "old": "", "new": "-"}, {"result": "-a-b-"}),
        ("str:trimPrefix", {"string": "aaab", "prefix": "a"}, {"result": "aab"}),
        ("str:trimSuffix", {"string": "file.txt.txt", "suffix": ".txt"}, {"result": "file.txt"}),
        ("str:regexp:replace", {"string": "a-b", "old": r"(?P<x>\w)", "new": "[$x]"},
         {"result": "[a]-[b]"}),
        ("str:regexp:replace", {"string": "a-b", "old": r"(?<x>\w)", "new": "[${x}]"},
         {"result": "[a]-[b]"}),
        ("str:regexp:replace", {"string": "a-b", "old": r"(?P<x>\w)", "new": "$x1"},
         {"result": "-"}),
        ("str:regexp:replace", {"string": "baaac", "old": "a*", "new": "-"}, {"result": "-b-c-"}),
        # The name after "${" is taken whole, NUL included, so it names no group.
        ("str:regexp:replace", {"string": "ab", "old": "(?P<x>a)", "new": "${x\x00y}"},
         {"result": "b"}),
        ("str:regexp:replace", {"string": "\u00e9t\u00e9 x", "old": r"\w+", "new": "<$0>"},
         {"result": "<\u00e9t\u00e9> <x>"}),
        ("str:regexp/split:split", {"string": "a,b,c", "on": ","}, {"result": ["a", "b", "c"]}),
        ("str:regexp:split", {"string": "a,b,c", "on": ",", "count": 2}, {"result": ["a", "b,c"]}),
        ("str:regexp:split", {"string": "a,b,c", "on": ",", "count": None},
         {"result": ["a", "b", "c"]}),
        ("str:regexp:split", {"string": "abc", "on": ""}, {"result": ["a", "b", "c"]}),
        ("str:regexp:split", {"string": "abc", "on": "x*"}, {"result": ["a", "b", "c"]}),
        ("str:regexp:split", {"string": "", "on": ""}, {"result": []}),
        ("str:regexp:match", {"string": "\u0416", "pattern": r"^\w$"}, {"matches": True}),
        ("str:regexp:match", {"string": "a\n", "pattern": "a$"}, {"matches": False}),
        # Under (?i) a class is folded, then negated: "k" folds with U+212A KELVIN SIGN.
        ("str:regexp:match", {"string": "k", "pattern": r"(?i)[\x{80}-\x{10FFFF}]"},
         {"matches": True}),
        ("str:regexp:replace", {"string": "aK\u212a1", "old": r"(?i)[^\x{80}-\x{10FFFF}]",
                                "new": "_"}, {"result": "_K\u212a_"}),
        ("str:regexp:replace", {"string": "aA1", "old": "(?i)[[:^lower:]]", "new": "_"},
         {"result": "aA_"}),
        # A class listing a thousand characters, where the work is small: a few hundred
        # characters of text, scanned from every start.
        ("str:regexp:replace", {"string": "\U00030000" * 300 + "#!", "old": LONG_CLASS + "*#",
                                "new": "_"}, {"result": "_!"}),
        ("str:regexp:match", {"string": "\U00030000" * 300, "pattern": LONG_CLASS + "*[#%]"},
         {"matches": False}),
    ],
)
def test_str_answers(token, args, expected):
    assert evaluate_str_invoke(token, args) == expected


@pytest.mark.parametrize(
    "token, args",
    [
        ("str:regexp:Split", {"string": "a", "on": ","}),
        ("str:unknown", {"string": "a"}),
        ("str:regexp:split", {"string": "a", "on": ",", "count": 0}),
        ("str:regexp:split", {"string": "a", "on": ",", "count": -1}),
        ("str:regexp:split", {"string": "a", "on": ",", "count": 1.5}),
        ("str:regexp:split", {"string": "a", "on": ",", "count": "2"}),
        ("str:regexp:split", {"string": "a", "on": ",", "count": True}),
        ("str:regexp:match", {"string": "(", "pattern": "("}),
        ("str:regexp:match", {"string": "aa", "pattern": r"(a)\1"}),
        ("str:regexp:replace", {"string": "aa", "old": r"(?P<x>a)(?P=x)", "new": ""}),
        ("str:replace", {1: "a-b", "old": "-", "new": "+"}),
        ("str:replace", {"string": 5, "old": "-", "new": "+"}),
        # A value that fails to convert is dropped, exception and all.
        ("str:replace", {"string": 2**70, "old": "-", "new": "+"}),
        ("str:replace", {"string": "\ud800", "old": "-", "new": "+"}),
    ],
)
def test_str_not_answered(token, args):
    assert evaluate_str_invoke(token, args) is None


# Patterns are read in RE2's syntax: its escapes and constructs with its meaning, and every
# other escape or construct refused (None), even where the engine underneath would read it.
@pytest.mark.parametrize(
    "pattern, subject, matches",
    [
        (r"a\z", "a", True),
        (r"\Aa\b", "a", True),
        (r"\x{41}\x42\103", "ABC", True),
        (r"\v", "\n", False),
        (r"\v", "\x0b", True),
        (r"\pL\p{Greek}\P{N}", "a\u03b1-", True),
        (r"[[:alpha:]]", "\u00e9", False),
        (r"a{01}", "a{01}", True),
        (r"\Q*+\E", "*+", True),
        (r"(?i)A(?-i)b", "aB", False),
        (r"(?s).", "\n", True),
        (r"(?U)(?P<x>a+)$", "aa", True),
        (r"a\Z", "a", None),
        (r"\h", " ", None),
        (r"\R", "\n", None),
        (r"\K", "", None),
        (r"\G", "", None),
        (r"\X", "a", None),
        (r"\N", "a", None),
        (r"\e", "\x1b", None),
        (r"\cA", "\x01", None),
        (r"\o{101}", "A", None),
        (r"(a)\1", "aa", None),
        (r"(?#note)a", "a", None),
        (r"(?|(a)|(b))", "a", None),
        (r"(?J)a", "a", None),
        (r"a{1001}", "a", None),
        (r"a**", "a", None),
        (r"[\b]", "\b", None),
        (r"\p{Grek}", "\u03b1", None),
        (r"(?i)\p{Lu}", "a", None),
    ],
)
def test_regexp_pattern_syntax(pattern, subject, matches):
    result = evaluate_str_invoke("str:regexp:match", {"string": subject, "pattern": pattern})
    assert result == (None if matches is None else {"matches": matches})


@pytest.mark.parametrize(
    "token, args",
    [
        # Exponential backtracking within one search.
        ("str:regexp:match", {"string": "a" * 30000 + "!", "pattern": r"^(a+)+$"}),
        # Every start position scans to the end: quadratic over the walk (minutes unbounded).
        ("str:regexp:match", {"string": "a" * 200000, "pattern": "(?:a|b)*[cd]"}),
        ("str:regexp:replace", {"string": "a" * 200000, "old": "a(?:a*b)?", "new": "x"}),
    ],
)
def test_str_pathological_pattern_is_not_answered(token, args):
    assert evaluate_str_invoke(token, args) is None


def test_str_count_that_fails_to_convert_is_dropped():
    # The count is left out with its OverflowError, so the split has no limit.
    args = {"string": "a,b,c", "on": ",", "count": 2**70}
    assert evaluate_str_invoke("str:regexp:split", args) == {"result": ["a", "b", "c"]}
