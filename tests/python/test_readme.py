"""The README's Python session, run as it is written, from the checkout root where its paths
point, so that what a newcomer reads is what the module answers."""

import doctest
import pathlib
import re

import pytest

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]


def readme_sessions():
    text = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.DOTALL | re.MULTILINE)


def test_readme_has_a_session():
    assert any(">>> " in session for session in readme_sessions())


@pytest.mark.parametrize("index", range(len(readme_sessions())))
def test_readme_session_gives_what_it_shows(index, monkeypatch):
    monkeypatch.chdir(CHECKOUT)
    session = readme_sessions()[index]
    parser = doctest.DocTestParser()
    test = parser.get_doctest(session, {}, f"README.md, session {index + 1}", "README.md", 0)
    # Long results are wrapped in the README as pprint wraps them.
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    messages = []
    runner.run(test, out=messages.append)
    assert runner.failures == 0, "".join(messages)
    assert runner.tries > 0
