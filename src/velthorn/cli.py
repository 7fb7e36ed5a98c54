"""The ``velthorn`` command (also ``python -m velthorn``).

    velthorn build TOOLS.json OUTDIR      write a catalog of the tools
    velthorn count [FILE...|-]            count tokens, per file and in total
    velthorn prune TOOLS --query T        pruned tools as JSON, savings on stderr
    velthorn inspect DIR                  tools, chunks and tokens of a catalog
    velthorn prune-request REQUEST.json   a request body pruned for its conversation
    velthorn serve --upstream URL         a local proxy that prunes every request's tools

TOOLS is a tools file, "-" for standard input, or a catalog directory
written by `build`.

Exit status: 0 on success, 1 when an input cannot be used (one line says
which and why, naming the file and, for JSON, line and column), 2 for wrong
arguments.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import signal
import stat
import sys
import warnings
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any

from velthorn import _native
from velthorn.collisions import CatalogKeyCollisionWarning, lost_chunks
from velthorn.context import options_context
from velthorn.formats import to_catalog_tool, tool_definition
from velthorn.models import ENCODINGS, resolve_encoding
from velthorn.output_file import replace_file, same_file
from velthorn.pipeline import DEFAULT_MAX_TOOLS, Pruner
from velthorn.progress import Bar, Elapsed
from velthorn.report import DROPPED, PASSED_THROUGH, PruneReport, render_table
from velthorn.request_cli import add_command as add_prune_request
from velthorn.toolfile import ToolFileError, read_document, read_text, tool_items, tools_from_document

__all__ = ["main", "output_problem"]

PROG = "velthorn"
# From this many tools on, `build` shows its progress on a terminal (a
# `prune` shows it when it takes over a second).
PROGRESS_FROM = 200
# The encoding a fresh process counts with.
DEFAULT_ENCODING = "cl100k_base"
# A list of tools in a message or a table shows this many, then how many more.
MAX_LISTED = 10
MAX_TABLE_ROWS = 20
# Members of a tool definition that clients keep for people (MCP's icons and
# _meta) and do not pass on to the model.
NEVER_SENT = ("icons", "_meta")
# One line per policy for --help.
POLICIES = {
    "always_include": "sent as given",
    "prune_optional": "keeps its required properties and the optional ones the message matches",
    "prune_all": "only the best-matching tools are sent (at most --max-tools), each whole",
    "prune_optional_descriptions": "as prune_optional; cut properties come back without descriptions",
    "prune_all_descriptions": "as prune_all; other tools keep their required properties, no descriptions",
}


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


def _note(args: argparse.Namespace, message: str) -> None:
    if not getattr(args, "quiet", False):
        print(f"{PROG}: {message}", file=sys.stderr)


def capped(lines: Sequence[str], limit: int = MAX_LISTED) -> list[str]:
    """The first `limit` lines, and "and N more" for the rest."""
    return list(lines) if len(lines) <= limit else [*lines[:limit], f"and {len(lines) - limit} more"]


def _catalog_tool(item: Any) -> Any:
    """A catalog entry (as `build` writes them to tools.json) as the tool it
    holds, in the MCP form; any other item as it is."""
    schema = item.get("full_schema") if isinstance(item, dict) else None
    if not isinstance(schema, dict) or not isinstance(item.get("id"), str):
        return item
    tool = {"name": item["id"], "description": schema.get("description", "")}
    if "inputSchema" in schema:
        tool["inputSchema"] = schema["inputSchema"]
    return tool


def _read_tools(path: str) -> tuple[list[Any], list[Any]]:
    """(the usable tools as given, the tools left out), warning about each
    one left out (at most ten of them, then how many more). `path` is a
    tools file, "-" for standard input, or a catalog directory."""
    if path != "-" and pathlib.Path(path).is_dir():
        listed = pathlib.Path(path) / "tools.json"
        if not listed.is_file():
            raise Failure(f"{path}: is a directory without tools.json: give a tools file, or a catalog "
                          "directory written by `velthorn build`")
        document: object = read_document(listed)
        if isinstance(document, list):
            document = [_catalog_tool(item) for item in document]
    elif path == "-":
        path = "<stdin>"
        document = read_document(path, _read_stdin())
    else:
        document = read_document(path)
    items = tool_items(document, path)
    toolset = tools_from_document(document, path)
    left_out = {skipped.position for skipped in toolset.skipped}
    for line in capped([str(skipped) for skipped in toolset.skipped]):
        _warn(f"{path}: {line}")
    return [item for position, item in enumerate(items, 1) if position not in left_out], toolset.skipped


def _read_stdin() -> bytes:
    try:
        return sys.stdin.buffer.read()
    except OSError as exc:
        raise Failure(f"<stdin>: {(exc.strerror or str(exc)).lower()}") from None


@contextmanager
def interrupts_deferred() -> Iterator[None]:
    """Within the block, Ctrl-C is noted and raised as KeyboardInterrupt
    when the block is done: a write in it is either not begun or complete
    when the command says which."""
    caught: list[int] = []
    try:
        previous = signal.getsignal(signal.SIGINT)
        if previous is not signal.default_int_handler:
            previous = None  # ignored, or handled by the embedding program: leave it alone
        else:
            signal.signal(signal.SIGINT, lambda number, frame: caught.append(number))
    except ValueError:  # not the main thread
        previous = None
    try:
        yield
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    if caught:
        raise KeyboardInterrupt


def _catalog_parts(forms: list[Any], progress: Bar | None = None) -> tuple[list[Any], list[Any]]:
    """The catalog entries of tools in the catalog's form, and their enum
    values."""
    entries, enums = [], []
    for done, tool in enumerate(forms, 1):
        # A catalog entry (made by prepare_tool_entry) is taken as it is.
        entry = tool if "full_schema" in tool else _native.anthropic_tool_to_catalog_entry(tool)
        entries.append(entry)
        enums += _native.collect_enums(entry["full_schema"].get("inputSchema"))
        if progress is not None:
            progress.update(done)
    return entries, enums


def _unusable(path: str, tools: list[Any], exc: Exception) -> Failure:
    """One line for a failure the module gave on a set of tools: it names
    the first tool that fails alone (a number too large for JSON, a name
    that is not valid text, a schema key that is not a string), and why."""
    for position, tool in enumerate(tools, 1):
        try:
            form = tool if "full_schema" in tool else to_catalog_tool(tool)
            lost_chunks([form])
            _native.build_catalog_index(*_catalog_parts([form]))
        except Exception as alone:
            name = tool.get("name") if isinstance(tool, dict) else None
            shown = f"tool {position}" + (f" ({name!r})" if isinstance(name, str) else "")
            return Failure(f"{path}: {shown}: {alone}")
    return Failure(f"{path}: {exc}")


def cmd_build(args: argparse.Namespace) -> int:
    args.on_interrupt = f"{args.outdir} was left unchanged"
    _configure_encoding(args.encoding)
    tools, skipped = _read_tools(args.tools)
    if skipped and not args.skip_bad:
        raise Failure(f"{args.tools}: {len(skipped)} tool(s) cannot be catalogued (named above); fix or remove "
                      "them, or give --skip-bad to build a catalog of the others")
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
    shown = not args.quiet and len(tools) >= PROGRESS_FROM
    try:
        forms = [tool if "full_schema" in tool else to_catalog_tool(tool) for tool in tools]
        for lost in lost_chunks(forms):
            _warn(f"{args.tools}: {lost.describe()}")
        progress = Bar("converting tools", len(forms), shown)
        entries, enums = _catalog_parts(forms, progress)
        progress.close()
        with Elapsed(f"building the catalog of {len(entries)} tools", shown):
            built = _native.build_catalog_index(entries, enums)
            index = _native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    except Exception as exc:
        raise _unusable(args.tools, tools, exc) from None
    with interrupts_deferred(), Elapsed(f"writing {len(built['files'])} files to {args.outdir}", shown, announce=True):
        try:
            _native.write_catalog_index(index, str(output), True)
        except (OSError, ValueError) as exc:
            raise Failure(f"{args.outdir}: {exc}") from None
        args.on_interrupt = f"the catalog in {args.outdir} was completely written"
    chunks = sum(1 for key in built["files"] if key.endswith(".json") and "/decomposed/" in key) - 1
    left_out = f", {len(skipped)} left out" if skipped else ""
    if not args.quiet:
        print(f"wrote a catalog of {len(tools)} tools ({len(built['files'])} files, {chunks} schema chunks"
              f"{left_out}) to {args.outdir}")
    return 0


def _read_text(path: str) -> str:
    return read_text(path) if path != "-" else read_text("<stdin>", _read_stdin())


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
    _note(args, f"counted: the text of each file as given, in {args.encoding or DEFAULT_ENCODING}")
    return 0


def cmd_prune(args: argparse.Namespace) -> int:
    tools, skipped = _read_tools(args.tools)
    if skipped:
        raise Failure(f"{args.tools}: {len(skipped)} tool(s) cannot be pruned (named above); "
                      "fix or remove them, so that the request keeps every tool")
    ctx = options_context(args.policy_system, args.policy_mcp)
    if args.output and same_file(args.output, args.tools):
        raise Failure(f"{args.output}: is the tools file, which the pruned tools would replace; "
                      "choose another output file")
    pruner = Pruner(max_tools=args.max_tools, encoding=args.encoding, cache_size=0)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", CatalogKeyCollisionWarning)
            with Elapsed(f"pruning {len(tools)} tools", not args.quiet):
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
    args.on_interrupt = f"{args.output} was left unchanged" if args.output else "nothing was printed"
    with interrupts_deferred():
        if args.output:
            try:
                replace_file(args.output, text.encode("utf-8"))
            except OSError as exc:
                raise Failure(f"{args.output}: {(exc.strerror or str(exc)).lower()}") from None
        else:
            sys.stdout.write(text)
            sys.stdout.flush()
        args.on_interrupt = (f"the pruned tools were completely written to {args.output}" if args.output
                             else "the pruned tools were completely printed")
    _report_pruning(args, tools, result.report)
    return 0


def never_sent_tokens(tools: Sequence[Any]) -> tuple[int, int]:
    """(tokens, tools): what the members a model never receives (MCP's icons
    and _meta) take of the tools' compact JSON, and how many tools have
    them."""
    tokens = holders = 0
    for tool in tools:
        definition = tool_definition(tool)
        members = [name for name in NEVER_SENT if name in definition]
        if members:
            holders += 1
            # Each member as it stands in the definition's JSON text: "name":value.
            tokens += sum(_native.count_json_tokens({name: definition[name]}) for name in members) - 2 * len(members)
    return tokens, holders


def _report_pruning(args: argparse.Namespace, tools: Sequence[Any], report: PruneReport) -> None:
    """The savings of `prune`: a table (or JSON) on standard error unless
    --quiet, the JSON in --report-file, and what the numbers mean."""
    encoding = args.encoding or DEFAULT_ENCODING
    unsent, holders = never_sent_tokens(tools)
    data = {**report.as_dict(), "encoding": encoding, "counted": "each tool definition as compact JSON, keys sorted",
            "never_sent_tokens": unsent}
    if report.fallback:
        _warn(report.fallback)
    if args.report_file:
        try:
            pathlib.Path(args.report_file).write_text(json.dumps(data, indent=2) + "\n", encoding="utf-8")
        except OSError as exc:
            raise Failure(f"{args.report_file}: {(exc.strerror or str(exc)).lower()}") from None
    if args.quiet:
        return
    if args.report == "json":
        print(json.dumps(data, indent=2), file=sys.stderr)
        return
    print(report.table(MAX_TABLE_ROWS), file=sys.stderr)
    _note(args, f"counted: each tool definition as compact JSON (keys sorted), in {encoding}")
    if unsent:
        share = 100.0 * unsent / report.tokens_before if report.tokens_before else 0.0
        _note(args, f"of the {report.tokens_before} tokens before, {unsent} ({share:.1f}%) are the "
                    f"{' and '.join(NEVER_SENT)} members of {holders} tools, which a model never receives")
    default = _native.runtime_default_system_policy()
    if not args.policy_system and _native.scoring_policy(default) == "prune_optional" and not report.fallback:
        kept = [t for t in report.tools if t.status not in (DROPPED, PASSED_THROUGH)
                and _native.effective_policy({}, t.name) == default]
        if kept:
            _note(args, f"{len(kept)} system tools were pruned under the default policy {default}, which keeps "
                        f"each one's required properties; --policy-system prune_all sends only the best-matching "
                        f"tools, whole (at most --max-tools, {args.max_tools or DEFAULT_MAX_TOOLS})")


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
    if directory.is_file():
        raise Failure(f"{args.dir}: is a file, not a catalog directory (`velthorn build {args.dir} DIR` "
                      "writes one)")
    if not directory.is_dir():
        raise Failure(f"{args.dir}: no such directory")
    tools_file = directory / "tools.json"
    if not tools_file.is_file():
        raise Failure(f"{args.dir}: not a catalog (it has no tools.json)")
    try:
        data = _catalog_file_bytes(tools_file)
    except OSError as exc:
        raise Failure(f"{tools_file}: {(exc.strerror or str(exc)).lower()}") from None
    document = read_document(tools_file, data)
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
    encodings = " or ".join(counted_with(directory, full)) or "none of the encodings known here"
    print(f"{PROG}: counted: each chunk and full schema as compact JSON, each enum value as text, in "
          f"{encodings} (recognised from the catalog's counts)", file=sys.stderr)
    return 0


def counted_with(directory: pathlib.Path, counts: dict[str, int], samples: int = 5) -> list[str]:
    """The encodings that give the token counts a catalog recorded for its
    largest full schemas (a catalog does not name the encoding it was
    built with). Switches the process's encoding."""
    texts = []
    for key in sorted(counts, key=counts.__getitem__, reverse=True)[:samples]:
        if key.startswith("/") or ".." in key.split("/"):
            continue  # a metadata file names only files inside the catalog
        try:
            texts.append((json.loads(_catalog_file_bytes(directory / key).decode("utf-8")), counts[key]))
        except (OSError, ValueError):
            continue
    if not texts:
        return []
    found = []
    for encoding in ENCODINGS[:4]:  # "gpt2" is r50k_base
        _native.configure_tokenizer_defaults(encoding=encoding)
        if all(_native.count_json_tokens(value) == count for value, count in texts):
            found.append(encoding)
    return found


def _policy(value: str) -> str:
    if value not in _native.tool_policies():
        raise argparse.ArgumentTypeError(f"invalid policy: {value} (one of {', '.join(_native.tool_policies())})")
    return value


def _encoding(value: str) -> str:
    try:
        return resolve_encoding(value)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def _positive(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected a positive whole number, not {value!r}")
    return number


def add_pruning_options(command: argparse.ArgumentParser) -> None:
    """The options of every command that prunes: the policies of the two
    families of tools and how many tools prune_all keeps."""
    command.add_argument("--policy-system", type=_policy, metavar="P",
                         help="policy of system tools (default: prune_optional)")
    command.add_argument("--policy-mcp", type=_policy, metavar="P",
                         help="policy of MCP tools, named mcp__... (default: prune_all)")
    command.add_argument("--max-tools", type=_positive, default=None, metavar="K",
                         help=f"under prune_all keep at most K tools by score (default: {DEFAULT_MAX_TOOLS})")


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog=PROG, description="Prune the tool definitions of language-model requests.",
                                  epilog="exit status: 0 on success, 1 when an input cannot be used, "
                                         "2 for wrong arguments")
    top.add_argument("--version", action="version", version=f"{PROG} {_native.get_version()}")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    encoding = dict(type=_encoding, default=None, metavar="NAME",
                    help=f"token encoding ({', '.join(ENCODINGS)}) or a model name such as gpt-4o "
                         f"(default: {DEFAULT_ENCODING})")
    quiet = dict(action="store_true", help="print no notes, progress or report; warnings and errors still")

    build = commands.add_parser("build", help="write a catalog of the tools of a file",
                                description="Decompose the tools of TOOLS.json into a catalog written to OUTDIR.")
    build.add_argument("tools", metavar="TOOLS.json", help="a list of tools (Anthropic, MCP or OpenAI form)")
    build.add_argument("outdir", metavar="OUTDIR",
                       help="new, empty, or an earlier catalog (files the catalog does not name are deleted)")
    build.add_argument("--encoding", **encoding)
    build.add_argument("--skip-bad", action="store_true",
                       help="build a catalog of the usable tools when some cannot be catalogued (else exit 1)")
    build.add_argument("-q", "--quiet", **quiet)
    build.set_defaults(run=cmd_build)

    count = commands.add_parser("count", help="count the tokens of files", description="Count tokens per file "
                                "and in total; '-' or no file reads standard input.")
    count.add_argument("files", nargs="*", metavar="FILE")
    count.add_argument("--encoding", **encoding)
    count.add_argument("-q", "--quiet", **quiet)
    count.set_defaults(run=cmd_count)

    policies = "\n".join(f"  {name:<28} {line}" for name, line in POLICIES.items())
    prune = commands.add_parser("prune", help="prune the tools of a request for a message",
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                description="Print the tools of TOOLS pruned for the user's message as JSON; the "
                                            "savings table goes to standard error.",
                                epilog=f"policies (system tools: --policy-system, MCP tools: --policy-mcp):\n"
                                       f"{policies}")
    prune.add_argument("tools", metavar="TOOLS",
                       help="a tools file, - for standard input, or a catalog directory written by build")
    prune.add_argument("--query", required=True, metavar="TEXT", help="the user's message")
    add_pruning_options(prune)
    prune.add_argument("--encoding", **encoding)
    prune.add_argument("-o", "--output", metavar="OUT.json", help="write the pruned tools there, not to stdout")
    prune.add_argument("--report", choices=("table", "json"), default="table",
                       help="the savings on standard error as a table (default) or as JSON")
    prune.add_argument("--report-file", metavar="FILE", help="also write the savings there, as JSON")
    prune.add_argument("-q", "--quiet", **quiet)
    prune.set_defaults(run=cmd_prune)

    inspect = commands.add_parser("inspect", help="show the tools, chunks and tokens of a catalog",
                                  description="Show the tools, chunks and token totals of a catalog directory.")
    inspect.add_argument("dir", metavar="DIR")
    inspect.set_defaults(run=cmd_inspect)

    add_prune_request(commands, encoding, add_pruning_options)
    from velthorn.serve.command import add_parser as add_serve_parser
    add_serve_parser(commands, add_pruning_options, _positive)
    return top


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    args = parser().parse_args(argv)
    # What an interrupt leaves behind; the commands say it as they go.
    args.on_interrupt = "nothing was written"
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
        # The module's long calls finish before Python sees the interrupt,
        # so an output is either untouched or completely written.
        print(f"\n{PROG} {args.command}: interrupted; {args.on_interrupt}", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
