"""Decomposition followed by recomposition of every chunk gives the tool back.

The schemas are nested object properties (and arrays of objects) with
"required" lists, descriptions and enums. Left out: properties of one node
reached both through "properties" and through "items" or a combinator,
whose chunks share one key and overwrite each other; and property names
that are no single path component of a key: empty, ".", ".." or holding
"/" (which adds directory levels).
"""

import string

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velthorn._native as native

from retrieval_support import native_index, store_of

names = st.text(alphabet=string.ascii_lowercase + "_-. ", min_size=1, max_size=6).filter(lambda n: n not in (".", ".."))
descriptions = st.none() | st.text(max_size=20)
enums = st.none() | st.lists(st.one_of(st.text(max_size=8), st.integers(-5, 5), st.booleans()), min_size=1, max_size=4)


def with_extras(node, description, enum):
    if description is not None:
        node["description"] = description
    if enum is not None:
        node["enum"] = enum
    return node


leaves = st.builds(
    with_extras,
    st.fixed_dictionaries({"type": st.sampled_from(["string", "integer", "boolean"])}),
    descriptions,
    enums,
)


def object_node(props, required, description, extra_required):
    node = {"type": "object", "properties": props}
    req = [name for name in props if name in required] + extra_required
    if req:
        node["required"] = req
    return with_extras(node, description, None)


def objects(children):
    return st.dictionaries(names, children, max_size=4).flatmap(
        lambda props: st.builds(
            object_node,
            st.just(props),
            st.sets(st.sampled_from(sorted(props))) if props else st.just(set()),
            descriptions,
            st.lists(names, max_size=1),  # required names that are no property
        )
    )


def arrays(children):
    return st.builds(lambda items, d: with_extras({"type": "array", "items": items}, d, None), objects(children), descriptions)


schemas = st.recursive(leaves, lambda children: objects(children) | arrays(children), max_leaves=12)
tool_schemas = st.recursive(leaves, objects, max_leaves=12).filter(lambda s: "properties" in s) | objects(schemas)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(schema=tool_schemas, description=st.text(max_size=30))
def test_every_chunk_recomposes_the_full_schema(schema, description):
    tool = {"name": "t", "description": description, "input_schema": schema}
    index = native_index([tool])
    catalog = native.catalog_index_to_catalog_dict(index)
    # Every chunk of the tool, as a list: no scores, so no enum filtering.
    selection = [{"file_path": e["file_path"]} for e in catalog["json"]]
    expected = [{"description": description, "inputSchema": schema, "name": "t"}]
    assert native.retrieve_core(selection, store_of(catalog), None) == expected
    assert native.retrieve_tools(selection, index) == expected
