"""Builds a catalog from the bundled tool definitions, writes it to a
directory and shows what the decomposition saves.

Usage: python examples/build_catalog.py [TOOLS_JSON] [OUTPUT_DIR]
"""

import json
import pathlib
import sys

import velthorn._native as native

HERE = pathlib.Path(__file__).resolve().parent


def main(argv):
    tools_path = pathlib.Path(argv[0]) if argv else HERE / "tools.json"
    output_dir = argv[1] if len(argv) > 1 else str(HERE.parent / "build" / "example-catalog")
    tools = json.loads(tools_path.read_text())

    catalog = native.build_catalog_from_tools(tools)
    native.write_catalog_index(catalog, output_dir)
    catalog_dict = native.catalog_index_to_catalog_dict(catalog)

    full = sum(native.count_json_tokens(tool) for tool in tools)
    print(f"{len(tools)} tools, {full} tokens as sent in full")
    print(f"catalog written to {output_dir}: {len(catalog['files'])} files")
    print()
    print(f"{'tokens':>6}  chunk")
    for entry in catalog_dict["json"] + catalog_dict["md"]:
        print(f"{entry['token_count']:>6}  {entry['file_path']}")
    roots = [e for e in catalog_dict["json"] if native.get_root_tool_key(e["file_path"]) == native.to_decomposed_key(e["file_path"])]
    floor = sum(e["token_count"] for e in roots)
    print()
    print(f"required properties only (root chunks): {floor} tokens, {100 * floor / full:.0f}% of the full tools")


if __name__ == "__main__":
    main(sys.argv[1:])
