"""A small request for the pipeline tests: system and MCP tools in the four
tool forms, and the tools' schema properties as the tests read them."""

import copy

from velthorn.formats import detect_format, tool_definition


def schema(required=(), **props):
    return {"type": "object", "properties": props, "required": list(required)}


WEATHER = {
    "name": "get_weather", "description": "Get the current weather for a city",
    "input_schema": schema(["city"], city={"type": "string", "description": "city name"},
                           unit={"type": "string", "enum": ["celsius", "fahrenheit"]},
                           days={"type": "integer", "description": "number of forecast days"}),
    "cache_control": {"type": "ephemeral"},
}
SEARCH = {"type": "function", "function": {
    "name": "search_docs", "description": "Search the documentation",
    "parameters": schema(["query"], query={"type": "string"}, limit={"type": "integer", "description": "most hits"}),
}}
SEND = {"type": "function", "name": "send_email", "description": "Send an email message", "strict": False,
        "parameters": schema(["to"], to={"type": "string", "description": "recipient address"},
                             subject={"type": "string", "description": "email subject line"})}
GIT_LOG = {"name": "mcp__git__log", "description": "Show the commit log of a repository",
           "inputSchema": schema(["repo"], repo={"type": "string"}, author={"type": "string", "description": "author"}),
           "annotations": {"readOnlyHint": True}}
GIT_STATUS = {"name": "mcp__git__status", "description": "Show the working tree status",
              "inputSchema": schema(["repo"], repo={"type": "string"})}

REQUEST = [WEATHER, SEARCH, GIT_LOG, SEND, GIT_STATUS]


def request():
    """A fresh copy of the request (tests may not see each other's changes)."""
    return copy.deepcopy(REQUEST)


def props(tool):
    """The property names of a tool in any form."""
    definition = tool_definition(tool)
    return sorted(definition[detect_format(tool).schema_key]["properties"])


def names(tools):
    return [tool_definition(t)["name"] for t in tools]


def corpus_pool(corpus):
    """The corpus' pool of questions: (every distinctly named function of
    bfcl_multiple.jsonl, its first definition; each question's user text)."""
    import json

    lines = [json.loads(line) for line in (corpus / "bfcl_multiple.jsonl").read_text().splitlines() if line.strip()]
    functions = {}
    for line in lines:
        for function in line["function"]:
            functions.setdefault(function["name"], function)
    questions = [" ".join(t["content"] for turns in line["question"] for t in turns) for line in lines]
    return list(functions.values()), questions


def built_catalog(tools):
    """The catalog a pruner builds for `tools` (those with a name), counted
    in the process setting."""
    from velthorn.catalog_cache import BuiltCatalog
    from velthorn.encoding import token_setting
    from velthorn.formats import to_catalog_tool, tool_name

    tools = [t for t in tools if tool_name(t)]
    return BuiltCatalog(tools, [to_catalog_tool(t) for t in tools], token_setting(None))


# Words the random schemas are made of.
WORDS = "city unit date name query limit mode path owner repo title body label state sort page size kind".split()


def random_schema(rng, depth=0):
    """An object schema of up to five properties: nested objects, enums,
    arrays and plain types, some described, some required."""
    props = {}
    for word in rng.sample(WORDS, rng.randint(0, 5)):
        roll = rng.random()
        if roll < 0.2 and depth < 2:
            prop = random_schema(rng, depth + 1)
        elif roll < 0.45:
            prop = {"type": "string", "enum": rng.sample(["red", "green", "blue", "celsius", "open", "closed"],
                                                        rng.randint(1, 3))}
        elif roll < 0.55:
            prop = {"type": "array", "items": {"type": "string", "description": f"one {word}"}}
        else:
            prop = {"type": rng.choice(["string", "integer", "boolean"])}
        if rng.random() < 0.6:
            prop["description"] = f"the {word} of the {rng.choice(WORDS)}"
        props[word] = prop
    required = [p for p in props if rng.random() < 0.4]
    return {"type": "object", "properties": props, "required": required}


def random_tools(rng, count):
    """`count` tools with random schemas, system and MCP, most described."""
    tools = []
    for i in range(count):
        name = f"{rng.choice(['', 'mcp__srv__'])}{rng.choice(WORDS)}_{i}"
        tool = {"name": name, "input_schema": random_schema(rng)}
        if rng.random() < 0.8:
            tool["description"] = f"Does {rng.choice(WORDS)} things with {rng.choice(WORDS)}"
        tools.append(tool)
    return tools


def on_threads(work, count):
    """Runs `work(offset)` for offsets 0 to count - 1, each on a thread of
    its own, all at once, and waits for them."""
    import threading

    threads = [threading.Thread(target=work, args=(offset,)) for offset in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
