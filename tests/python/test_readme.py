"""The README's Python session, run as it is written from the checkout root where its paths
point, and its template primer, loaded as a project: what a newcomer reads is what the module
answers."""

import doctest
import pathlib
import re

import pytest

import zelkor_yaml

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]


def readme_blocks(language):
    text = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    return re.findall(rf"^```{language}\n(.*?)^```$", text, flags=re.DOTALL | re.MULTILINE)


def test_readme_has_a_session_and_a_template():
    assert any(">>> " in block for block in readme_blocks("python"))
    assert readme_blocks("yaml")


@pytest.mark.parametrize("index", range(len(readme_blocks("python"))))
def test_readme_session_gives_what_it_shows(index, monkeypatch):
    monkeypatch.chdir(CHECKOUT)
    session = readme_blocks("python")[index]
    test = doctest.DocTestParser().get_doctest(session, {}, f"README.md, session {index + 1}",
                                               "README.md", 0)
    # Long results are wrapped in the README as pprint wraps them.
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    messages = []
    runner.run(test, out=messages.append)
    assert runner.failures == 0, "".join(messages)
    assert runner.tries > 0


@pytest.mark.parametrize("index", range(len(readme_blocks("yaml"))))
def test_readme_template_is_a_valid_project(index, tmp_path):
    (tmp_path / "Zelkor.yaml").write_text(readme_blocks("yaml")[index], encoding="utf-8")
    assert zelkor_yaml.load_project(str(tmp_path))["diagnostics"] == []
    assert zelkor_yaml.validate_and_classify(str(tmp_path)) == []
    plan = zelkor_yaml.create_execution_plan(str(tmp_path))
    assert plan["diagnostics"] == []
