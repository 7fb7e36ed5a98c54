"""The bundled example, driven as a user would from their own folder: its
help, its one-line errors and exit codes on bad input, its warnings about
tools left out, its paths and counts, and its listing of large catalogs."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent.parent / "examples" / "build_catalog.py"

WEATHER = {
    "name": "get_weather",
    "description": "Get the weather.",
    "input_schema": {
        "type": "object",
        "properties": {"city": {"type": "string"}, "unit": {"type": "string", "enum": ["c", "f"]}},
        "required": ["city"],
    },
}
OPENAI = {"type": "function", "function": {"name": "lookup", "parameters": {
    "type": "object", "properties": {"q": {"type": "string"}, "limit": {"type": "integer"}}}}}


def run_example(cwd, *args):
    return subprocess.run([sys.executable, str(SCRIPT), *args], cwd=cwd, capture_output=True, text=True, timeout=120)


def write_json(path: Path, value) -> str:
    path.write_text(json.dumps(value))
    return path.name


def test_help_is_help(tmp_path):
    result = run_example(tmp_path, "--help")
    assert result.returncode == 0 and result.stdout.startswith("usage:") and "--all" in result.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "content, args, code, message",
    [
        (None, ["missing.json"], 1, "error: missing.json: no such file"),
        ('[{"name": "a"},\n {"name": }]', ["tools.json"], 1,
         "error: tools.json:2:11: invalid JSON: Expecting value"),
        ({"get_weather": WEATHER, "lookup": OPENAI}, ["tools.json"], 1,
         'error: tools.json: expected a list of tools, an object with a "tools" list, or one tool; '
         "found an object with the keys 'get_weather', 'lookup'"),
        ([], ["tools.json"], 1, "error: tools.json: it holds no tools"),
        (None, ["--limit", "3"], 2, "build_catalog.py: error: unrecognized arguments: --limit"),
        (None, ["a.json", "out", "extra"], 2, "build_catalog.py: error: unrecognized arguments: extra"),
    ],
    ids=["missing file", "invalid JSON", "dict of tools", "no tools", "unknown option", "extra argument"],
)
def test_bad_input_gives_one_line_and_a_conventional_exit_code(tmp_path, content, args, code, message):
    if content is not None:
        (tmp_path / "tools.json").write_text(content if isinstance(content, str) else json.dumps(content))
    result = run_example(tmp_path, *args, "out") if code == 1 else run_example(tmp_path, *args)
    assert result.returncode == code
    assert result.stderr.splitlines()[-1] == message
    assert "Traceback" not in result.stderr and result.stdout == ""
    assert not (tmp_path / "out").exists()


def test_tools_left_out_are_warned_about_and_a_file_of_only_those_fails(tmp_path):
    name = write_json(tmp_path / "tools.json", {"tools": [WEATHER, {"description": "nameless"}, OPENAI, WEATHER]})
    result = run_example(tmp_path, name, "out")
    assert result.returncode == 0
    assert result.stderr.splitlines() == [
        'warning: tools.json: left out tool 2 {"description": "nameless"}: has no "name"',
        'warning: tools.json: left out tool 4 "get_weather": the name repeats tool 1, whose definition is kept',
    ]
    assert result.stdout.startswith("tools.json: 2 tools,")
    name = write_json(tmp_path / "none.json", [{"description": "a"}, 3])
    result = run_example(tmp_path, name, "out2")
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == "error: none.json: none of its 2 tools is usable"
    assert not (tmp_path / "out2").exists()


def listed_chunks(stdout: str) -> list[tuple[int, str]]:
    lines = stdout.splitlines()
    start = lines.index(f"{'tokens':>6}  chunk") + 1
    end = lines.index("", start)
    return [(int(line.split()[0]), line.split()[1]) for line in lines[start:end]]


@pytest.mark.parametrize("document", [[WEATHER, OPENAI], WEATHER, {"tools": [OPENAI]}],
                         ids=["list", "one tool", "request object"])
def test_paths_are_the_callers_and_the_counts_match_the_disk(tmp_path, document):
    (tmp_path / "in").mkdir()
    write_json(tmp_path / "in" / "tools.json", document)
    result = run_example(tmp_path, "in/tools.json", "out/catalog")
    assert result.returncode == 0, result.stderr
    files = [path for path in (tmp_path / "out" / "catalog").rglob("*") if path.is_file()]
    chunks = listed_chunks(result.stdout)
    tools = 1 if isinstance(document, dict) else len(document)
    assert result.stdout.startswith(f"in/tools.json: {tools} tool{'s' if tools > 1 else ''}, ")
    assert f"catalog written to out/catalog: {len(files)} files, of which {len(chunks)} chunks " in result.stdout
    assert chunks and all((tmp_path / path).is_file() for _, path in chunks)
    assert {path for _, path in chunks} == {
        str(path.relative_to(tmp_path)) for path in files
        if "/schemas/decomposed/" in str(path) and not path.name == "metadata.json"}


def test_a_large_catalog_lists_its_largest_chunks_unless_all_are_asked_for(tmp_path):
    tools = [{"name": f"tool_{i}", "input_schema": {"type": "object", "properties": {
        f"p{j}": {"type": "string", "description": "word " * (i + j)} for j in range(3)}}} for i in range(20)]
    name = write_json(tmp_path / "tools.json", tools)
    short = run_example(tmp_path, name, "out")
    assert short.returncode == 0
    assert "the 20 largest of 80 chunks (--all lists every one):" in short.stdout
    listed = listed_chunks(short.stdout)
    assert len(listed) == 20 and [tokens for tokens, _ in listed] == sorted((t for t, _ in listed), reverse=True)
    everything = listed_chunks(run_example(tmp_path, name, "out", "--all").stdout)
    assert len(everything) == 80
    assert [tokens for tokens, _ in listed] == sorted((t for t, _ in everything), reverse=True)[:20]


def test_a_directory_that_is_no_catalog_is_not_pruned(tmp_path):
    name = write_json(tmp_path / "tools.json", [WEATHER])
    (tmp_path / "mine").mkdir()
    (tmp_path / "mine" / "notes.txt").write_text("keep me")
    result = run_example(tmp_path, name, "mine")
    assert result.returncode == 1 and result.stderr.startswith("error: mine: is neither empty nor a catalog")
    assert (tmp_path / "mine" / "notes.txt").read_text() == "keep me"
    # An earlier catalog may be rewritten in place.
    assert run_example(tmp_path, name, "cat").returncode == 0
    assert run_example(tmp_path, name, "cat").returncode == 0
