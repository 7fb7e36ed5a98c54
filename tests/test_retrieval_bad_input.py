"""The retrieval functions' surface: their signatures, and any Python value
in any argument gives a result or an ordinary exception, never a crash or an
internal failure."""

import collections
import os

import pytest

import velthorn._native as native

from retrieval_support import native_index, weather_catalog


@pytest.mark.parametrize(
    "owner, name, signature",
    [
        (None, "load_catalog", "(dir_path)"),
        (None, "retrieve_core",
         "(data, store_json_files, survivor_json_files, apply_decomposed_score_filter=False, policy_options=None)"),
        (None, "retrieve_tools", "(data, catalog, apply_decomposed_score_filter=False, preserve_values=None, ctx=None)"),
        (None, "resolve_build_catalog", "(catalog, survivor_data)"),
        (None, "retrieve_catalog_tool_count", "(data)"),
        (None, "chunk_survivor_key", "(item, section)"),
        (None, "removed_chunks", "(full_catalog, surviving, apply_decomposed_score_filter=False)"),
        (None, "resolve_survivors_from_names", "(index, survivors)"),
        (None, "recompose_tools_from_names", "(tools, survivors, ctx=None)"),
        ("DecomposedCatalog", "from_catalog_dict", "($cls, data)"),
        ("DecomposedCatalog", "from_catalog_index", "($cls, index)"),
        ("DecomposedCatalog", "has_json", "($self, key)"),
        ("DecomposedCatalog", "get_json", "($self, key)"),
    ],
)
def test_text_signatures(owner, name, signature):
    obj = getattr(getattr(native, owner), name) if owner else getattr(native, name)
    assert obj.__text_signature__ == signature


def test_the_decomposed_catalog_class():
    cls = native.DecomposedCatalog
    assert cls.__doc__ == "In-memory decomposed catalog JSON, backed by the native DecomposedCatalog."
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def cyclic_list():
    a = []
    a.append(a)
    return a


class Exploding(collections.abc.Mapping):
    def __getitem__(self, key):
        raise RuntimeError("boom")

    def __iter__(self):
        return iter(["json"])

    def __len__(self):
        return 1


class BadHandle:
    def native_handle(self):
        raise RuntimeError("no handle")

    tools = property(lambda self: [b"x"])
    files = {}


ODD = [
    None, True, 0, -1, 2**70, 1.5, float("nan"), "", "x", b"x", [], [None, 1, "x"], {}, {1: 2},
    {"json": None, "md": 5}, {"tools": "x", "files": [1]},
    {"json": [None, 1, {"file_path": None}, {"file_path": "schemas/decomposed/t/x.json", "content": [], "score": "nan"}],
     "md": [{"content": 5, "score": {}}, {"content": "x", "score": "1e999"}]},
    {"tools": [5], "properties": {"5": 5}, "enums": [None]},
    [[[[[[[[]]]]]]]], cyclic_list(), Exploding(), BadHandle(), object(), (x for x in range(3)),
    {"system_policy": 5, "per_tool": {"a": "nope"}, "tool_kind": 1},
]


def calls():
    index, catalog = weather_catalog()
    selection = {"json": catalog["json"], "md": catalog["md"]}
    decomposed = native.DecomposedCatalog.from_catalog_dict(catalog)
    table = [
        (native.load_catalog, [os.path.dirname(__file__)]),
        (native.DecomposedCatalog.from_catalog_dict, [catalog]),
        (native.DecomposedCatalog.from_catalog_index, [index]),
        (decomposed.has_json, ["schemas/decomposed/get_weather.json"]),
        (decomposed.get_json, ["schemas/decomposed/get_weather.json"]),
        (native.retrieve_core, [selection, {}, {}, True, {"prune_optional_tools": ["get_weather"]}]),
        (native.retrieve_tools, [selection, index, True, ["celsius"], {"system_policy": "prune_optional"}]),
        (native.resolve_build_catalog, [index, selection]),
        (native.retrieve_catalog_tool_count, [catalog]),
        (native.chunk_survivor_key, [catalog["json"][0], "json"]),
        (native.removed_chunks, [catalog, selection, True]),
        (native.resolve_survivors_from_names, [index, {"tools": ["get_weather"]}]),
        (native.recompose_tools_from_names, [index.tools, {"tools": ["get_weather"]}, None]),
    ]
    return [pytest.param(fn, args, id=fn.__name__) for fn, args in table]


@pytest.mark.parametrize("fn, args", calls())
def test_odd_values_in_every_argument(fn, args, capfd):
    fn(*args)  # the valid call works
    for position in range(len(args)):
        for value in ODD:
            changed = list(args)
            changed[position] = value
            try:
                fn(*changed)
            except Exception:
                pass  # an ordinary exception is a documented outcome
    capfd.readouterr()


def test_large_selections_of_nonsense_paths(capfd):
    index = native_index([{"name": "t", "input_schema": {"type": "object", "properties": {"a": {"type": "string"}}}}])
    paths = ["", "/", ".", "..", "//", "schemas/decomposed", "schemas/decomposed/", "schemas/decomposed/..",
             "schemas/decomposed/../t.json", "schemas/decomposed/t/../../x.json", "\x00", "schemas/decomposed/\udcff"]
    data = {"json": [{"file_path": p, "score": 1.0} for p in paths if "\udcff" not in p]}
    assert isinstance(native.retrieve_tools(data, index), list)
    with pytest.raises(UnicodeEncodeError):
        native.retrieve_tools({"json": [{"file_path": paths[-1]}]}, index)
    capfd.readouterr()


class Weird(str):
    pass


def deep(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


# Selections read the way any JSON argument is read: retrieve_tools reads
# its selection in two steps (recording it with the interpreter lock, building
# it without), and must give the same values and the same errors.
SELECTIONS = [
    {"json": [{"file_path": 5}], "md": [{"content": Weird("x")}]},
    {"json": [{1: "not a str key"}]},
    {"json": [{"file_path": "\ud800"}]},
    {"json": [{"score": 2**70}]},
    {"json": [{"score": 2**200}]},
    {"json": [{"score": -2**63}, {"score": 2**64 - 1}, {"score": float("nan")}, {"score": float("-inf")}]},
    {"json": [{"file_path": "schemas/decomposed/get_weather.json", "score": True}], "md": ({"content": "c"},)},
    {"json": Exploding()},
    {"json": [b"bytes"]},
    {"json": [{"x": deep(100_000)}]},
    {"json": [cyclic_list()]},
    {"json": [{"a": {1, 2}}, {"b": frozenset()}, {"c": (1, 2)}]},
]


@pytest.mark.parametrize("data", SELECTIONS, ids=range(len(SELECTIONS)))
def test_the_selection_is_read_as_any_json_argument(data, capfd):
    index, _ = weather_catalog()

    def outcome(call):
        try:
            return "ok", call()
        except Exception as e:  # compared below: type and message
            return type(e).__name__, str(e)

    read = outcome(lambda: native.retrieve_tools(data, index))
    reference = outcome(lambda: native.retrieve_core(data, None, None))
    assert read[0] == reference[0]
    if read[0] != "ok":
        assert read[1] == reference[1]
    capfd.readouterr()
