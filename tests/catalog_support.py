"""Shared pieces of the catalog tests: the worked get_weather tool and the
two JSON text forms, written the way the module writes them."""

import json

import velthorn._native as native

WEATHER_SCHEMA = {
    "type": "object",
    "properties": {
        "city": {"type": "string"},
        "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]},
    },
    "required": ["city"],
}


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def pretty(value) -> str:
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False)


def weather_entry() -> dict:
    return native.prepare_tool_entry("", "get_weather", "Get the current weather", WEATHER_SCHEMA)


def weather_index() -> dict:
    return native.build_catalog_index([weather_entry()], ["fahrenheit", "celsius", "celsius"])


def decompose(schema, tool_id: str = "t"):
    """The reduced root schema and the chunk files {key: content} of one
    tool with that input schema."""
    entry = native.prepare_tool_entry("", tool_id, "", schema)
    files = native.build_catalog_index([entry], [])["files"]
    root_key = f"schemas/decomposed/{tool_id}.json"
    chunks = {
        key: json.loads(text)
        for key, text in files.items()
        if key.startswith(f"schemas/decomposed/{tool_id}/")
    }
    return json.loads(files[root_key])["inputSchema"], chunks
