"""The incremental catalog builder: entries, lookups, the cached index,
writing, export, and its refusal of re-entrant calls."""

import collections.abc
import inspect

import pytest

import velthorn._native as native
from conftest import configure_paths

WEATHER_SCHEMA = {
    "type": "object",
    "properties": {"city": {"type": "string"}, "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]}},
    "required": ["city"],
}


def entry(tool_id, server="srv", tool=None, schema=None):
    return {
        "id": tool_id,
        "server": server,
        "tool": tool or tool_id,
        "summary": "",
        "full_schema": {
            "name": tool_id,
            "description": "d",
            "inputSchema": schema or {"type": "object", "properties": {}},
        },
    }


@pytest.mark.parametrize(
    "owner, name, signature",
    [
        (None, "CatalogBuilder", "(memory_only=None, output_dir=None)"),
        ("CatalogBuilder", "add_tool", "($self, entry)"),
        ("CatalogBuilder", "get_tool_info", "($self, server_name, tool_name)"),
        ("CatalogBuilder", "build_index", "($self)"),
        ("CatalogBuilder", "write_catalog", "($self)"),
        ("CatalogBuilder", "to_catalog_dict", "($self, catalog_prefix=None)"),
    ],
)
def test_text_signatures(owner, name, signature):
    obj = getattr(getattr(native, owner), name) if owner else getattr(native, name)
    assert obj.__text_signature__ == signature


def test_a_fresh_builder_builds_the_empty_catalog(default_settings):
    builder = native.CatalogBuilder()
    result = builder.build_index()
    assert list(result) == ["files", "tools"]
    assert result == native.build_catalog_index([], [])
    assert result["tools"] == []
    assert builder.get_tool_info("a", "b") is None


def test_lookups_return_the_latest_entry_for_a_pair(default_settings):
    builder = native.CatalogBuilder()
    first, second, other = entry("t1", tool="t1"), entry("t1b", tool="t1"), entry("t2")
    for e in (first, second, other):
        builder.add_tool(e)
    builder.add_tool(5)  # any shape is accepted, filed under ("", "")
    assert builder.get_tool_info("srv", "t1") == second
    assert builder.get_tool_info("srv", "t2") == other
    assert builder.get_tool_info("", "") == 5
    assert builder.get_tool_info("SRV", "t1") is None
    assert builder.build_index()["tools"] == [first, second, other, 5]


def test_lookup_keys_cannot_run_together(default_settings):
    builder = native.CatalogBuilder()
    builder.add_tool(entry("x", server="a:", tool="b"))
    assert builder.get_tool_info("a", ":b") is None
    assert builder.get_tool_info("a:", "b")["id"] == "x"


def test_the_index_is_built_once_until_the_next_tool(default_settings):
    builder = native.CatalogBuilder()
    builder.add_tool(entry("get_weather", schema=WEATHER_SCHEMA))
    first = builder.build_index()
    assert first == native.build_catalog_index([entry("get_weather", schema=WEATHER_SCHEMA)], ["celsius", "fahrenheit"])
    assert list(first["files"]) == sorted(first["files"])
    assert {"schemas/decomposed/celsius.md", "schemas/decomposed/fahrenheit.md"} <= set(first["files"])

    # A rebuild would follow the new prefix; the cached index does not.
    configure_paths(decomposed_prefix="other/")
    assert builder.build_index() == first
    builder.add_tool(entry("t2"))
    rebuilt = builder.build_index()
    assert "other/t2.json" in rebuilt["files"] and len(rebuilt["tools"]) == 2


def test_to_catalog_dict_exports_the_index(default_settings):
    builder = native.CatalogBuilder()
    builder.add_tool(entry("get_weather", schema=WEATHER_SCHEMA))
    default = builder.to_catalog_dict()
    assert default == native.catalog_index_to_catalog_dict(builder.build_index())
    renamed = builder.to_catalog_dict("x")
    for kind in ("json", "md"):
        for ours, theirs in zip(default[kind], renamed[kind], strict=True):
            assert theirs["file_path"] == "x/" + ours["file_path"].removeprefix("catalog/")
            assert {**theirs, "file_path": None} == {**ours, "file_path": None}
    configure_paths(catalog_prefix="p")
    assert builder.to_catalog_dict()["json"][0]["file_path"].startswith("p/")


def test_write_catalog_writes_the_index_and_returns_it(default_settings, tmp_path):
    out = tmp_path / "out"
    (out / "schemas/full").mkdir(parents=True)  # an earlier catalog's directory
    (out / "tools.json").write_text("[]")
    (out / "schemas/full/metadata.json").write_text("{}")
    (out / "stale.md").write_text("x")
    builder = native.CatalogBuilder(output_dir=str(out))
    builder.add_tool(entry("get_weather", schema=WEATHER_SCHEMA))
    result = builder.write_catalog()
    assert result == builder.build_index()
    for key, text in result["files"].items():
        assert (out / key).read_text() == text
    assert not (out / "stale.md").exists()  # pruned, as configured by default


def test_write_catalog_follows_the_configured_pruning(default_settings, tmp_path):
    configure_paths(builder_flags=(False, False))
    (tmp_path / "stale.md").write_text("x")
    native.CatalogBuilder(output_dir=str(tmp_path)).write_catalog()
    assert (tmp_path / "stale.md").exists() and (tmp_path / "tools.json").exists()


def test_memory_only_is_fixed_at_construction(default_settings, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert native.CatalogBuilder(memory_only=True, output_dir="out").write_catalog()["tools"] == []
    configure_paths(builder_flags=(True, True))
    builder = native.CatalogBuilder()
    configure_paths(builder_flags=(False, True))
    builder.add_tool(entry("t"))
    assert builder.write_catalog() == builder.build_index()
    assert list(tmp_path.iterdir()) == []


def test_the_default_directory_is_read_when_writing(default_settings, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    configure_paths(default_catalog_dir="first")
    builder = native.CatalogBuilder()
    configure_paths(default_catalog_dir="second")
    builder.write_catalog()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["second"]
    assert (tmp_path / "second/tools.json").read_text() == "[]"


def test_a_failed_write_raises_os_error_and_keeps_the_index(default_settings, tmp_path):
    (tmp_path / "file").write_text("")
    builder = native.CatalogBuilder(output_dir=str(tmp_path / "file" / "out"))
    builder.add_tool(entry("t"))
    with pytest.raises(OSError) as caught:
        builder.write_catalog()
    assert str(caught.value) == f"Not a directory (os error 20): {tmp_path}/file/out"
    assert builder.build_index()["tools"] == [entry("t")]


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: native.CatalogBuilder(memory_only=1), "memory_only"),
        (lambda: native.CatalogBuilder(output_dir=b"x"), "output_dir"),
        (lambda: native.CatalogBuilder().get_tool_info(1, "t"), "server_name"),
        (lambda: native.CatalogBuilder().get_tool_info("s", None), "tool_name"),
        (lambda: native.CatalogBuilder().to_catalog_dict(5), "catalog_prefix"),
        (lambda: native.CatalogBuilder().add_tool({1: 2}), "entry"),
    ],
)
def test_wrong_argument_types_raise_type_error(default_settings, call, param):
    with pytest.raises(TypeError) as caught:
        call()
    assert f"while processing '{param}'" in caught.value.__notes__


def test_arguments_follow_the_calling_convention(default_settings):
    with pytest.raises(TypeError):
        native.CatalogBuilder().build_index(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        native.CatalogBuilder(x=1)
    assert native.CatalogBuilder(None, None).get_tool_info(server_name="a", tool_name="b") is None


class Reentrant(collections.abc.Mapping):
    """A mapping that calls back into the builder while it is converted."""

    def __init__(self, builder, action, swallow):
        self.builder, self.action, self.swallow = builder, action, swallow
        self.seen = []

    def __getitem__(self, key):
        try:
            self.action(self.builder)
        except RuntimeError as error:
            self.seen.append(error)
            if not self.swallow:
                raise
        return {"id": "inner", "server": "s", "tool": "t"}[key]

    def __iter__(self):
        return iter(["id", "server", "tool"])

    def __len__(self):
        return 3


@pytest.mark.parametrize(
    "action",
    [
        lambda b: b.add_tool({"id": "sneaky"}),
        lambda b: b.get_tool_info("s", "t"),
        lambda b: b.build_index(),
        lambda b: b.write_catalog(),
        lambda b: b.to_catalog_dict(),
    ],
)
def test_reentrant_calls_are_refused(default_settings, action):
    builder = native.CatalogBuilder(memory_only=True)
    builder.add_tool(entry("outer"))

    # Swallowed inside the mapping: the running add_tool completes.
    mapping = Reentrant(builder, action, swallow=True)
    builder.add_tool(mapping)
    assert mapping.seen and all(isinstance(e, RuntimeError) for e in mapping.seen)
    assert [t["id"] for t in builder.build_index()["tools"]] == ["outer", "inner"]

    # Propagated: add_tool fails and the builder is unchanged and usable.
    with pytest.raises(RuntimeError):
        builder.add_tool(Reentrant(builder, action, swallow=False))
    assert [t["id"] for t in builder.build_index()["tools"]] == ["outer", "inner"]
    assert builder.get_tool_info("s", "t")["id"] == "inner"


def test_the_class_is_sealed(default_settings):
    with pytest.raises(TypeError):
        type("Sub", (native.CatalogBuilder,), {})
    assert inspect.signature(native.CatalogBuilder).parameters.keys() == {"memory_only", "output_dir"}
