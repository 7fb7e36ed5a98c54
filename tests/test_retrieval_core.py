"""Recomposition of tools from selected chunks (retrieve_core) and the enum
filter by score."""


import pytest

import velthorn._native as native

from retrieval_support import ADDRESS_SCHEMA, entry, store_of

ROOT = "schemas/decomposed/t.json"


def catalog_of(schema, name="t", description="d"):
    built = native.build_catalog_from_tools([{"name": name, "description": description, "input_schema": schema}])
    return native.catalog_index_to_catalog_dict(built)


def address_catalog():
    return catalog_of(ADDRESS_SCHEMA)


def test_worked_example_pulls_in_the_enclosing_property():
    catalog = address_catalog()
    zip_entry = entry(catalog, "schemas/decomposed/t/address/zip.json")
    tools = native.retrieve_core([zip_entry], store_of(catalog), None)
    assert tools == [
        {
            "description": "d",
            "inputSchema": {
                "properties": {
                    "address": {
                        "description": "Postal address",
                        "properties": {"zip": {"type": "string"}},
                        "type": "object",
                    },
                    "city": {"type": "string"},
                },
                "required": ["city"],
                "type": "object",
            },
            "name": "t",
        }
    ]


def test_a_nested_chunk_works_without_its_enclosing_chunk():
    catalog = address_catalog()
    store = store_of(catalog)
    del store["schemas/decomposed/t/address.json"]
    (tool,) = native.retrieve_core([entry(catalog, "schemas/decomposed/t/address/zip.json")], store, None)
    assert tool["inputSchema"]["properties"]["address"] == {"properties": {"zip": {"type": "string"}}}


def test_two_levels_of_enclosing_chunks():
    store = {
        "schemas/decomposed/t.json": {"id": "t", "name": "t", "inputSchema": {"type": "object", "properties": {}}},
        "schemas/decomposed/t/a.json": {"inputSchema": {"properties": {"a": {"type": "object", "title": "A"}}}},
        "schemas/decomposed/t/a/b.json": {"inputSchema": {"properties": {"a": {"properties": {"b": {"title": "B"}}}}}},
        "schemas/decomposed/t/a/b/c.json": {
            "inputSchema": {"properties": {"a": {"properties": {"b": {"properties": {"c": {"title": "C"}}}}}}}
        },
    }
    (tool,) = native.retrieve_core([{"file_path": "schemas/decomposed/t/a/b/c.json"}], store, None)
    assert tool == {
        "inputSchema": {
            "properties": {
                "a": {"properties": {"b": {"properties": {"c": {"title": "C"}}, "title": "B"}}, "title": "A", "type": "object"}
            },
            "type": "object",
        },
        "name": "t",
    }


def test_root_and_chunk_of_one_tool_give_one_tool():
    catalog = address_catalog()
    data = [entry(catalog, ROOT), entry(catalog, "schemas/decomposed/t/address/street.json")]
    (tool,) = native.retrieve_core(data, store_of(catalog), None)
    assert set(tool["inputSchema"]["properties"]) == {"address", "city"}
    assert tool["inputSchema"]["properties"]["address"]["properties"] == {"street": {"type": "string"}}
    assert "id" not in tool


def test_tools_are_grouped_by_root_key():
    built = native.build_catalog_from_tools(
        [
            {"name": "a", "input_schema": {"type": "object", "properties": {"x": {"type": "string"}}}},
            {"name": "b", "input_schema": {"type": "object", "properties": {"y": {"type": "integer"}}}},
        ]
    )
    catalog = native.catalog_index_to_catalog_dict(built)
    # Any spelling of a path resolves to its decomposed key.
    data = [
        {"file_path": "/srv/out/catalog/schemas/decomposed/a/x.json"},
        {"file_path": "./schemas//decomposed/b/y.json"},
        {"file_path": "catalog/schemas/decomposed/a.json"},
    ]
    tools = native.retrieve_core(data, store_of(catalog), None)
    assert sorted(tools, key=lambda t: t["name"]) == [
        {"description": "", "inputSchema": {"properties": {"x": {"type": "string"}}, "type": "object"}, "name": "a"},
        {"description": "", "inputSchema": {"properties": {"y": {"type": "integer"}}, "type": "object"}, "name": "b"},
    ]


def test_a_tool_without_root_chunk_is_built_on_a_default():
    store = {"schemas/decomposed/ghost/x.json": {"id": "ghost", "inputSchema": {"properties": {"x": {"type": "string"}}}}}
    tools = native.retrieve_core([{"file_path": "schemas/decomposed/ghost/x.json"}], store, None)
    assert tools == [{"inputSchema": {"properties": {"x": {"type": "string"}}, "type": "object"}, "name": "ghost"}]


@pytest.mark.parametrize(
    "root, chunk, name",
    [
        ({"name": "t", "id": "t"}, {}, "t"),
        ({"name": "t"}, {"name": "u"}, "u"),
        ({"name": "t"}, {"name": ""}, "t"),  # an empty merged name falls back to the root's
        ({"name": "t"}, {"name": 5}, "t"),
        ({"name": 5}, {}, "t"),  # no usable name: the root key's stem
        ({}, {"id": "x"}, "t"),
    ],
)
def test_naming(root, chunk, name):
    store = {ROOT: root, "schemas/decomposed/t/x.json": chunk}
    (tool,) = native.retrieve_core([{"file_path": "schemas/decomposed/t/x.json"}], store, None)
    assert tool["name"] == name and "id" not in tool


def test_survivor_files_replace_store_files():
    store = {ROOT: {"name": "t", "v": 1}, "schemas/decomposed/t/x.json": {"w": 1}}
    survivors = {"catalog/schemas/decomposed/t/x.json": {"w": 2}, ROOT: {"name": "t", "v": 2}}
    data = [{"file_path": "schemas/decomposed/t/x.json"}]
    assert native.retrieve_core(data, store, survivors) == [{"name": "t", "v": 2, "w": 1}]
    survivors = {"schemas/decomposed/t/x.json": {"w": 2}}
    assert native.retrieve_core(data, store, survivors) == [{"name": "t", "v": 1, "w": 2}]


def test_missing_files_warn_on_standard_error(capfd):
    store = {ROOT: {"name": "t"}, "schemas/decomposed/t/x.json": {"x": 1}}
    data = [
        {"file_path": "/out/schemas/decomposed/t/nope.json"},
        {"file_path": "schemas/decomposed/t/x.json"},
        {"file_path": "notes.json"},
    ]
    store["notes.json"] = {}  # found, but belongs to no tool: passed over silently
    assert native.retrieve_core(data, store, None) == [{"name": "t", "x": 1}]
    out, err = capfd.readouterr()
    assert (out, err) == ("", "Warning: File not found: /out/schemas/decomposed/t/nope.json\n")


@pytest.mark.parametrize("data", [None, 5, "schemas/decomposed/t.json", {"md": [{"file_path": ROOT}]}, [], {}])
def test_data_without_chunk_paths_gives_no_tools(data):
    assert native.retrieve_core(data, {ROOT: {"name": "t"}}, None) == []


def test_catalog_dictionary_members_contribute_paths():
    store = {ROOT: {"name": "t"}, **{f"schemas/decomposed/t/{k}.json": {k: 1} for k in "abcd"}}
    data = {
        "json": [{"file_path": "schemas/decomposed/t/a.json"}],
        "pinned": [{"file_path": "schemas/decomposed/t/b.json"}, "x"],
        "single": {"file_path": "schemas/decomposed/t/c.json"},
        "md": [{"file_path": "schemas/decomposed/t/d.json"}],
        "other": 5,
    }
    assert native.retrieve_core(data, store, None) == [{"a": 1, "b": 1, "c": 1, "name": "t"}]


SCORES = [
    ("0.5", False),  # at the threshold: dropped
    (" 0.7 ", True),
    ("\u00a00.7\n", True),
    (0.5, False),
    (0.51, True),
    (1, True),
    ("1e0", True),
    ("nan", True),  # NaN never compares below the threshold
    (float("nan"), False),  # a NaN float arrives as null: no readable score
    ("abc", False),
    (True, False),
    (None, False),
    ("+0.9", True),
    ("--1", False),
]


@pytest.mark.parametrize("score, survives", SCORES)
def test_decomposed_score_filter(score, survives):
    store = {ROOT: {"name": "t"}, "schemas/decomposed/t/x.json": {"x": 1}, "schemas/decomposed/t/y.json": {"y": 1}}
    data = {
        "json": [
            {"file_path": "schemas/decomposed/t/x.json", "score": score},
            {"file_path": "schemas/decomposed/t/y.json", "score": 0.9},
        ],
        "pinned": [{"file_path": ROOT, "score": 0.0}],  # only "json" is filtered
    }
    (tool,) = native.retrieve_core(data, store, None, True)
    assert ("x" in tool) is survives
    (tool,) = native.retrieve_core(data, store, None, False)
    assert "x" in tool


def test_the_filter_reads_the_configured_threshold():
    store = {ROOT: {"name": "t"}, "schemas/decomposed/t/x.json": {"x": 1}}
    data = {"json": [{"file_path": ROOT, "score": 1.0}, {"file_path": "schemas/decomposed/t/x.json", "score": 0.2}]}
    native.configure_runtime_defaults(0.1, 0.2, 0.003, 3, "prune_optional", "prune_all")
    assert native.retrieve_core(data, store, None, True) == [{"name": "t", "x": 1}]


# Enum filtering


def enum_tool(values):
    return {ROOT: {"name": "t", "inputSchema": {"properties": {"v": {"enum": list(values)}}}}}


def filtered(values, scores, policy_options=None, name_of=str):
    data = {
        "json": [{"file_path": ROOT}],
        "md": [{"content": name_of(v), "score": s} for v, s in scores.items()],
    }
    (tool,) = native.retrieve_core(data, enum_tool(values), None, False, policy_options)
    return tool["inputSchema"]["properties"]["v"]["enum"]


@pytest.mark.parametrize(
    "values, scores, expected",
    [
        # Above the threshold from the three best on: every value that reaches it.
        (list("edcba"), {"a": 0.9, "b": 0.8, "c": 0.3, "d": 0.25, "e": 0.1}, list("abcd")),
        # One of the three best below it: exactly the three best.
        (list("abcd"), {"a": 0.9, "b": 0.1, "c": 0.8, "d": 0.05}, list("acb")),
        (list("ab"), {"a": 0.3, "b": 0.9}, list("ba")),
        (list("ab"), {"a": 0.01, "b": 0.1}, list("ba")),  # fewer than three are all kept
        (list("abcde"), {"zzz": 1.0}, list("abc")),  # nothing scored: the first three in order
        (list("abcd"), {"a": 0.5, "b": 0.5, "c": 0.5, "d": 0.5}, list("abcd")),  # ties keep array order
        (list("abcd"), {"d": 0.2, "c": 0.2, "b": 0.2, "a": 0.19}, list("bcd")),  # the threshold is inclusive
        ([], {"a": 1.0}, []),
    ],
)
def test_enum_values_are_ordered_and_cut_by_score(values, scores, expected):
    assert filtered(values, scores) == expected


def test_values_are_scored_by_their_text():
    # The string 5 and the number 5 share a text, hence a score.
    assert filtered(["x", 5, "5", True, None], {"5": 0.9, "true": 0.8, "null": 0.7, "x": 0.6}) == [5, "5", True, None, "x"]


def test_nan_scores_neither_win_nor_lose():
    values = list("abcdefgh")
    result = filtered(values, {v: "nan" for v in values} | {"c": 0.9})
    assert len(result) == 3 and set(result) <= set(values)


def test_an_empty_score_map_filters_nothing():
    store = enum_tool("abcde")
    for data in ([{"file_path": ROOT, "score": 1.0}], {"json": [{"file_path": ROOT}], "md": [{"content": "a"}]}):
        (tool,) = native.retrieve_core(data, store, None)
        assert tool["inputSchema"]["properties"]["v"]["enum"] == list("abcde")


def test_enum_lists_are_filtered_at_every_depth():
    # A property named enum holds an object: it is neither filtered nor searched.
    named_enum = {"enum": list("abcd"), "properties": {"x": {"enum": list("abcd")}}}
    schema = {
        "properties": {
            "enum": named_enum,
            "list": {"items": [{"enum": list("abcd")}], "anyOf": [{"enum": list("abcd")}]},
            "nested": {"properties": {"x": {"enum": list("abcd")}}},
        },
        "enum": list("abcd"),
    }
    store = {ROOT: {"name": "t", "inputSchema": schema}}
    data = {"json": [{"file_path": ROOT}], "md": [{"content": "d", "score": 0.9}]}
    (tool,) = native.retrieve_core(data, store, None)
    cut = ["d", "a", "b"]
    props = tool["inputSchema"]["properties"]
    assert tool["inputSchema"]["enum"] == cut
    assert props["enum"] == named_enum
    assert props["list"]["items"][0]["enum"] == cut and props["list"]["anyOf"][0]["enum"] == cut
    assert props["nested"]["properties"]["x"]["enum"] == cut


SCORED = {"a": 0.9, "b": 0.8, "c": 0.7, "d": 0.1, "e": 0.05}


@pytest.mark.parametrize(
    "options, expected",
    [
        ({"prune_optional_tools": ["t"], "system_preserve": ["e"]}, list("eabc")),
        ({"prune_optional_tools": ("t",), "mcp_preserve": ["d"]}, list("dabc")),
        ({"prune_optional_tools": ["t"], "system_preserve": ["e"], "mcp_preserve": ["d"]}, list("eabc")),
        ({"prune_optional_tools": ["t"], "required_by_tool": {"t": ["e", "d"]}, "system_preserve": ["a"]}, list("edabc")),
        ({"prune_optional_tools": ["t"], "required_enum_values_by_tool": {"t": ["e"]}}, list("eabc")),
        ({"prune_optional_tools": ["t"], "required_by_tool": 5, "required_enum_values_by_tool": {"t": ["e"]}}, list("eabc")),
        ({"prune_optional_tools": ["t"], "required_by_tool": {"u": ["e"]}, "system_preserve": ["d"]}, list("dabc")),
        ({"prune_optional_tools": ["t"], "system_preserve": []}, list("abc")),  # an empty keep set keeps nothing
        ({"prune_optional_tools": ["u"], "system_preserve": ["e"]}, list("abc")),  # t is not under optional pruning
        ({"prune_optional_tools": None, "system_preserve": ["e"]}, list("abc")),
        ({"system_preserve": ["e"]}, list("abc")),
        (None, list("abc")),
        ({}, list("abc")),
    ],
)
def test_keep_sets(options, expected):
    assert filtered(list("edcba"), SCORED, options) == expected


@pytest.mark.parametrize(
    "options",
    [
        {"prune_optional_tools": "t"},  # a str is never a sequence of strings
        {"system_preserve": "e"},
        {"mcp_preserve": [1]},
        {"system_preserve": 5},
        {"required_by_tool": {1: ["a"]}},
        {"required_by_tool": {"t": "a"}},
        {"required_enum_values_by_tool": {"t": [None]}},
    ],
)
def test_malformed_policy_options_raise_type_error(options):
    with pytest.raises(TypeError):
        native.retrieve_core([], {}, {}, False, options)


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([], {}, {}, 1), TypeError, None),  # the filter switch must be a bool
        (([], {}, {}, False, []), TypeError, None),  # policy options must be a dict or None
        (([], {}, {}, False, "x"), TypeError, None),
        (({1: 2}, {}, {}), TypeError, "unexpected type"),
        (([], {1: 2}, {}), TypeError, "unexpected type"),
        (([], {}, {"a": b"x"}), Exception, "invalid type: byte array"),
        (([], {}, {}, False, None, 5), TypeError, "positional"),
    ],
)
def test_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        native.retrieve_core(*args)


def test_file_maps_of_other_types_are_empty(capfd):
    assert native.retrieve_core([{"file_path": ROOT}], [ROOT], "x") == []
    assert "File not found" in capfd.readouterr().err
