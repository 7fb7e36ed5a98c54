"""The ``velthorn`` command (also ``python -m velthorn``).

    velthorn build TOOLS.json OUTDIR      write a catalog of the tools
    velthorn count [FILE...|-]            count tokens, per file and in total
    velthorn prune TOOLS.json --query T   pruned tools as JSON, savings on stderr
    velthorn inspect DIR                  tools, chunks and tokens of a catalog

Exit status: 0 on success, 1 when an input cannot be used (one line says
which and why, naming the file and, for JSON, line and column), 2 for wrong
arguments.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import pathlib
import stat
import sys
import tempfile
import warnings
from collections.abc import Sequence
from typing import Any

from velthorn import _native
from velthorn.collisions import CatalogKeyCollisionWarning, lost_chunks
from velthorn.encoding import ENCODINGS
from velthorn.formats import to_catalog_tool
from velthorn.pipeline import DEFAULT_MAX_TOOLS, Pruner
from velthorn.report import render_table
from velthorn.toolfile import ToolFileError, read_document, read_text, tool_items, tools_from_document

__all__ = ["main", "output_problem"]

PROG = "velthorn"
# From this many tools on, `build` shows its progress on a terminal.
PROGRESS_FROM = 200


class Failure(Exception):
    """A user's input that cannot be used: its message is the one line
    printed before exiting with status 1."""


def output_problem(output_dir: pathlib.Path) -> str | None:
    """Why a catalog must not be written to `output_dir`, or None. Writing
    deletes every file there that the catalog does not name, so only a new
    or empty directory or an earlier catalog (it has "tools.json" and
    "schemas/") is accepted."""
    if not output_dir.exists():
        return None
    if not output_dir.is_dir():
        return "exists and is not a directory"
    if (output_dir / "tools.json").is_file() and (output_dir / "schemas").is_dir():
        return None
    if any(not entry.name.startswith(".") for entry in output_dir.iterdir()):
        return ("is neither empty nor a catalog written before (it has no tools.json); "
                "writing would delete its files, so choose a new or empty directory")
    return None


def _configure_encoding(encoding: str | None) -> None:
    if encoding is not None:
        _native.configure_tokenizer_defaults(encoding=encoding)


def _warn(message: str) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def _read_tools(path: str) -> tuple[list[Any], list[Any]]:
    """(the usable tools as given, the tools left out), warning about each
    one left out."""
    document = read_document(path)
    items = tool_items(document, path)
    toolset = tools_from_document(document, path)
    left_out = {skipped.position for skipped in toolset.skipped}
    for skipped in toolset.skipped:
        _warn(f"{path}: {skipped} (left out)")
    return [item for position, item in enumerate(items, 1) if position not in left_out], toolset.skipped


class _Progress:
    """A one-line progress bar on standard error, shown only on a terminal
    and for large tool sets."""

    def __init__(self, label: str, total: int):
        self.label, self.total = label, total
        self.shown = total >= PROGRESS_FROM and sys.stderr.isatty()

    def update(self, done: int) -> None:
        if self.shown and (done == self.total or done % 25 == 0):
            filled = 30 * done // self.total
            sys.stderr.write(f"\r{self.label} [{'#' * filled}{'.' * (30 - filled)}] {done}/{self.total}")
            sys.stderr.flush()

    def close(self, note: str = "") -> None:
        if self.shown:
            sys.stderr.write(f"\r{self.label} {note}".ljust(len(self.label) + 45) + "\n")


def _build_index(path: str, tools: list[Any], quiet: bool = False) -> dict[str, Any]:
    """The catalog index of the tools ("files" and "tools"), warning about
    chunks that share a key."""
    # A catalog entry (made by prepare_tool_entry) is taken as it is.
    forms = [tool if "full_schema" in tool else to_catalog_tool(tool) for tool in tools]
    for lost in lost_chunks(forms):
        if not quiet:
            _warn(f"{path}: {lost.describe()}")
    progress = _Progress("converting tools", 0 if quiet else len(forms))
    entries, enums = [], []
    for done, tool in enumerate(forms, 1):
        entry = tool if "full_schema" in tool else _native.anthropic_tool_to_catalog_entry(tool)
        entries.append(entry)
        enums += _native.collect_enums(entry["full_schema"].get("inputSchema"))
        progress.update(done)
    progress.close("building the catalog ...")
    return _native.build_catalog_index(entries, enums)


def _unusable(path: str, tools: list[Any], exc: Exception) -> Failure:
    """One line for a failure the module gave on a set of tools: it names
    the first tool that fails alone (a number too large for JSON, a name
    that is not valid text, a schema key that is not a string), and why."""
    for position, tool in enumerate(tools, 1):
        try:
            _build_index(path, [tool], quiet=True)
        except Exception as alone:
            name = tool.get("name") if isinstance(tool, dict) else None
            shown = f"tool {position}" + (f" ({name!r})" if isinstance(name, str) else "")
            return Failure(f"{path}: {shown}: {alone}")
    return Failure(f"{path}: {exc}")


def cmd_build(args: argparse.Namespace) -> int:
    _configure_encoding(args.encoding)
    tools, _ = _read_tools(args.tools)
    if not tools:
        raise Failure(f"{args.tools}: no usable tools")
    if "\0" in args.outdir:
        raise Failure(f"{args.outdir!r}: a directory name holds no NUL character")
    output = pathlib.Path(args.outdir)
    if output.resolve() in pathlib.Path(args.tools).resolve().parents:
        raise Failure(f"{args.outdir}: holds the tools file, which writing the catalog would delete")
    problem = output_problem(output)
    if problem:
        raise Failure(f"{args.outdir}: {problem}")
    try:
        built = _build_index(args.tools, tools)
    except Failure:
        raise
    except Exception as exc:
        raise _unusable(args.tools, tools, exc) from None
    index = _native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    try:
        _native.write_catalog_index(index, str(output), True)
    except (OSError, ValueError) as exc:
        raise Failure(f"{args.outdir}: {exc}") from None
    chunks = sum(1 for key in built["files"] if key.endswith(".json") and "/decomposed/" in key) - 1
    print(f"wrote a catalog of {len(tools)} tools ({len(built['files'])} files, {chunks} schema chunks) "
          f"to {args.outdir}")
    return 0


def _read_text(path: str) -> str:
    if path != "-":
        return read_text(path)
    try:
        return read_text("<stdin>", sys.stdin.buffer.read())
    except OSError as exc:
        raise Failure(f"<stdin>: {(exc.strerror or str(exc)).lower()}") from None


def cmd_count(args: argparse.Namespace) -> int:
    _configure_encoding(args.encoding)
    paths = args.files or ["-"]
    texts = [_read_text(path) for path in paths]
    counts = _native.count_tokens_batch(texts)
    width = max(len(str(sum(counts))), 1)
    for path, count in zip(paths, counts):
        print(f"{count:>{width}}  {'<stdin>' if path == '-' else path}")
    if len(paths) > 1:
        print(f"{sum(counts):>{width}}  total")
    return 0


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def _replace_file(path: str, data: bytes) -> None:
    """Writes `data` to a temporary file beside `path` and renames it over
    `path`: a failure (a full disk) leaves the earlier file whole, never
    half a file. A link at `path` is written through, as a plain write
    would; the file keeps its permissions, a new one gets the umask's."""
    target = os.path.realpath(path)
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".velthorn-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temp, mode)
        os.replace(temp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


def cmd_prune(args: argparse.Namespace) -> int:
    tools, skipped = _read_tools(args.tools)
    if skipped:
        raise Failure(f"{args.tools}: {len(skipped)} tool(s) cannot be pruned (named above); "
                      "fix or remove them, so that the request keeps every tool")
    ctx = {}
    if args.policy_system:
        ctx["system_policy"] = args.policy_system
    if args.policy_mcp:
        ctx["mcp_policy"] = args.policy_mcp
    if args.output and _same_file(args.output, args.tools):
        raise Failure(f"{args.output}: is the tools file, which the pruned tools would replace; "
                      "choose another output file")
    pruner = Pruner(max_tools=args.max_tools, encoding=args.encoding, cache_size=0)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", CatalogKeyCollisionWarning)
            result = pruner.prune(tools, args.query, ctx)
    except UnicodeError as exc:  # a ValueError, but one that names no tool
        raise _unusable(args.tools, tools, exc) from None
    except (TypeError, ValueError) as exc:
        raise Failure(f"{args.tools}: {exc}") from None
    except Exception as exc:
        raise _unusable(args.tools, tools, exc) from None
    for warning in caught:
        _warn(f"{args.tools}: {warning.message}")
    text = json.dumps(result.tools, indent=2, ensure_ascii=False) + "\n"
    if args.output:
        try:
            _replace_file(args.output, text.encode("utf-8"))
        except OSError as exc:
            raise Failure(f"{args.output}: {(exc.strerror or str(exc)).lower()}") from None
    else:
        sys.stdout.write(text)
    print(result.report.table(), file=sys.stderr)
    return 0


# The largest catalog file `inspect` reads.
INSPECT_READ_LIMIT = 256 * 1024 * 1024


def _catalog_file_bytes(path: pathlib.Path) -> bytes:
    """The bytes of a regular file of a catalog, at most
    INSPECT_READ_LIMIT of them; OSError for anything else (a FIFO, a device,
    a link out of the catalog, a file too large), never blocking."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as stream:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("not a regular file")
        data = stream.read(INSPECT_READ_LIMIT + 1)
    if len(data) > INSPECT_READ_LIMIT:
        raise OSError(f"larger than {INSPECT_READ_LIMIT} bytes")
    return data


def _metadata_counts(directory: pathlib.Path, name: str) -> dict[str, int]:
    """file path to token count, from a metadata file of a catalog."""
    try:
        data = json.loads(_catalog_file_bytes(directory / name).decode("utf-8"))
    except (OSError, ValueError):
        return {}
    listed = data if isinstance(data, list) else data.get("files", [data]) if isinstance(data, dict) else []
    return {e["file_path"]: e["token_count"] for e in listed
            if isinstance(e, dict) and isinstance(e.get("file_path"), str) and isinstance(e.get("token_count"), int)}


def cmd_inspect(args: argparse.Namespace) -> int:
    directory = pathlib.Path(args.dir)
    if not directory.is_dir():
        raise Failure(f"{args.dir}: no such directory")
    tools_file = directory / "tools.json"
    if not tools_file.is_file():
        raise Failure(f"{args.dir}: not a catalog (it has no tools.json)")
    try:
        text = read_text(tools_file, _catalog_file_bytes(tools_file))
    except OSError as exc:
        raise Failure(f"{tools_file}: {(exc.strerror or str(exc)).lower()}") from None
    try:
        document = json.loads(text)
    except ValueError as exc:
        raise Failure(f"{tools_file}: invalid JSON: {exc}") from None
    try:
        catalog = _native.load_catalog(str(directory))
    except OSError as exc:
        raise Failure(f"{args.dir}: {exc}") from None
    if not isinstance(document, list):
        raise Failure(f"{tools_file}: expected a list of catalog entries")
    decomposed = _metadata_counts(directory, "schemas/decomposed/metadata.json")
    full = _metadata_counts(directory, "schemas/full/metadata.json")
    rows: dict[str, list[int]] = {}
    json_ext = _native.path_json_ext()
    for entry in document:
        if isinstance(entry, dict) and isinstance(entry.get("id"), str):
            rows[entry["id"]] = [0, 0, 0, full.get(f"schemas/full/{entry['id']}{json_ext}", 0)]
    for entry in catalog["json"]:
        key = _native.to_decomposed_key(entry["file_path"])
        tool = _native.root_tool_id_from_chunk(entry)
        if key is None or tool not in rows:
            continue
        row = rows[tool]
        tokens = decomposed.get(key, _native.count_json_tokens(entry["content"]))
        if _native.is_decomposed_tool_root_chunk(entry):
            row[0] += tokens
        else:
            row[1] += 1
            row[2] += tokens
    enum_tokens = sum(decomposed.get(_native.to_decomposed_key(e["file_path"]) or "", 1) for e in catalog["md"])
    table = [(tool, str(r[1]), str(r[0]), str(r[2]), str(r[3])) for tool, r in rows.items()]
    totals = [sum(r[i] for r in rows.values()) for i in range(4)]
    table.append((f"total ({len(rows)} tools)", str(totals[1]), str(totals[0]), str(totals[2]), str(totals[3])))
    print(render_table(("tool", "optional chunks", "root tokens", "optional tokens", "full tokens"), table))
    print(f"{len(catalog['md'])} enum values, {enum_tokens} tokens")
    return 0


def _policy(value: str) -> str:
    if value not in _native.tool_policies():
        raise argparse.ArgumentTypeError(f"invalid policy: {value} (one of {', '.join(_native.tool_policies())})")
    return value


def _positive(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected a positive whole number, not {value!r}")
    return number


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog=PROG, description="Prune the tool definitions of language-model requests.",
                                  epilog="exit status: 0 on success, 1 when an input cannot be used, "
                                         "2 for wrong arguments")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    encoding = dict(choices=ENCODINGS, default=None, help="token encoding (default: cl100k_base)")

    build = commands.add_parser("build", help="write a catalog of the tools of a file",
                                description="Decompose the tools of TOOLS.json into a catalog written to OUTDIR.")
    build.add_argument("tools", metavar="TOOLS.json", help="a list of tools (Anthropic, MCP or OpenAI form)")
    build.add_argument("outdir", metavar="OUTDIR",
                       help="new, empty, or an earlier catalog (files the catalog does not name are deleted)")
    build.add_argument("--encoding", **encoding)
    build.set_defaults(run=cmd_build)

    count = commands.add_parser("count", help="count the tokens of files", description="Count tokens per file "
                                "and in total; '-' or no file reads standard input.")
    count.add_argument("files", nargs="*", metavar="FILE")
    count.add_argument("--encoding", **encoding)
    count.set_defaults(run=cmd_count)

    prune = commands.add_parser("prune", help="prune the tools of a request for a message",
                                description="Print the tools of TOOLS.json pruned for the user's message as "
                                            "JSON; the savings table goes to standard error.")
    prune.add_argument("tools", metavar="TOOLS.json")
    prune.add_argument("--query", required=True, metavar="TEXT", help="the user's message")
    prune.add_argument("--policy-system", type=_policy, metavar="P",
                       help="policy of system tools (default: prune_optional)")
    prune.add_argument("--policy-mcp", type=_policy, metavar="P",
                       help="policy of MCP tools, named mcp__... (default: prune_all)")
    prune.add_argument("--max-tools", type=_positive, default=None, metavar="K",
                       help=f"under prune_all keep at most K tools (default: {DEFAULT_MAX_TOOLS})")
    prune.add_argument("--encoding", **encoding)
    prune.add_argument("-o", "--output", metavar="OUT.json", help="write the pruned tools there, not to stdout")
    prune.set_defaults(run=cmd_prune)

    inspect = commands.add_parser("inspect", help="show the tools, chunks and tokens of a catalog",
                                  description="Show the tools, chunks and token totals of a catalog directory.")
    inspect.add_argument("dir", metavar="DIR")
    inspect.set_defaults(run=cmd_inspect)
    return top


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except (Failure, ToolFileError) as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader went away (`velthorn prune ... | head`): not an error.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
