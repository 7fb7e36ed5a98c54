"""Shared pieces of the retrieval tests: catalogs built from small tools, and
the file maps and selections that recomposition takes."""

import velthorn._native as native

from catalog_support import weather_entry

# The get_weather tool recomposed with every chunk and both enum values.
WEATHER_TOOL = {
    "description": "Get the current weather",
    "inputSchema": {
        "properties": {"city": {"type": "string"}, "unit": {"enum": ["celsius", "fahrenheit"], "type": "string"}},
        "required": ["city"],
        "type": "object",
    },
    "name": "get_weather",
}

ADDRESS_SCHEMA = {
    "type": "object",
    "properties": {
        "city": {"type": "string"},
        "address": {
            "type": "object",
            "description": "Postal address",
            "properties": {"street": {"type": "string"}, "zip": {"type": "string"}},
        },
    },
    "required": ["city"],
}


def native_index(tools):
    """A NativeCatalogIndex of Anthropic-format tools."""
    built = native.build_catalog_from_tools(tools)
    return native.NativeCatalogIndex.from_parts(built["tools"], built["files"])


def weather_catalog():
    """The worked get_weather catalog as a handle and its catalog dictionary."""
    built = native.build_catalog_index([weather_entry()], ["fahrenheit", "celsius"])
    index = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    return index, native.catalog_index_to_catalog_dict(index)


def store_of(catalog: dict) -> dict:
    """Chunk key to content for every JSON entry of a catalog dictionary."""
    return {native.to_decomposed_key(e["file_path"]): e["content"] for e in catalog["json"]}


def entry(catalog: dict, key: str, section: str = "json", **members) -> dict:
    """The catalog entry whose path ends with `key`, with members replaced."""
    for e in catalog[section]:
        if e["file_path"].endswith("/" + key):
            return {**e, **members}
    raise KeyError(key)


def md_entry(catalog: dict, value: str, score) -> dict:
    return entry(catalog, f"schemas/decomposed/{value}.md", "md", score=score)
