"""Converting tool definitions into the module, against json.dumps.

collect_enums of the whole tool list converts every object and returns
little, so it measures the Python-to-JSON conversion."""

import json

import velthorn._native as native


def rows(ctx):
    if ctx.corpus is None:
        return []
    tools = json.loads((ctx.corpus / "github_mcp_tools.json").read_text())
    ours = ctx.best_time(lambda: native.collect_enums(tools))
    peer = ctx.best_time(lambda: json.dumps(tools))
    return [{"label": "convert github_mcp_tools.json (117 tools)", "ours_s": ours, "peer_s": peer,
             "peer": "json.dumps", "goal": "time ratio <= 0.5x"}]
