"""The README's Python snippets run as written, in order, in one fresh
interpreter (they share names, as a reader's session would), and every
result the README states in a comment after an expression is the result
the code gives."""

import ast
import json
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)

# Runs the steps it reads from stdin: [line, source, expected or null]. An
# expected value is the README's literal, compared with the expression's value.
DRIVER = """
import ast, json, sys
namespace = {"__name__": "__main__"}
for line, source, expected in json.load(sys.stdin):
    padded = "\\n" * (line - 1) + source
    if expected is None:
        exec(compile(padded, "README.md", "exec"), namespace)
        continue
    value = eval(compile(padded, "README.md", "eval"), namespace)
    if value != ast.literal_eval(expected):
        sys.exit(f"README.md:{line}: {source} gives {value!r}, the README says {expected}")
"""


def stated_result(lines: list[str], stmt: ast.stmt) -> str | None:
    """The literal in the comment after an expression statement (on its last
    line and the comment lines right below), or None when there is none."""
    if not isinstance(stmt, ast.Expr):
        return None
    parts = []
    tail = lines[stmt.end_lineno - 1][stmt.end_col_offset:]
    if "#" in tail:
        parts.append(tail.split("#", 1)[1])
    for line in lines[stmt.end_lineno:]:
        if not line.startswith("#"):
            break
        parts.append(line[1:])
    text = "\n".join(parts).strip()
    try:
        ast.literal_eval(text)
    except (SyntaxError, ValueError):
        return None
    return text


def readme_steps() -> tuple[list, int]:
    """Every top-level statement of every Python snippet, with its README
    line and stated result, and the number of stated results."""
    text = README.read_text()
    steps = []
    for match in BLOCK.finditer(text):
        first_line = text.count("\n", 0, match.start(1)) + 1
        code = match.group(1)
        lines = code.splitlines()
        for stmt in ast.parse(code).body:
            source = "\n".join(lines[stmt.lineno - 1:stmt.end_lineno])
            steps.append([first_line + stmt.lineno - 1, source, stated_result(lines, stmt)])
    return steps, sum(1 for step in steps if step[2] is not None)


def test_every_snippet_runs_and_gives_the_results_it_states(tmp_path):
    steps, stated = readme_steps()
    assert len(BLOCK.findall(README.read_text())) >= 2 and stated >= 2, "the README's snippets were not found"
    # A fresh interpreter: the snippets change process-wide settings. The
    # temporary folder receives what they write.
    result = subprocess.run([sys.executable, "-c", DRIVER], input=json.dumps(steps), cwd=tmp_path,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "catalog" / "tools.json").is_file()
