"""The velthorn command: each subcommand on good input, and bad input
giving one line that names the file (and line and column for JSON), exit
status 1, or 2 for wrong arguments, never a traceback."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import velthorn._native as native
from velthorn.cli import main
from pipeline_support import REQUEST, names, props, schema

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
    ('{"name": "a"}\n{"name": "b"}\n', "tools.json:2:1: invalid JSON: Extra data: the file holds one JSON value "
                                     "per line (JSON Lines), but one value is expected"),
    ('[1] [2]', "the file goes on after its first JSON value"),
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


SCHEMA = {"type": "object", "properties": {"city": {"type": "string"}, "unit": {"type": "string"}},
          "required": ["city"]}


@pytest.mark.parametrize("tools, accepted", [
    ([{"name": "weather", "description": "Weather.", "input_schema": SCHEMA}], True),
    ([{"name": "weather", "inputSchema": SCHEMA, "annotations": {"readOnlyHint": True}}], True),
    ([{"type": "function", "function": {"name": "weather", "parameters": SCHEMA}}], True),
    # The nested form is known by its "function" object, whatever "type" says.
    ([{"function": {"name": "weather", "description": "Weather.", "parameters": SCHEMA}}], True),
    ([{"type": "custom", "function": {"name": "weather", "parameters": SCHEMA}}], True),
    ([{"type": "function", "name": "weather", "parameters": SCHEMA}], True),
    # A null schema is a tool without one.
    ([{"name": "weather", "input_schema": None}], True),
    # The nested form's schema is "parameters": other members go along as they are.
    ([{"function": {"name": "weather", "parameters": SCHEMA, "input_schema": "other"}}], True),
    ([{"name": "weather", "input_schema": "not a schema"}], False),
    ([{"function": {"name": "weather", "parameters": []}}], False),
    ([{"type": "function", "function": "weather"}], False),
    ([{"function": {"description": "no name"}}], False),
    ([{"name": 5, "input_schema": SCHEMA}], False),
    ([{"name": "a/b", "input_schema": SCHEMA}], False),
    ([{"name": "weather"}, {"type": "function", "function": {"name": "weather"}}], False),
], ids=["anthropic", "mcp", "openai-nested", "nested-without-type", "nested-other-type", "openai-flat",
        "null-schema", "nested-other-member", "schema-a-string", "parameters-a-list", "function-a-string",
        "nested-without-name", "name-a-number", "name-with-slash", "name-repeated-across-forms"])
def test_the_command_line_accepts_exactly_the_tools_the_api_accepts(capsys, tmp_path, tools, accepted):
    import velthorn

    try:
        expected = velthorn.prune(tools, QUERY).tools
    except ValueError:
        expected = None
    assert (expected is not None) == accepted
    path = tmp_path / "tools.json"
    path.write_text(json.dumps(tools))
    status, out, err = run(capsys, "prune", path, "--query", QUERY, "--quiet")
    if accepted:
        assert status == 0 and json.loads(out) == expected
    else:
        assert status == 1 and out == "" and "cannot be pruned" in err


def test_skipped_tools_are_named_and_fail_unless_skip_bad(tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps([REQUEST[0], {"description": "nameless"}, 5]))
    done = velthorn("build", path, tmp_path / "out")
    assert done.returncode == 1 and "tool 2" in done.stderr and "tool 3" in done.stderr
    assert "2 tool(s) cannot be catalogued" in done.stderr and "--skip-bad" in done.stderr
    assert not (tmp_path / "out").exists()
    done = velthorn("build", path, tmp_path / "out", "--skip-bad")
    assert done.returncode == 0 and "tool 2" in done.stderr and "1 tools" in done.stdout and "2 left out" in done.stdout
    done = velthorn("prune", path, "--query", QUERY)
    assert done.returncode == 1 and "tool 2" in done.stderr and "2 tool(s) cannot be pruned" in done.stderr
    assert done.stdout == ""


def test_a_list_of_many_bad_tools_names_ten_and_counts_the_rest(tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps([REQUEST[0]] + [{"description": f"nameless {i}"} for i in range(25)]))
    done = velthorn("build", path, tmp_path / "out", "--skip-bad")
    warnings = [line for line in done.stderr.splitlines() if "warning" in line]
    assert done.returncode == 0 and len(warnings) == 11
    assert "tool 11" in warnings[9] and warnings[10].endswith("and 15 more")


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


def test_inspect_bad_directories(capsys, tmp_path, tools_file):
    status, out, err = run(capsys, "inspect", tmp_path / "nowhere")
    assert status == 1 and "nowhere: no such directory" in err
    (tmp_path / "empty").mkdir()
    status, out, err = run(capsys, "inspect", tmp_path / "empty")
    assert status == 1 and "not a catalog" in err
    done = velthorn("inspect", tools_file)
    assert done.returncode == 1 and "tools.json: is a file, not a catalog directory" in done.stderr


def velthorn_command():
    script = shutil.which("velthorn", path=str(pathlib.Path(sys.executable).parent))
    return [script] if script else [sys.executable, "-m", "velthorn"]


def velthorn(*argv, stdin=None):
    """The finished `velthorn` command run on `argv`, as a user runs it."""
    done = subprocess.run(velthorn_command() + [str(a) for a in argv], input=stdin, capture_output=True, text=True,
                          timeout=120)
    assert "Traceback" not in done.stderr
    return done


def many_tools(count, **extra):
    return [{"name": f"tool_{i:03}", "description": f"Tool number {i}", "inputSchema": schema(["x"], x={"type": "string"}),
             **extra} for i in range(count)]


def test_version():
    done = velthorn("--version")
    assert done.returncode == 0 and done.stdout.strip() == f"velthorn {native.get_version()}"


def test_prune_reads_standard_input_and_a_catalog_written_by_build(tools_file, tmp_path):
    from_file = velthorn("prune", tools_file, "--query", QUERY)
    from_stdin = velthorn("prune", "-", "--query", QUERY, stdin=tools_file.read_text())
    assert from_file.returncode == from_stdin.returncode == 0 and from_stdin.stdout == from_file.stdout
    assert velthorn("build", tools_file, tmp_path / "catalog").returncode == 0
    from_catalog = velthorn("prune", tmp_path / "catalog", "--query", QUERY)
    # The catalog keeps its tools in the MCP form.
    assert from_catalog.returncode == 0
    assert [(t["name"], sorted(t["inputSchema"]["properties"])) for t in json.loads(from_catalog.stdout)] == \
           [(name, props(t)) for name, t in zip(names(json.loads(from_file.stdout)), json.loads(from_file.stdout))]
    done = velthorn("prune", tmp_path / "catalog" / "schemas", "--query", QUERY)
    assert done.returncode == 1 and "is a directory without tools.json" in done.stderr


def test_a_message_that_matches_nothing_sends_every_tool_and_says_so(tools_file):
    done = velthorn("prune", tools_file, "--query", "thanks!", "--policy-system", "prune_all")
    assert done.returncode == 0 and json.loads(done.stdout) == REQUEST
    assert "warning: nothing in the message matched the tools, so they were sent unpruned" in done.stderr
    quiet = velthorn("prune", tools_file, "--query", "thanks!", "--policy-system", "prune_all", "-q")
    assert quiet.stderr.strip().startswith("velthorn: warning: nothing in the message matched")


def test_the_report_for_scripts(tools_file, tmp_path):
    quiet = velthorn("prune", tools_file, "--query", QUERY, "--quiet")
    assert quiet.returncode == 0 and quiet.stderr == "" and names(json.loads(quiet.stdout)) == names(
        json.loads(velthorn("prune", tools_file, "--query", QUERY).stdout))
    as_json = velthorn("prune", tools_file, "--query", QUERY, "--report", "json",
                       "--report-file", tmp_path / "report.json")
    report = json.loads(as_json.stderr)
    assert report == json.loads((tmp_path / "report.json").read_text())
    assert (report["tools_given"], report["tools_sent"], report["encoding"], report["fallback"]) == \
           (5, 3, "cl100k_base", None)
    assert [t["status"] for t in report["tools"]] == ["pruned", "pruned", "dropped", "pruned", "dropped"]
    assert report["tokens_before"] == sum(t["before"] for t in report["tools"]) > report["tokens_after"]
    done = velthorn("prune", tools_file, "--query", QUERY, "-q", "--report-file", tmp_path / "no" / "r.json")
    assert done.returncode == 1 and "r.json: no such file or directory" in done.stderr


def test_the_table_of_a_large_request_is_capped(tmp_path):
    path = tmp_path / "tools.json"
    path.write_text(json.dumps(many_tools(50)))
    done = velthorn("prune", path, "--query", "tool number 7")
    rows = done.stderr.splitlines()
    assert done.returncode == 0 and "... 30 more tools" in done.stderr and "total (" in done.stderr
    assert len([row for row in rows if row.startswith("tool_")]) == 20


def test_totals_say_what_they_counted_and_in_which_encoding(tools_file, tmp_path):
    done = velthorn("count", tools_file)
    assert "counted: the text of each file as given, in cl100k_base" in done.stderr
    done = velthorn("prune", tools_file, "--query", QUERY, "--encoding", "gpt-4o")
    assert done.returncode == 0 and "counted: each tool definition as compact JSON (keys sorted), in o200k_base" \
        in done.stderr
    # A catalog does not name its encoding: inspect recognises it by its counts.
    for encoding in ("cl100k_base", "o200k_base"):
        velthorn("build", tools_file, tmp_path / encoding, "--encoding", encoding)
        assert (f"counted: each chunk and full schema as compact JSON, each enum value as text, in {encoding} "
                "(recognised from the catalog's counts)") in velthorn("inspect", tmp_path / encoding).stderr


def test_members_a_model_never_receives_are_reported_apart(tmp_path):
    icon = {"src": "data:image/png;base64," + "iVBORw0KGgo" * 40, "mimeType": "image/png"}
    path = tmp_path / "tools.json"
    meta = {"io.example/owner": "tools team"}
    with_icons = [dict(t, name=f"icon_{i}", icons=[icon], _meta=meta) for i, t in enumerate(many_tools(2))]
    path.write_text(json.dumps(many_tools(4) + with_icons))
    done = velthorn("prune", path, "--query", "tool number 1", "--report", "json")
    report = json.loads(done.stderr)
    # Each member as it stands in the tool's compact JSON: "icons":[...] and "_meta":{...}.
    expected = 2 * (native.count_json_tokens({"icons": [icon]}) + native.count_json_tokens({"_meta": meta}) - 4)
    assert report["never_sent_tokens"] == expected
    done = velthorn("prune", path, "--query", "tool number 1")
    share = 100.0 * expected / report["tokens_before"]
    assert f"{expected} ({share:.1f}%) are the icons and _meta members of 2 tools" in done.stderr


def test_prune_says_when_the_default_policy_kept_tools_and_how_to_change_it(tools_file):
    done = velthorn("prune", tools_file, "--query", QUERY)
    assert "3 system tools were pruned under the default policy prune_optional" in done.stderr
    assert "--policy-system prune_all" in done.stderr
    done = velthorn("prune", tools_file, "--query", QUERY, "--policy-system", "prune_optional")
    assert "default policy" not in done.stderr
    help_text = velthorn("prune", "--help").stdout
    for policy in native.tool_policies():
        assert any(line.split()[:1] == [policy] and len(line.split()) > 2 for line in help_text.splitlines())


@pytest.mark.parametrize("encoding, status, shown", [
    ("gpt-4o-mini", 0, "in o200k_base"), ("gpt-4", 0, "in cl100k_base"), ("p50k_base", 0, "in p50k_base"),
    ("claude-3", 2, "one of cl100k_base, o200k_base, p50k_base, r50k_base, gpt2"),
])
def test_encoding_takes_a_model_name(tools_file, encoding, status, shown):
    done = velthorn("count", tools_file, "--encoding", encoding)
    assert done.returncode == status and shown in done.stderr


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
    assert done.returncode == 0 and "total (5 tools)" in done.stdout and "error" not in done.stderr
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


# Three hundred tools of six optional properties with three enum values each:
# a build that takes a few seconds and writes thousands of files.
LARGE = [{"name": f"tool_{i}", "description": f"Tool {i} reads and writes records",
          "input_schema": schema(["p0"], **{f"p{j}": {"type": "string", "enum": [f"v{i}_{j}_{k}" for k in range(3)]}
                                          for j in range(6)})} for i in range(300)]


def test_a_large_build_shows_its_progress_on_a_terminal(tmp_path):
    import pty

    path = tmp_path / "tools.json"
    path.write_text(json.dumps(LARGE))

    def on_a_terminal(*argv):
        """What the command writes to standard error when that is a terminal."""
        master, slave = pty.openpty()
        proc = subprocess.Popen(velthorn_command() + [str(a) for a in argv], stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal closed with the command
                break
            if not data:
                break
            seen += data
        os.close(master)
        assert proc.wait(timeout=120) == 0
        return seen.decode()

    shown = on_a_terminal("build", path, tmp_path / "out")
    assert "converting tools [" in shown and "300/300" in shown
    assert re.search(r"writing \d+ files to .*out \.\.\.", shown)
    assert on_a_terminal("build", path, tmp_path / "out", "--quiet") == ""


@pytest.mark.parametrize("delay", [0.0, 2.0])
def test_ctrl_c_during_build_says_what_it_left(tmp_path, delay):
    import signal
    import time

    tools = LARGE
    out = tmp_path / "catalog"
    proc = subprocess.Popen(velthorn_command() + ["build", "-", str(out)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The tools outgrow the pipe's buffer, so once they are written the
    # command is past its start-up, reading them.
    proc.stdin.write(json.dumps(tools))
    proc.stdin.close()
    time.sleep(delay)
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=120)
    stdout, stderr = proc.stdout.read(), proc.stderr.read()
    if proc.returncode == 0:  # done before the interrupt came
        assert "wrote a catalog of 300 tools" in stdout
        return
    assert proc.returncode == 130 and "Traceback" not in stderr
    line = stderr.strip()
    assert len(line.splitlines()) == 1
    if line.endswith(f"{out} was left unchanged"):
        assert not out.exists()
    else:
        assert line.endswith(f"the catalog in {out} was completely written")
        assert len(json.loads((out / "tools.json").read_text())) == 300
        listed = json.loads((out / "schemas" / "decomposed" / "metadata.json").read_text())
        assert all((out / entry["file_path"]).is_file() for entry in listed)
