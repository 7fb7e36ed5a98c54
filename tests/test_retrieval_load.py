"""Loading catalog directories, and the DecomposedCatalog view of a catalog."""

import json
import os
import subprocess
import sys

import pytest

import velthorn._native as native

from conftest import configure_paths, needs_permissions

from catalog_support import pretty, weather_index

ROOT_TEXT = pretty({"id": "t", "inputSchema": {"properties": {}, "type": "object"}, "name": "t"})




def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return path


def by_path(entries):
    return sorted(entries, key=lambda e: e["file_path"])


def paths(loaded, section):
    return sorted(e["file_path"] for e in loaded[section])


def snapshot(root):
    """Every path below root with its type, size, mode, times and content."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path) and os.access(path, os.R_OK):
                with open(path, "rb") as f:
                    content = f.read()
            found[path] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ctime_ns, content)
    return found


def test_a_written_catalog_loads_its_decomposed_files(tmp_path):
    native.write_catalog_index(weather_index(), str(tmp_path))
    loaded = native.load_catalog(str(tmp_path))
    assert list(loaded) == ["json", "md"]
    root = str(tmp_path)
    text = (tmp_path / "schemas/decomposed/get_weather.json").read_text()
    root_entry = next(e for e in loaded["json"] if e["file_path"].endswith("/get_weather.json"))
    assert root_entry == {
        "content": native.catalog_index_to_catalog_dict(weather_index())["json"][0]["content"],
        "end_line": text.count("\n") + 1,
        "file_path": f"{root}/schemas/decomposed/get_weather.json",
        "id": "get_weather",
        "language": "json",
        "name": "get_weather",
        "score": 0.0,
        "start_line": 1,
    }
    assert type(root_entry["score"]) is float
    # The decomposed metadata is a JSON file like any chunk; the full schemas
    # and the tool list lie outside the decomposed tree.
    assert paths(loaded, "json") == [
        f"{root}/schemas/decomposed/get_weather.json",
        f"{root}/schemas/decomposed/get_weather/unit.json",
        f"{root}/schemas/decomposed/metadata.json",
    ]
    metadata = next(e for e in loaded["json"] if e["file_path"].endswith("metadata.json"))
    assert isinstance(metadata["content"], list) and metadata["id"] == metadata["name"] == "metadata"
    assert by_path(loaded["md"]) == [
        {
            "content": value,
            "end_line": 1,
            "file_path": f"{root}/schemas/decomposed/{value}.md",
            "id": value,
            "language": "markdown",
            "score": 0.0,
            "start_line": 1,
        }
        for value in ("celsius", "fahrenheit")
    ]


def test_a_trailing_slash_on_the_directory_is_not_doubled(tmp_path):
    write(tmp_path, "schemas/decomposed/t.json", ROOT_TEXT)
    loaded = native.load_catalog(str(tmp_path) + "/")
    assert paths(loaded, "json") == [f"{tmp_path}/schemas/decomposed/t.json"]


@pytest.mark.parametrize(
    "rel, section",
    [
        ("schemas/decomposed/t.json", "json"),
        ("schemas/decomposed/t.JSON", "json"),  # extensions ignore ASCII case
        ("schemas/decomposed/t/x.Json", "json"),
        ("a/b/schemas/decomposed/t.json", "json"),  # the pair may lie deeper
        ("schemas/decomposed/v.md", "md"),
        ("schemas/decomposed/v.MD", "md"),
        ("skills/decomposed/guide.md", "md"),
        ("skills/decomposed/deep/guide.md", "md"),
        ("skills/decomposed/t.json", None),  # JSON only below schemas/decomposed
        ("schemas/full/t.json", None),
        ("tools.json", None),
        ("schemas/decomposed/t.txt", None),
        ("schemas/decomposed/json", None),  # a name without extension
        ("schemas/decomposed/.json", None),  # a leading dot is no extension
        ("Schemas/decomposed/t.json", None),  # directory names are exact
    ],
)
def test_which_files_are_loaded(tmp_path, rel, section):
    write(tmp_path, rel, ROOT_TEXT if rel.lower().endswith("json") else "text")
    loaded = native.load_catalog(str(tmp_path))
    for name in ("json", "md"):
        expected = [f"{tmp_path}/{rel}"] if name == section else []
        assert paths(loaded, name) == expected


def test_configured_extensions_are_compared_without_their_dot(tmp_path):
    configure_paths(md_ext="txt", json_ext=".JSN")
    write(tmp_path, "schemas/decomposed/t.jsn", ROOT_TEXT)
    write(tmp_path, "schemas/decomposed/v.TXT", "v")
    write(tmp_path, "schemas/decomposed/u.json", ROOT_TEXT)
    write(tmp_path, "schemas/decomposed/w.md", "w")
    loaded = native.load_catalog(str(tmp_path))
    assert paths(loaded, "json") == [f"{tmp_path}/schemas/decomposed/t.jsn"]
    assert paths(loaded, "md") == [f"{tmp_path}/schemas/decomposed/v.TXT"]


@pytest.mark.parametrize(
    "text, end_line",
    [("{}", 1), ("{}\n", 1), ('{\n"id": "t"}', 2), ('{\n"id": "t"}\n', 2), ("\n\n{}\n\n", 4)],
)
def test_end_line_counts_lines(tmp_path, text, end_line):
    write(tmp_path, "schemas/decomposed/t.json", text)
    assert native.load_catalog(str(tmp_path))["json"][0]["end_line"] == end_line


@pytest.mark.parametrize(
    "rel, content, expected_id",
    [
        ("schemas/decomposed/tool_a/x.json", {"inputSchema": {}}, "tool_a"),
        ("schemas/decomposed/tool_a.json", {}, "tool_a"),
        ("schemas/decomposed/t.json", {"id": 7}, 7),
        ("schemas/decomposed/t.json", {"id": None}, None),
        ("schemas/decomposed/t.json", [1, 2], "t"),
        ("schemas/decomposed/t.json", "text", "t"),
    ],
)
def test_json_ids(tmp_path, rel, content, expected_id):
    write(tmp_path, rel, pretty(content))
    (loaded,) = native.load_catalog(str(tmp_path))["json"]
    assert loaded["id"] == expected_id and loaded["name"] == expected_id
    assert loaded["content"] == content


def test_markdown_ids_are_file_stems(tmp_path):
    for rel in ("schemas/decomposed/1.5.md", "schemas/decomposed/x.md.md", "schemas/decomposed/a.b/c.md"):
        write(tmp_path, rel, "v")
    ids = sorted(e["id"] for e in native.load_catalog(str(tmp_path))["md"])
    assert ids == ["1.5", "c", "x.md"]


@pytest.mark.parametrize("name", ["page_index.json", "chunk_index.json"])
def test_skill_index_files_are_never_markdown(tmp_path, name):
    # Only with a Markdown extension that matches them could they count.
    configure_paths(md_ext=".json")
    write(tmp_path, f"skills/decomposed/{name}", "{}")
    write(tmp_path, "skills/decomposed/other.json", "{}")
    loaded = native.load_catalog(str(tmp_path))
    assert paths(loaded, "md") == [f"{tmp_path}/skills/decomposed/other.json"]


def test_missing_directories_raise(tmp_path):
    file_path = write(tmp_path, "file", "x")
    for path in (str(tmp_path / "missing"), file_path, "", str(tmp_path) + "\0/x"):
        with pytest.raises(OSError) as raised:
            native.load_catalog(path)
        assert str(raised.value) == f"Directory not found: {path}"


def test_an_empty_catalog_warns_on_standard_error(tmp_path, capfd):
    write(tmp_path, "schemas/full/t.json", "{}")
    assert native.load_catalog(str(tmp_path)) == {"json": [], "md": []}
    out, err = capfd.readouterr()
    assert out == ""
    assert err == f"Warning: No .json or .md files found in {tmp_path}\n"


@pytest.mark.parametrize(
    "data, message",
    [
        ("{", "line 1 column 2"),
        ('{\n  "id": "t",\n}', "line 3 column 1"),
        ("", "line 1 column 1"),
    ],
)
def test_an_unparsable_chunk_fails_the_load(tmp_path, data, message):
    write(tmp_path, "schemas/decomposed/good.json", ROOT_TEXT)
    write(tmp_path, "schemas/decomposed/bad.json", data)
    with pytest.raises(OSError, match=message):
        native.load_catalog(str(tmp_path))


def test_a_non_utf8_chunk_fails_the_load_and_markdown_is_skipped(tmp_path):
    write(tmp_path, "schemas/decomposed/v.md", b"\xff\xfe")
    write(tmp_path, "schemas/decomposed/w.md", "w")
    loaded = native.load_catalog(str(tmp_path))
    assert [e["content"] for e in loaded["md"]] == ["w"]
    write(tmp_path, "schemas/decomposed/t.json", b'{"id": "\xff"}')
    with pytest.raises(OSError, match="valid UTF-8"):
        native.load_catalog(str(tmp_path))


def test_non_utf8_path_names_are_replaced_in_file_paths(tmp_path):
    root = os.fsencode(str(tmp_path))
    os.makedirs(root + b"/schemas/decomposed/t\xff")
    with open(root + b"/schemas/decomposed/t\xff/x.json", "w") as f:
        f.write(ROOT_TEXT)
    (loaded,) = native.load_catalog(str(tmp_path))["json"]
    assert loaded["file_path"] == f"{tmp_path}/schemas/decomposed/t\ufffd/x.json"


@needs_permissions
def test_unreadable_files(tmp_path):
    md = write(tmp_path, "schemas/decomposed/v.md", "v")
    os.chmod(md, 0)
    assert native.load_catalog(str(tmp_path)) == {"json": [], "md": []}
    chunk = write(tmp_path, "schemas/decomposed/t.json", ROOT_TEXT)
    os.chmod(chunk, 0)
    with pytest.raises(OSError, match="Permission denied"):
        native.load_catalog(str(tmp_path))


@needs_permissions
def test_an_unlistable_directory_fails_the_load(tmp_path):
    write(tmp_path, "schemas/decomposed/t.json", ROOT_TEXT)
    locked = tmp_path / "schemas" / "locked"
    locked.mkdir()
    os.chmod(locked, 0)
    try:
        with pytest.raises(OSError, match="Permission denied"):
            native.load_catalog(str(tmp_path))
    finally:
        os.chmod(locked, 0o700)


def test_links_below_the_catalog_are_never_followed(tmp_path):
    catalog = tmp_path / "catalog"
    write(catalog, "schemas/decomposed/t.json", ROOT_TEXT)
    write(tmp_path, "elsewhere/schemas/decomposed/u.json", ROOT_TEXT)
    write(tmp_path, "secret.txt", "the password")
    # A cycle back to the catalog itself and to a directory above it,
    os.symlink(catalog, catalog / "schemas" / "decomposed" / "loop")
    os.symlink("/", catalog / "schemas" / "decomposed" / "root")
    os.symlink(tmp_path, catalog / "up")
    # a directory outside, a file outside dressed as an enum value, a
    # linked file inside, and a dangling link.
    os.symlink(tmp_path / "elsewhere", catalog / "linked")
    os.symlink(tmp_path / "secret.txt", catalog / "schemas/decomposed/leak.md")
    os.symlink(catalog / "schemas/decomposed/t.json", catalog / "schemas/decomposed/alias.json")
    os.symlink(tmp_path / "missing", catalog / "schemas/decomposed/dangling.json")
    loaded = native.load_catalog(str(catalog))
    assert paths(loaded, "json") == [f"{catalog}/schemas/decomposed/t.json"]
    assert loaded["md"] == []
    # The catalog directory itself may be reached through a link.
    os.symlink(catalog, tmp_path / "via")
    assert len(native.load_catalog(str(tmp_path / "via"))["json"]) == 1


def test_a_deep_catalog_is_read_below_the_levels_held_open(tmp_path):
    deep = "/".join(f"d{i}" for i in range(24))
    write(tmp_path, f"schemas/decomposed/{deep}/t.json", ROOT_TEXT)
    os.symlink(tmp_path, tmp_path / f"schemas/decomposed/{deep}/up")
    assert paths(native.load_catalog(str(tmp_path)), "json") == [f"{tmp_path}/schemas/decomposed/{deep}/t.json"]


def test_loading_changes_nothing_on_disk(tmp_path):
    native.write_catalog_index(weather_index(), str(tmp_path))
    write(tmp_path, "schemas/decomposed/odd.md", b"\xff")
    before = snapshot(tmp_path)
    native.load_catalog(str(tmp_path))
    assert snapshot(tmp_path) == before
    write(tmp_path, "schemas/decomposed/bad.json", "{")
    before = snapshot(tmp_path)
    with pytest.raises(OSError):
        native.load_catalog(str(tmp_path))
    assert snapshot(tmp_path) == before


def test_a_fifo_in_place_of_a_chunk_does_not_block(tmp_path):
    write(tmp_path, "schemas/decomposed/t.json", ROOT_TEXT)
    os.mkfifo(tmp_path / "schemas/decomposed/pipe.json")
    assert paths(native.load_catalog(str(tmp_path)), "json") == [f"{tmp_path}/schemas/decomposed/t.json"]


def test_load_catalog_takes_a_str():
    with pytest.raises(TypeError):
        native.load_catalog(b"/tmp")
    with pytest.raises(TypeError):
        native.load_catalog()


# DecomposedCatalog


def test_from_catalog_dict_keys_chunks_by_decomposed_key():
    full = "/srv/out/catalog/schemas/decomposed/tool/x.json"
    catalog = native.DecomposedCatalog.from_catalog_dict(
        {
            "json": [
                {"file_path": full, "content": {}},
                {"file_path": "schemas/decomposed/a.json", "content": {"v": 1}},
                {"file_path": "other/a.json", "content": {"v": 2}},  # no decomposed key
                {"file_path": "schemas/decomposed/b.json", "content": [1]},  # not an object
                {"file_path": 5, "content": {}},
                {"content": {}},
                "text",
                {"file_path": "x/schemas/decomposed/a.json", "content": {"v": 3}},  # the later wins
            ],
            "md": [{"file_path": "schemas/decomposed/m.json", "content": {}}],
        }
    )
    assert catalog.has_json("schemas/decomposed/tool/x.json") and not catalog.has_json(full)
    assert catalog.get_json("schemas/decomposed/tool/x.json") == {}
    assert catalog.get_json("schemas/decomposed/a.json") == {"v": 3}
    for absent in ("schemas/decomposed/b.json", "other/a.json", "schemas/decomposed/m.json", full):
        assert catalog.get_json(absent) is None


@pytest.mark.parametrize("data", [{}, {"json": {"a": 1}}, [], None, 5, {"md": []}])
def test_from_catalog_dict_of_other_shapes_is_empty(data):
    catalog = native.DecomposedCatalog.from_catalog_dict(data)
    assert not catalog.has_json("schemas/decomposed/a.json")


def test_from_catalog_index_parses_the_decomposed_json_files():
    files = {
        "schemas/decomposed/a.json": '{"id": "a"}',
        "schemas/decomposed/a/x.json": '{"id": "a", "v": 1}',
        "schemas/decomposed/m.json": "[1]",
        "schemas/decomposed/bad.json": "{",
        "schemas/decomposed/v.md": "v",
        "schemas/full/a.json": '{"id": "a"}',
    }
    for index in ({"tools": [], "files": files}, native.NativeCatalogIndex.from_parts([], files)):
        catalog = native.DecomposedCatalog.from_catalog_index(index)
        assert catalog.get_json("schemas/decomposed/a/x.json") == {"id": "a", "v": 1}
        assert catalog.has_json("schemas/decomposed/a.json")
        for absent in ("schemas/decomposed/m.json", "schemas/decomposed/bad.json", "schemas/decomposed/v.md",
                       "schemas/full/a.json"):
            assert not catalog.has_json(absent)


def test_decomposed_catalog_argument_types():
    catalog = native.DecomposedCatalog.from_catalog_dict({})
    with pytest.raises(TypeError):
        catalog.has_json(1)
    with pytest.raises(TypeError):
        catalog.get_json(None)
    with pytest.raises(TypeError):
        native.DecomposedCatalog.from_catalog_dict({1: 2})


def walk_order(root):
    """The files below root in the loader's walk order: directories from a
    stack, most recently found first, entries in the order the system lists
    them."""
    stack, files = [str(root)], []
    while stack:
        with os.scandir(stack.pop()) as listing:
            for entry in listing:
                (stack if entry.is_dir() else files).append(entry.path)
    return files


@pytest.fixture
def large_catalog(tmp_path):
    """A catalog of 150 tools in 150 directories: enough files for the load
    to share the reading between threads."""
    for i in range(150):
        write(tmp_path, f"schemas/decomposed/t{i}.json", ROOT_TEXT.replace('"t"', f'"t{i}"'))
        write(tmp_path, f"schemas/decomposed/t{i}/p.json", pretty({"id": f"t{i}", "name": f"t{i}"}))
        write(tmp_path, f"schemas/decomposed/t{i}/v.md", f"value {i}")
    return tmp_path


def test_a_large_catalog_loads_in_walk_order(large_catalog):
    loaded = native.load_catalog(str(large_catalog))
    order = walk_order(large_catalog)
    for section, ext in (("json", ".json"), ("md", ".md")):
        assert [e["file_path"] for e in loaded[section]] == [p for p in order if p.endswith(ext)]
    assert [e["content"] for e in loaded["md"]] == [open(p).read() for p in order if p.endswith(".md")]
    assert all(e["id"] == e["name"] == e["content"]["id"] for e in loaded["json"])


@pytest.mark.parametrize("later", ["{", b'{"id": "\xff"}'])
def test_the_first_bad_chunk_in_walk_order_names_the_failure(large_catalog, later):
    """Whichever thread reads it first, the failure reported is that of the
    first bad chunk the walk lists."""
    chunks = [p for p in walk_order(large_catalog) if p.endswith(".json")]
    with open(chunks[-1], "wb") as f:
        f.write(later if isinstance(later, bytes) else later.encode())
    with open(chunks[len(chunks) // 3], "w") as f:
        f.write('{\n\n  "id": ]')
    for _ in range(5):
        with pytest.raises(OSError, match="line 3 column 9"):
            native.load_catalog(str(large_catalog))


def test_many_directories_load_within_a_small_descriptor_limit(tmp_path):
    """Directories stay open while their files wait to be read: however many
    a catalog has, a load holds few of them at once. A thousand tools in
    their own directories, beside one directory listed in several batches
    (names long enough to fill the system's listing buffer many times),
    load in a process limited to 96 open files."""
    for i in range(1000):
        write(tmp_path, f"schemas/decomposed/t{i}/p.json", pretty({"id": f"t{i}", "name": f"t{i}"}))
    long_names = [f"{'n' * 200}_{i}.md" for i in range(600)]
    for name in long_names:
        write(tmp_path, f"schemas/decomposed/wide/{name}", name)
    script = (
        "import resource, sys, velthorn._native as native\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (96, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "loaded = native.load_catalog(sys.argv[1])\n"
        "print(len(loaded['json']), sorted(e['content'] for e in loaded['md']) == sorted(sys.argv[2:]))\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path), *long_names], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1000", "True"]

    # A deep tree with a sibling left to walk at every level: the levels
    # waiting on the walk do not each hold a directory open.
    deep = tmp_path / "deep"
    level = deep / "schemas" / "decomposed"
    for _ in range(150):
        (level / "s").mkdir(parents=True)
        level = level / "d"
    write(level, "t.json", pretty({"id": "t", "name": "t"}))
    done = subprocess.run([sys.executable, "-c", script, str(deep)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "True"]

    # A bad chunk listed first: the walk goes on (a failure to list a
    # directory would come first), but nothing after the bad chunk is read,
    # and its directories are not held open either.
    write(tmp_path, "schemas/decomposed/bad.json", '{"id": ]')
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True)
    assert done.stderr.strip().endswith("OSError: expected value at line 1 column 8"), done.stderr


# Escapes and characters placed at every offset of a string, so that each
# falls at every position of the reader's multi-byte scanning steps.
STRING_PARTS = ['\\"', "\\\\", "\\n", "\\u00e9", "\\ud834\\udd1e", "é", "€", "𝄞", "/", "'"]


def test_strings_read_right_wherever_their_escapes_and_characters_fall(tmp_path):
    texts = {}
    for p, part in enumerate(STRING_PARTS):
        for at in range(17):
            text = '{"id": "t", "v": "%s%s%s"}' % ("a" * at, part, "b" * (16 - at))
            texts[write(tmp_path, f"schemas/decomposed/c{p}_{at}.json", text)] = text
    loaded = native.load_catalog(str(tmp_path))
    assert {e["file_path"]: e["content"] for e in loaded["json"]} == {
        path: json.loads(text) for path, text in texts.items()}


@pytest.mark.parametrize(
    "inner, message",
    [
        (b"\x01", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column {col}"),
        (b"\xff", "stream did not contain valid UTF-8"),
        (b"\xe2\x82", "stream did not contain valid UTF-8"),
    ],
)
def test_a_bad_byte_anywhere_in_a_string_fails_the_load(tmp_path, inner, message):
    for at in range(17):
        root = tmp_path / str(at)
        prefix = b'{"v": "' + b"a" * at
        write(root, "schemas/decomposed/c.json", prefix + inner + b'"}')
        with pytest.raises(OSError) as raised:
            native.load_catalog(str(root))
        assert str(raised.value) == message.format(col=len(prefix) + 1)


def test_a_string_cut_off_by_the_end_of_the_file_fails_the_load(tmp_path):
    for length in range(20):
        root = tmp_path / str(length)
        write(root, "schemas/decomposed/c.json", '{"v": "' + "a" * length)
        with pytest.raises(OSError, match="EOF while parsing a string"):
            native.load_catalog(str(root))


def test_files_of_every_size_around_the_read_buffer_load_whole(tmp_path):
    """Small files are read into a buffer kept from file to file, large ones
    handed over or let go: each one's content comes back whole, whatever
    was read before it."""
    sizes = [0, 1, 16 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 1024 * 1024 + 1, 3 * 1024 * 1024 + 5, 10]
    for i, size in enumerate(sizes):
        write(tmp_path, f"schemas/decomposed/m{i}.md", "é" * (size // 2) + "x" * (size % 2))
        write(tmp_path, f"schemas/decomposed/c{i}.json", json.dumps({"id": f"c{i}", "v": "y" * size}))
    loaded = native.load_catalog(str(tmp_path))
    md = {os.path.basename(e["file_path"]): e["content"] for e in loaded["md"]}
    chunks = {e["id"]: e["content"]["v"] for e in loaded["json"]}
    for i, size in enumerate(sizes):
        assert md[f"m{i}.md"] == "é" * (size // 2) + "x" * (size % 2)
        assert chunks[f"c{i}"] == "y" * size
