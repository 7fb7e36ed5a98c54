"""The velthorn command: each subcommand on good input, and bad input
giving one line that names the file (and line and column for JSON), exit
status 1, or 2 for wrong arguments, never a traceback."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import velthorn._native as native
from velthorn.cli import main
from pipeline_support import REQUEST, names, props

QUERY = "weather in Lisbon in celsius"


@pytest.fixture
def tools_file(tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps(REQUEST), encoding="utf-8")
    return path


def run(capsys, *argv):
    """(exit status, stdout, stderr) of the command run in this process."""
    try:
        status = main([str(a) for a in argv])
    except SystemExit as exit_:  # argparse's usage errors
        status = exit_.code
    out, err = capsys.readouterr()
    assert "Traceback" not in err
    return status, out, err


def test_build_then_inspect(capsys, tools_file, tmp_path):
    out_dir = tmp_path / "catalog"
    status, out, err = run(capsys, "build", tools_file, out_dir)
    assert status == 0 and "5 tools" in out
    assert (out_dir / "tools.json").is_file() and (out_dir / "schemas/decomposed/get_weather/unit.json").is_file()
    status, out, err = run(capsys, "inspect", out_dir)
    assert status == 0
    lines = out.splitlines()
    assert lines[0].split()[:3] == ["tool", "optional", "chunks"]
    weather = next(line for line in lines if line.startswith("get_weather")).split()
    assert weather[1] == "2"  # unit and days
    assert "total (5 tools)" in out and "2 enum values" in out


def test_build_refuses_a_directory_it_would_empty(capsys, tools_file, tmp_path):
    mine = tmp_path / "mine"
    mine.mkdir()
    (mine / "notes.txt").write_text("mine")
    status, out, err = run(capsys, "build", tools_file, mine)
    assert status == 1 and "neither empty nor a catalog" in err and (mine / "notes.txt").exists()
    # A folder holding the tools file (even one named tools.json) is no catalog.
    status, out, err = run(capsys, "build", tools_file, tmp_path)
    assert status == 1 and "holds the tools file" in err and tools_file.exists()


@pytest.mark.parametrize("text, message", [
    ('[{"name": "a",}]', "tools.json:1:15: invalid JSON"),
    ("", "tools.json: the file is empty"),
    ('{"other": 3}', "expected a list of tools"),
    ('"tools"', "expected a list of tools, found a string"),
])
def test_bad_tools_files_get_one_line(capsys, tmp_path, text, message):
    path = tmp_path / "tools.json"
    path.write_text(text)
    for command in (["build", path, tmp_path / "out"], ["prune", path, "--query", QUERY]):
        status, out, err = run(capsys, *command)
        assert status == 1 and message in err and len(err.strip().splitlines()) == 1


def test_key_collisions_are_warned_about(capsys, tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps([{"name": "pick", "input_schema": {"type": "object", "anyOf": [
        {"properties": {"x": {"type": "string"}}}, {"properties": {"x": {"type": "integer"}}}]}}]))
    for command in (["build", path, tmp_path / "out"], ["prune", path, "--query", QUERY]):
        status, out, err = run(capsys, *command)
        assert status == 0 and "warning" in err and "key collision" in err


def test_skipped_tools_are_named(capsys, tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps([REQUEST[0], {"description": "nameless"}, 5]))
    status, out, err = run(capsys, "build", path, tmp_path / "out")
    assert status == 0 and "tool 2" in err and "tool 3" in err and "warning" in err
    status, out, err = run(capsys, "prune", path, "--query", QUERY)
    assert status == 1 and "tool 2" in err and "2 tool(s) cannot be pruned" in err and out == ""


def test_count_files_and_standard_input(capsys, tmp_path, monkeypatch):
    a, b = tmp_path / "a.txt", tmp_path / "b.txt"
    a.write_text("How is the weather in Lisbon?")
    b.write_text("hello")
    status, out, err = run(capsys, "count", a, b)
    counts = [line.split() for line in out.splitlines()]
    assert status == 0 and counts == [["7", str(a)], ["1", str(b)], ["8", "total"]]
    status, out, err = run(capsys, "count", "--encoding", "o200k_base", a)
    assert out.split()[0] == str(native.count_tokens("How is the weather in Lisbon?"))
    monkeypatch.setattr(sys, "stdin", open(a, "rb"))
    monkeypatch.setattr(sys.stdin, "buffer", sys.stdin, raising=False)
    status, out, err = run(capsys, "count")
    assert status == 0 and out.split() == ["7", "<stdin>"]


@pytest.mark.parametrize("make, message", [
    (lambda p: p / "missing.txt", "missing.txt: no such file"),
    (lambda p: p, "is a directory"),
    (lambda p: (p / "latin1.txt", (p / "latin1.txt").write_bytes(b"caf\xe9"))[0], "latin1.txt:1:4: not UTF-8"),
])
def test_count_bad_files(capsys, tmp_path, make, message):
    status, out, err = run(capsys, "count", make(tmp_path))
    assert status == 1 and message in err


def test_prune_prints_the_tools_and_the_savings(capsys, tools_file, tmp_path):
    status, out, err = run(capsys, "prune", tools_file, "--query", QUERY)
    assert status == 0
    tools = json.loads(out)
    assert names(tools) == ["get_weather", "search_docs", "send_email"]
    assert props(tools[0]) == ["city", "unit"]
    assert "total (3 of 5 tools sent)" in err
    output = tmp_path / "pruned.json"
    status, out, err = run(capsys, "prune", tools_file, "--query", "show the commit log", "--policy-system",
                           "always_include", "--policy-mcp", "prune_all", "--max-tools", "1", "-o", output)
    assert status == 0 and out == ""
    assert names(json.loads(output.read_text())) == ["get_weather", "search_docs", "mcp__git__log", "send_email"]


@pytest.mark.parametrize("argv", [
    ["prune", "tools.json"],                                   # --query missing
    ["prune", "tools.json", "--query", "q", "--policy-system", "prune"],
    ["prune", "tools.json", "--query", "q", "--max-tools", "0"],
    ["count", "--encoding", "cl100k"],
    ["frobnicate"],
    [],
])
def test_usage_errors_exit_2(capsys, argv):
    status, out, err = run(capsys, *argv)
    assert status == 2 and "usage:" in err


def test_inspect_bad_directories(capsys, tmp_path):
    status, out, err = run(capsys, "inspect", tmp_path / "nowhere")
    assert status == 1 and "nowhere: no such directory" in err
    status, out, err = run(capsys, "inspect", tmp_path)
    assert status == 1 and "not a catalog" in err


def test_the_module_and_the_script_run(tools_file, tmp_path):
    script = shutil.which("velthorn", path=str(pathlib.Path(sys.executable).parent))
    for command in ([sys.executable, "-m", "velthorn"], [script] if script else None):
        if command is None:
            continue
        done = subprocess.run(command + ["prune", str(tools_file), "--query", QUERY], capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0 and names(json.loads(done.stdout)) == ["get_weather", "search_docs", "send_email"]
        bad = subprocess.run(command + ["count", str(tmp_path / "missing")], capture_output=True, text=True,
                             timeout=120)
        assert bad.returncode == 1 and bad.stderr.count("\n") == 1 and "Traceback" not in bad.stderr


def test_prune_never_writes_over_its_input(capsys, tools_file, tmp_path):
    before = tools_file.read_bytes()
    (tmp_path / "alias.json").symlink_to(tools_file)
    for output in (tools_file, tmp_path / "." / "tools.json", tmp_path / "alias.json"):
        status, out, err = run(capsys, "prune", tools_file, "--query", QUERY, "-o", output)
        assert status == 1 and "is the tools file" in err and err.count("\n") == 1
    assert tools_file.read_bytes() == before


def test_prune_output_is_whole_or_left_as_it_was(capsys, tools_file, tmp_path, monkeypatch):
    output = tmp_path / "pruned.json"
    output.write_text("[]\n")
    output.chmod(0o640)

    def disk_full(fd):
        raise OSError(28, "No space left on device")

    with monkeypatch.context() as patched:
        patched.setattr("os.fsync", disk_full)
        status, out, err = run(capsys, "prune", tools_file, "--query", QUERY, "-o", output)
    assert status == 1 and "pruned.json: no space left on device" in err
    assert output.read_text() == "[]\n" and sorted(p.name for p in tmp_path.iterdir()) == ["pruned.json", "tools.json"]
    status, out, err = run(capsys, "prune", tools_file, "--query", QUERY, "-o", output)
    assert status == 0 and names(json.loads(output.read_text()))[0] == "get_weather"
    assert output.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pruned.json", "tools.json"]


@pytest.mark.parametrize("plant", ["fifo", "device", "link"])
def test_inspect_reads_only_regular_catalog_files(capsys, tools_file, tmp_path, plant):
    out_dir = tmp_path / "catalog"
    assert run(capsys, "build", tools_file, out_dir)[0] == 0
    metadata = out_dir / "schemas/decomposed/metadata.json"
    metadata.unlink()
    (tmp_path / "secret.json").write_text("[]")
    if plant == "fifo":
        os.mkfifo(metadata)  # opened plainly, it would block for ever
    elif plant == "device":
        metadata.symlink_to("/dev/zero")  # read plainly, until memory runs out
    else:
        metadata.symlink_to(tmp_path / "secret.json")
    inspect = [sys.executable, "-m", "velthorn", "inspect", str(out_dir)]
    done = subprocess.run(inspect, capture_output=True, text=True, timeout=120)
    # Token counts then come from the chunks themselves.
    assert done.returncode == 0 and "total (5 tools)" in done.stdout and done.stderr == ""
    # The tool list itself must be a regular file inside the catalog.
    (out_dir / "tools.json").unlink()
    (out_dir / "tools.json").symlink_to(tmp_path / "secret.json")
    done = subprocess.run(inspect, capture_output=True, text=True, timeout=120)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert f"{out_dir}/tools.json: too many levels of symbolic links" in done.stderr


def test_build_names_the_output_directory_it_cannot_use(capsys, tools_file, tmp_path):
    status, out, err = run(capsys, "build", tools_file, f"{tmp_path}/out\0x")
    assert status == 1 and err.count("\n") == 1 and "NUL character" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tools.json"]


def weather_like(name, **props):
    return {"name": name, "description": "d", "input_schema": {"type": "object", "properties": props}}


@pytest.mark.parametrize("bad, named", [
    (weather_like("huge", n={"type": "integer", "default": 2 ** 64}), ("'huge'", "JSON number out of range")),
    (weather_like("sur\ud800", p={"type": "string"}), ("'sur\\ud800'", "'utf-8' codec can't encode")),
])
@pytest.mark.parametrize("command", ["build", "prune"])
def test_a_tool_the_module_cannot_take_is_named_in_one_line(capsys, tmp_path, bad, named, command):
    tools = tmp_path / "bad.json"
    tools.write_text(json.dumps([weather_like("fine", p={"type": "string"}), bad]))
    argv = [command, tools, tmp_path / "out"] if command == "build" else [command, tools, "--query", "q"]
    status, out, err = run(capsys, *argv)
    assert status == 1 and err.count("\n") == 1 and f"{tools}: tool " in err
    assert all(part in err for part in named)
    assert not (tmp_path / "out").exists()


def test_build_names_a_catalog_path_it_would_not_write(capsys, tmp_path):
    # A property ".." would lead its chunks out of their directory.
    tools = tmp_path / "dots.json"
    tools.write_text(json.dumps([weather_like("t", **{"..": {"type": "object", "properties": {"x": {}}}})]))
    status, out, err = run(capsys, "build", tools, tmp_path / "out")
    assert status == 1 and err.count("\n") == 1 and "unsafe catalog file path: schemas/decomposed/t/../x.json" in err
