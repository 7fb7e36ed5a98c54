"""Reading tool definitions from a JSON file, for the package's commands.

The catalog functions of ``velthorn._native`` are lenient: whatever is not a
usable tool is passed over without a word. A person handing over a file
wants to hear what went wrong instead, so this module reads the file with
errors of one line (naming the file and, for bad JSON, the line and column),
recognises the common shapes of a tools file and of a tool, and names every
tool it leaves out, with the reason.

A tools file holds one of:

- a list of tools;
- an object with such a list under "tools" (a request body, an MCP
  ``tools/list`` result);
- a single tool.

A tool is one of the forms ``velthorn.formats`` recognises (which the
pipeline takes too: a tool this module keeps, ``velthorn.prune`` accepts,
and the other way round), whose inner definition is taken for the nested
OpenAI form; or a catalog entry as made by ``prepare_tool_entry`` (an "id"
and a "full_schema" object), kept as it is.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass

from velthorn import _native
from velthorn.formats import schema_member, tool_definition

__all__ = ["SkippedTool", "ToolFileError", "ToolSet", "read_document", "read_text", "read_tools_file",
           "tool_items",
           "tools_from_document"]


class ToolFileError(ValueError):
    """A tools file that cannot be read or understood. Its text is one line:
    "path: reason", or "path:line:column: reason" where the place is known."""

    def __init__(self, path: str | None, reason: str, line: int | None = None, column: int | None = None):
        self.path = path
        self.reason = reason
        self.line = line
        self.column = column
        where = path if path is not None else "<tools>"
        if line is not None:
            where += f":{line}:{column}"
        super().__init__(f"{where}: {reason}")


@dataclass(frozen=True)
class SkippedTool:
    """A tool left out: its place in the file's list (from 1), its name when
    it has one, the start of its JSON text (to find a nameless one by), and
    why it was left out."""

    position: int
    name: str | None
    excerpt: str
    reason: str

    def __str__(self) -> str:
        label = json.dumps(self.name, ensure_ascii=False) if self.name else self.excerpt
        return f"tool {self.position} {label}: {self.reason}"


def excerpt(value, limit: int = 50) -> str:
    try:
        text = json.dumps(value, ensure_ascii=False)
    except (TypeError, ValueError, RecursionError):
        text = repr(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


@dataclass(frozen=True)
class ToolSet:
    """The usable tools, in the form the catalog functions take, and the
    tools that were left out."""

    tools: list
    skipped: list[SkippedTool]


def kind_of(value) -> str:
    """The JSON kind of a parsed value, for messages."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "a list"
    return "an object"


def _reject_constant(name: str):
    raise ValueError(f"{name} is not valid JSON")


def read_tools_file(path: str | os.PathLike) -> ToolSet:
    """Reads and recognises a tools file; raises ToolFileError when the file
    cannot be read, is not JSON, or holds no list of tools. The path is taken
    as given, so relative paths start from the current directory."""
    return tools_from_document(read_document(path), os.fspath(path))


def read_text(path: str | os.PathLike, data: bytes | None = None) -> str:
    """The UTF-8 text of a file (of `data` when given, read from elsewhere
    and named `path`); raises ToolFileError when it cannot be read or is not
    UTF-8 text."""
    shown = os.fspath(path)
    if data is None:
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except FileNotFoundError:
            raise ToolFileError(shown, "no such file") from None
        except IsADirectoryError:
            raise ToolFileError(shown, "is a directory, not a file") from None
        except OSError as exc:
            raise ToolFileError(shown, (exc.strerror or str(exc)).lower()) from None
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        column = exc.start - (data.rfind(b"\n", 0, exc.start) + 1) + 1
        raise ToolFileError(shown, f"not UTF-8 text (byte 0x{data[exc.start]:02x})", line, column) from None


def read_document(path: str | os.PathLike, data: bytes | None = None) -> object:
    """The parsed JSON document of a file (of `data` when given, read from
    elsewhere and named `path`); raises ToolFileError when the file cannot
    be read or is not JSON."""
    shown = os.fspath(path)
    text = read_text(path, data)
    if not text.strip():
        raise ToolFileError(shown, "the file is empty")
    try:
        document = json.loads(text, parse_constant=_reject_constant)
    except json.JSONDecodeError as exc:
        reason = f"invalid JSON: {exc.msg}"
        if exc.msg == "Extra data":
            found = ("holds one JSON value per line (JSON Lines)" if _is_json_lines(text)
                     else "goes on after its first JSON value")
            reason += (f": the file {found}, but one value is expected: a list of tools, "
                       'an object with a "tools" list, or one tool')
        raise ToolFileError(shown, reason, exc.lineno, exc.colno) from None
    except ValueError as exc:  # NaN or Infinity
        raise ToolFileError(shown, str(exc)) from None
    except RecursionError:
        raise ToolFileError(shown, "nested too deeply") from None
    return document


def _is_json_lines(text: str) -> bool:
    """Whether the first line of a text is a JSON value by itself."""
    try:
        json.loads(text.lstrip().split("\n", 1)[0])
    except ValueError:
        return False
    return True


def tool_items(document, path: str | None = None) -> list:
    """The items of the list of tools a parsed tools file holds, as they
    are, before they are recognised; raises ToolFileError when it holds no
    list of tools."""
    if isinstance(document, dict):
        if "tools" in document:
            items = document["tools"]
            if not isinstance(items, list):
                raise ToolFileError(path, f'"tools" is {kind_of(items)}, not a list of tools')
        elif looks_like_tool(document):
            items = [document]
        else:
            keys = ", ".join(repr(key) for key in list(document)[:5]) or "none"
            raise ToolFileError(
                path, f'expected a list of tools, an object with a "tools" list, or one tool; '
                      f"found an object with the keys {keys}")
    elif isinstance(document, list):
        items = document
    else:
        raise ToolFileError(path, f"expected a list of tools, found {kind_of(document)}")
    return items


def tools_from_document(document, path: str | None = None) -> ToolSet:
    """Recognises the tools of a parsed tools file (see the module's text);
    `path` names the file in errors. Raises ToolFileError for a document
    that holds no list of tools."""
    items = tool_items(document, path)
    tools: list = []
    skipped: list[SkippedTool] = []
    first_seen: dict[str, int] = {}
    for position, item in enumerate(items, 1):
        tool, name, reason = recognise(item)
        if reason is None and name in first_seen:
            reason = f"the name repeats tool {first_seen[name]}, whose definition is kept"
        if reason is not None:
            skipped.append(SkippedTool(position, name, excerpt(item), reason))
            continue
        first_seen[name] = position
        tools.append(tool)
    return ToolSet(tools, skipped)


def looks_like_tool(value: dict) -> bool:
    return "name" in value or "function" in value or "full_schema" in value


def recognise(item) -> tuple[object, str | None, str | None]:
    """(the tool to catalog, its name, None), or (None, name if any, why it
    is left out)."""
    if not isinstance(item, dict):
        return None, None, f"is {kind_of(item)}, not a tool object"
    if isinstance(item.get("id"), str) and item["id"] and isinstance(item.get("full_schema"), dict):
        return item, item["id"], name_problem(item["id"])
    if "name" not in item and "function" in item and not isinstance(item["function"], dict):
        return None, None, f'its "function" is {kind_of(item["function"])}, not an object'
    definition = tool_definition(item)
    name = definition.get("name")
    if "name" not in definition:
        kind = definition.get("type")
        if isinstance(kind, str) and kind:
            return None, None, f'is a "{kind}" tool without a "name"'
        return None, None, 'has no "name"'
    if not isinstance(name, str):
        return None, None, f'its "name" is {kind_of(name)}, not a string'
    problem = name_problem(name)
    if problem is None:
        # A null schema is a tool without one, as the pipeline reads it.
        key = schema_member(item)
        if key is not None and definition[key] is not None and not isinstance(definition[key], dict):
            problem = f'its "{key}" is {kind_of(definition[key])}, not a JSON Schema object'
    return (None if problem else definition), name or None, problem


def name_problem(name: str) -> str | None:
    """Why a tool name cannot name catalog files, or None. A name is one
    component of the catalog's file paths: a "/" would file the tool under
    another tool's directory, and the catalog reads a tool's id back from
    its root file's name by taking the JSON extension off its end, as often
    as it repeats there ("a.json" would come back as "a"). The catalog's
    metadata files take the name "metadata" in both of its schema folders."""
    if not name:
        return 'its "name" is empty'
    bad = next((char for char in name if char in "/\\\0"), None)
    if bad is not None:
        return f'its "name" holds {json.dumps(bad)}, which a catalog file name cannot hold'
    if name in (".", ".."):
        return f'its "name" {name!r} is not a usable file name'
    json_ext = _native.path_json_ext()
    if json_ext and name.endswith(json_ext):
        return (f'its "name" ends with {json.dumps(json_ext)}, which the catalog takes off a tool\'s name '
                f'when it reads it back from its files')
    if name == "metadata":
        return 'its "name" "metadata" is taken by the catalog\'s own metadata files'
    return None
