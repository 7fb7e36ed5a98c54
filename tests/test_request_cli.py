"""velthorn prune-request: a saved request body pruned to stdout or a file,
the savings on stderr, and unusable bodies named in one line with exit
status 1."""

import json

import pytest

from test_cli import run
from test_request_pruning import anthropic_in_flight, chat_body, names_of


@pytest.mark.parametrize("make", [anthropic_in_flight, chat_body])
def test_a_saved_request_comes_back_pruned(capsys, tmp_path, make):
    body = make()
    path = tmp_path / "request.json"
    path.write_text(json.dumps(body), encoding="utf-8")
    status, out, err = run(capsys, "prune-request", path, "--policy-system", "prune_all", "--max-tools", "1")
    assert status == 0
    pruned = json.loads(out)
    assert {k: v for k, v in pruned.items() if k != "tools"} == {k: v for k, v in body.items() if k != "tools"}
    assert 1 <= len(pruned["tools"]) < len(body["tools"])
    assert "request; query:" in err and "total (" in err
    # -o writes the same body to a file instead.
    out_path = tmp_path / "out.json"
    status, out, _ = run(capsys, "prune-request", path, "--policy-system", "prune_all", "--max-tools", "1",
                         "-o", out_path)
    assert status == 0 and out == "" and names_of(json.loads(out_path.read_text())["tools"]) == \
        names_of(pruned["tools"])


@pytest.mark.parametrize("content, expected", [
    ('{"model": "m"}', 'cannot read the request: expected either "messages"'),
    ('{"messages": [], "tools": [{"name": 3}]}', 'tool 1: its "name" is not a string'),
    ('{"messages": [,]}', "invalid JSON"),
    ("[1, 2]", "request must be a dict"),
])
def test_an_unusable_request_is_named_in_one_line(capsys, tmp_path, content, expected):
    path = tmp_path / "bad.json"
    path.write_text(content, encoding="utf-8")
    status, out, err = run(capsys, "prune-request", path)
    assert status == 1 and out == ""
    assert err.startswith("velthorn prune-request: error: ") and str(path) in err and expected in err


def test_wrong_arguments_exit_2(capsys, tmp_path):
    status, _, err = run(capsys, "prune-request", tmp_path / "r.json", "--policy-system", "prune_most")
    assert status == 2 and "invalid policy" in err


def test_the_output_is_never_the_request_and_is_whole_or_left_as_it_was(capsys, tmp_path, monkeypatch):
    path = tmp_path / "request.json"
    path.write_text(json.dumps(anthropic_in_flight()), encoding="utf-8")
    before = path.read_bytes()
    (tmp_path / "alias.json").symlink_to(path)
    for output in (path, tmp_path / "." / "request.json", tmp_path / "alias.json"):
        status, out, err = run(capsys, "prune-request", path, "-o", output)
        assert status == 1 and "is the request file" in err and err.count("\n") == 1
    assert path.read_bytes() == before

    output = tmp_path / "pruned.json"
    output.write_text("{}\n")

    def disk_full(fd):
        raise OSError(28, "No space left on device")

    with monkeypatch.context() as patched:
        patched.setattr("os.fsync", disk_full)
        status, out, err = run(capsys, "prune-request", path, "-o", output)
    assert status == 1 and "pruned.json: no space left on device" in err
    assert output.read_text() == "{}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["alias.json", "pruned.json", "request.json"]
