"""Builds a catalog from a file of tool definitions, writes it to a directory
and shows what the decomposition saves.

The tools file holds a JSON list of tools (Anthropic, MCP or OpenAI function
format), an object with such a list under "tools", or a single tool; tools
that cannot be used are named in a warning and left out. Paths are taken
from the current directory.
"""

import argparse
import pathlib
import sys

import velthorn._native as native
from velthorn.cli import output_problem
from velthorn.toolfile import ToolFileError, read_tools_file

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_TOOLS = HERE / "tools.json"
DEFAULT_OUTPUT = HERE.parent / "build" / "example-catalog"
# Up to this many chunks are all listed; beyond it only the largest, unless --all.
LIST_ALL_UP_TO = 40
LARGEST = 20

EPILOG = """exit status: 0 when the catalog was written, 1 when the tools file or the
output directory is unusable (the message says why), 2 for wrong arguments."""


def shown(path: pathlib.Path) -> str:
    """A path as the user would type it from the current directory."""
    path = pathlib.Path(path)
    try:
        return str(path.resolve().relative_to(pathlib.Path.cwd().resolve()))
    except ValueError:
        return str(path)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="build_catalog.py", description=__doc__.split("\n\n")[0].replace("\n", " "), epilog=EPILOG)
    parser.add_argument("tools", nargs="?", type=pathlib.Path, default=DEFAULT_TOOLS, metavar="TOOLS_JSON",
                        help=f"the tools file (default: {shown(DEFAULT_TOOLS)})")
    parser.add_argument("output_dir", nargs="?", type=pathlib.Path, default=DEFAULT_OUTPUT, metavar="OUTPUT_DIR",
                        help="where the catalog is written; files there that the catalog does not name are "
                             f"deleted, so it must be new, empty or an earlier catalog (default: {shown(DEFAULT_OUTPUT)})")
    parser.add_argument("--all", action="store_true",
                        help=f"list every chunk (by default more than {LIST_ALL_UP_TO} are cut to the {LARGEST} largest)")
    return parser.parse_args(argv)


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}{'' if count == 1 else 's'}"


def chunk_kind(entry, key):
    if entry["language"] == "markdown":
        return "enum"
    return "root" if native.get_root_tool_key(key) == key else "optional"


def main(argv=None) -> int:
    args = parse_args(argv)
    tools_name, out_name = shown(args.tools), shown(args.output_dir)
    try:
        toolset = read_tools_file(args.tools)
    except ToolFileError as exc:
        print(f"error: {exc}", file=sys.stderr)
        return 1
    for skipped in toolset.skipped:
        print(f"warning: {tools_name}: left out {skipped}", file=sys.stderr)
    if not toolset.tools:
        found = f"none of its {len(toolset.skipped)} tools is usable" if toolset.skipped else "it holds no tools"
        print(f"error: {tools_name}: {found}", file=sys.stderr)
        return 1
    problem = output_problem(args.output_dir)
    if problem:
        print(f"error: {out_name}: {problem}", file=sys.stderr)
        return 1

    catalog = native.build_catalog_from_tools(toolset.tools)
    try:
        native.write_catalog_index(catalog, str(args.output_dir))
    except OSError as exc:
        print(f"error: {out_name}: cannot write the catalog: {exc}", file=sys.stderr)
        return 1
    exported = native.catalog_index_to_catalog_dict(catalog)
    prefix = native.path_catalog_prefix() + "/"
    chunks = []  # (tokens, path on disk, kind)
    for entry in exported["json"] + exported["md"]:
        key = entry["file_path"].removeprefix(prefix)
        chunks.append((entry.get("token_count", 0), f"{out_name}/{key}", chunk_kind(entry, key)))
    kinds = {kind: sum(1 for *_, k in chunks if k == kind) for kind in ("root", "optional", "enum")}

    # The full copies and the root chunks have the same form, so they compare fairly.
    full = sum(native.count_json_tokens(entry["full_schema"]) for entry in catalog["tools"])
    print(f"{tools_name}: {plural(len(toolset.tools), 'tool')}, {full} tokens in full")
    print(f"catalog written to {out_name}: {plural(len(catalog['files']), 'file')}, "
          f"of which {plural(len(chunks), 'chunk')} "
          f"({kinds['root']} root, {kinds['optional']} optional-property, {kinds['enum']} enum-value); "
          f"the others are full copies and indexes")
    print()
    listed = chunks
    if len(chunks) > LIST_ALL_UP_TO and not args.all:
        listed = sorted(chunks, key=lambda chunk: -chunk[0])[:LARGEST]
        print(f"the {LARGEST} largest of {len(chunks)} chunks (--all lists every one):")
    print(f"{'tokens':>6}  chunk")
    for tokens, path, _ in listed:
        print(f"{tokens:>6}  {path}")
    floor = sum(tokens for tokens, _, kind in chunks if kind == "root")
    print()
    print(f"required properties only (root chunks): {floor} tokens, {100 * floor / max(full, 1):.0f}% of the full tools")
    return 0


if __name__ == "__main__":
    sys.exit(main())
