"""Writing catalog indexes to disk: incremental writes, pruning, and the
guarantee that nothing outside the output directory is ever touched."""

import os
import stat

import pytest

import velthorn._native as native
from conftest import configure_paths, needs_permissions

OLD = 1_000_000_000  # an mtime far in the past, to see whether a file was rewritten

FILES = {
    "tools.json": "[]",
    "schemas/full/a.json": '{\n  "name": "a"\n}',
    "schemas/decomposed/a.json": '{\n  "id": "a"\n}',
    "schemas/decomposed/a/x.json": '{\n  "id": "a"\n}',
    "schemas/decomposed/metadata.json": "[]\n",
    "schemas/decomposed/caf\u00e9.md": "caf\u00e9",
}


def index(files=FILES, tools=()):
    return {"tools": list(tools), "files": dict(files)}


def tree(root):
    """Every entry below root as a relative path: directories end with "/",
    symbolic links are not followed."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for name in dirnames:
            found.add(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in filenames:
            found.add(os.path.normpath(os.path.join(rel, name)))
    return found


def expected_tree(files):
    found = {"schemas/"}
    for key in files:
        parts = key.split("/")
        for i in range(1, len(parts)):
            found.add("/".join(parts[:i]) + "/")
        found.add(key)
    return found


def age(root):
    for rel in tree(root):
        os.utime(os.path.join(root, rel), (OLD, OLD), follow_symlinks=False)


def mtimes(root):
    """Modification times of every file and directory below root."""
    return {rel: os.lstat(os.path.join(root, rel)).st_mtime for rel in tree(root)}




@pytest.fixture
def umask():
    """Sets a known umask for the test and restores the previous one."""
    previous = os.umask(0o022)
    yield lambda mask: os.umask(mask)
    os.umask(previous)


def test_writes_every_file_into_a_new_nested_directory(default_settings, tmp_path):
    out = tmp_path / "a" / "b" / "out"
    assert native.write_catalog_index(index(), str(out)) is None
    assert tree(out) == expected_tree(FILES)
    for key, text in FILES.items():
        assert (out / key).read_bytes() == text.encode()


def test_the_schemas_directory_exists_even_without_files_under_it(default_settings, tmp_path):
    native.write_catalog_index(index({"tools.json": "[]"}), str(tmp_path / "out"), prune=False)
    assert tree(tmp_path / "out") == {"schemas/", "tools.json"}


def test_accepts_a_native_index(default_settings, tmp_path):
    handle = native.NativeCatalogIndex.from_parts([], FILES)
    native.write_catalog_index(handle, str(tmp_path))
    assert tree(tmp_path) == expected_tree(FILES)


def test_identical_files_are_left_untouched_and_changed_ones_replaced(default_settings, tmp_path):
    native.write_catalog_index(index(), str(tmp_path))
    age(tmp_path)
    inodes = {key: os.stat(tmp_path / key).st_ino for key in FILES}

    native.write_catalog_index(index(), str(tmp_path))
    # Not even a temporary file came and went: directories are unchanged too.
    assert set(mtimes(tmp_path).values()) == {OLD}

    changed = dict(FILES, **{"schemas/decomposed/a/x.json": '{\n  "id": "b"\n}'})
    native.write_catalog_index(index(changed), str(tmp_path))
    after = mtimes(tmp_path)
    assert [key for key in FILES if after[key] != OLD] == ["schemas/decomposed/a/x.json"]
    assert (tmp_path / "schemas/decomposed/a/x.json").read_text() == '{\n  "id": "b"\n}'
    # Replaced by renaming a new file over it, never rewritten in place.
    assert os.stat(tmp_path / "schemas/decomposed/a/x.json").st_ino != inodes["schemas/decomposed/a/x.json"]
    assert tree(tmp_path) == expected_tree(FILES)  # no temporary file left behind


@pytest.mark.parametrize(
    "on_disk",
    [
        "",  # empty
        '{\n  "id": "a"\n}\n',  # one byte longer
        '{\n  "id": "a"',  # truncated
        '{\n  "ID": "a"\n}',  # same length, other bytes
    ],
)
def test_a_file_that_differs_in_any_way_is_rewritten(default_settings, tmp_path, on_disk):
    target = tmp_path / "schemas/decomposed/a.json"
    target.parent.mkdir(parents=True)
    target.write_text(on_disk)
    native.write_catalog_index(index(), str(tmp_path))
    assert target.read_text() == FILES["schemas/decomposed/a.json"]


def test_paths_are_compared_component_by_component(default_settings, tmp_path):
    # Written under their plain names, and so not taken for stale files.
    native.write_catalog_index(index({"a//b.json": "1", "./c/./d.md": "2"}), str(tmp_path))
    assert tree(tmp_path) == {"a/", "a/b.json", "c/", "c/d.md"}


@pytest.mark.parametrize("mask", [0o022, 0o077, 0o002])
def test_permissions_follow_the_umask(default_settings, tmp_path, umask, mask):
    umask(mask)
    out = tmp_path / "out"
    native.write_catalog_index(index(dict(FILES, **{"tools.json": "old"})), str(out))
    # A file replaced because it changed gets the same mode as a new one.
    os.chmod(out / "tools.json", 0o600)
    native.write_catalog_index(index(), str(out))
    assert (out / "tools.json").read_text() == "[]"
    for rel in tree(out) | {"./"}:
        want = (0o777 if rel.endswith("/") else 0o666) & ~mask
        assert stat.S_IMODE(os.stat(out / rel).st_mode) == want, rel


def test_prune_deletes_stale_files_and_emptied_directories(default_settings, tmp_path):
    stale = tmp_path / "schemas/decomposed/old_tool/nested"
    stale.mkdir(parents=True)
    (stale / "x.json").write_text("{}")
    (tmp_path / "schemas/decomposed/old.md").write_text("old")
    (tmp_path / "notes.txt").write_text("someone else's")
    (tmp_path / "empty").mkdir()

    native.write_catalog_index(index(), str(tmp_path))
    assert tree(tmp_path) == expected_tree(FILES)


def test_prune_keeps_hidden_paths(default_settings, tmp_path):
    for rel in [".keep", "schemas/decomposed/.keep", ".git/objects/ab", "deep/.hidden/file"]:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text("x")
    (tmp_path / ".cache").mkdir()
    (tmp_path / "stale.json").write_text("{}")

    native.write_catalog_index(index({}), str(tmp_path))
    assert tree(tmp_path) == {
        ".keep", ".cache/", ".git/", ".git/objects/", ".git/objects/ab",
        "schemas/", "schemas/decomposed/", "schemas/decomposed/.keep",
        "deep/", "deep/.hidden/", "deep/.hidden/file",
    }


def test_an_empty_index_leaves_only_the_directory(default_settings, tmp_path):
    out = tmp_path / "out"
    native.write_catalog_index(index(), str(out))
    native.write_catalog_index(index({}), str(out))
    assert out.is_dir() and tree(out) == set()


def test_without_prune_stale_files_stay(default_settings, tmp_path):
    (tmp_path / "stale.json").write_text("{}")
    native.write_catalog_index(index(), str(tmp_path), prune=False)
    assert tree(tmp_path) == expected_tree(FILES) | {"stale.json"}


@pytest.mark.parametrize("configured", [True, False])
def test_defaults_come_from_the_path_settings(default_settings, tmp_path, monkeypatch, configured):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "elsewhere").mkdir()
    configure_paths(default_catalog_dir="elsewhere", builder_flags=(False, configured))
    (tmp_path / "elsewhere/tools.json").write_text("old")
    (tmp_path / "elsewhere/stale.md").write_text("x")
    native.write_catalog_index(index())
    assert ((tmp_path / "elsewhere/stale.md").exists()) is not configured
    assert (tmp_path / "elsewhere/tools.json").read_text() == "[]"
    assert not (tmp_path / "catalog").exists()


@pytest.mark.parametrize(
    "key",
    [
        "../escape.json",
        "schemas/../../escape.json",
        "schemas/decomposed/../inside-but-refused.json",
        "a/..",
        "/tmp/absolute.json",
        "",
        ".",
        "./",
        "a\0b",
    ],
)
def test_unsafe_keys_are_refused_before_anything_is_written(default_settings, tmp_path, key):
    out = tmp_path / "out"
    files = dict(FILES, **{key: "x"})
    with pytest.raises(ValueError) as caught:
        native.write_catalog_index(index(files), str(out))
    assert str(caught.value) == "unsafe catalog file path: " + key
    assert not out.exists()
    assert tree(tmp_path) == set()


def test_a_symlinked_directory_is_neither_entered_nor_emptied(default_settings, tmp_path):
    outside = tmp_path / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "sub/keep.json").write_text("mine")
    out = tmp_path / "out"
    out.mkdir()
    (out / "tools.json").write_text("[]")  # an earlier catalog's directory
    os.symlink(outside, out / "linked")
    (out / "real").mkdir()
    os.symlink(outside, out / "real" / "linked")

    native.write_catalog_index(index(), str(out))
    assert (outside / "sub/keep.json").read_text() == "mine"
    assert os.path.islink(out / "linked") and os.path.islink(out / "real/linked")


def test_a_stale_symlink_is_removed_without_touching_its_target(default_settings, tmp_path):
    outside = tmp_path / "outside.json"
    outside.write_text("mine")
    out = tmp_path / "out"
    out.mkdir()
    (out / "tools.json").write_text("[]")
    os.symlink(outside, out / "stale.json")
    os.symlink(tmp_path / "missing", out / "dangling")

    native.write_catalog_index(index(), str(out))
    assert outside.read_text() == "mine"
    assert not os.path.lexists(out / "stale.json")
    assert os.path.islink(out / "dangling")  # not a file: left alone


def test_a_symlink_at_an_index_key_is_replaced_not_written_through(default_settings, tmp_path):
    outside = tmp_path / "outside.json"
    outside.write_text("mine")
    out = tmp_path / "out"
    out.mkdir()
    os.symlink(outside, out / "tools.json")
    # Identical content behind the link must not count as "already written".
    outside.write_text("[]")

    native.write_catalog_index(index(), str(out))
    assert outside.read_text() == "[]"
    assert not os.path.islink(out / "tools.json")
    assert (out / "tools.json").read_text() == "[]"


def test_a_key_leading_through_a_symlinked_directory_is_refused(default_settings, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    out = tmp_path / "out"
    (out / "schemas").mkdir(parents=True)
    os.symlink(outside, out / "schemas" / "full")

    with pytest.raises(ValueError, match="^unsafe catalog file path: schemas/full/a.json$"):
        native.write_catalog_index(index(), str(out))
    assert tree(outside) == set()
    assert tree(out) == {"schemas/", "schemas/full/"}


@pytest.mark.parametrize(
    "setup, output, files, message",
    [
        # The output directory's path runs through a regular file.
        (lambda d: (d / "file").write_text(""), "file/out", FILES, "Not a directory (os error 20)"),
        (lambda d: (d / "file").write_text(""), "file", FILES, "File exists (os error 17)"),
        # A key names a directory that holds files.
        (lambda d: (d / "out/tools.json").mkdir(parents=True) or (d / "out/tools.json/x").write_text(""),
         "out", FILES, "Is a directory (os error 21): tools.json"),
        # A key needs a directory where a file is.
        (lambda d: (d / "out/schemas").mkdir(parents=True) or (d / "out/schemas/full").write_text(""),
         "out", FILES, "Not a directory (os error 20): schemas/full/a.json"),
        # Keys that can never all be written: a name longer than a file name
        # may be, and a key below another key's file.
        (lambda d: None, "out", dict(FILES, **{"schemas/decomposed/a/" + "n" * 256 + ".json": "{}"}),
         "File name too long (os error 36): schemas/decomposed/a/" + "n" * 256 + ".json"),
        (lambda d: None, "out", dict(FILES, **{"tools.json/x.json": "{}"}), "Not a directory (os error 20): tools.json"),
        (lambda d: None, "out", dict(FILES, **{"schemas/full/a.json/deeper/b.json": "{}"}),
         "Not a directory (os error 20): schemas/full/a.json"),
    ],
)
def test_file_system_failures_raise_os_error_with_the_system_text(
        default_settings, tmp_path, setup, output, files, message):
    setup(tmp_path)
    before = tree(tmp_path)
    with pytest.raises(OSError) as caught:
        native.write_catalog_index(index(files), str(tmp_path / output))
    assert str(caught.value) == message
    # Refused before the first write: nothing was created or deleted.
    assert tree(tmp_path) == before


@pytest.mark.parametrize("prune", [True, False, None])
def test_an_empty_output_directory_is_refused(default_settings, tmp_path, monkeypatch, prune):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "mine.txt").write_text("precious")
    with pytest.raises(ValueError, match="^empty catalog output directory$"):
        native.write_catalog_index(index(), "", prune)
    configure_paths(default_catalog_dir="")
    with pytest.raises(ValueError, match="^empty catalog output directory$"):
        native.write_catalog_index(index(), None, prune)
    with pytest.raises(ValueError, match="^empty catalog output directory$"):
        native.CatalogBuilder().write_catalog()
    assert tree(tmp_path) == {"mine.txt"}


@pytest.mark.parametrize(
    "existing, allowed",
    [
        ({}, True),                                   # missing or empty: becomes the catalog
        ({".git/config": "x", ".env": "x"}, True),    # hidden entries only
        ({"tools.json": "[]", "notes.txt": "x"}, True),  # holds a catalog: written and pruned as ever
        ({"schemas/x.json": "{}", "notes.txt": "x"}, True),
        ({"notes.txt": "x"}, False),                  # someone's folder, a mistyped path
        ({"src/main.py": "x", ".git/config": "x"}, False),
        ({"empty_dir/": None}, False),
    ],
)
def test_pruning_is_refused_in_a_directory_that_holds_no_catalog(default_settings, tmp_path, existing, allowed):
    out = tmp_path / "out"
    out.mkdir()
    for rel, text in existing.items():
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        if text is None:
            (out / rel).mkdir()
        else:
            (out / rel).write_text(text)
    before = tree(out)
    if allowed:
        native.write_catalog_index(index(), str(out))
        assert {p for p in tree(out) if not p.startswith(".")} == expected_tree(FILES)
        return
    with pytest.raises(ValueError) as caught:
        native.write_catalog_index(index(), str(out))
    assert str(caught.value) == f"refusing to prune a directory that holds no catalog: {out}"
    assert tree(out) == before
    # Without pruning the files are simply written beside what is there.
    native.write_catalog_index(index(), str(out), prune=False)
    assert tree(out) == before | expected_tree(FILES)


@needs_permissions
def test_a_stale_file_that_cannot_be_deleted_stops_the_pruning(default_settings, tmp_path):
    (tmp_path / "tools.json").write_text("[]")
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "stale.json").write_text("{}")
    os.chmod(locked, 0o555)
    try:
        with pytest.raises(OSError, match="Permission denied"):
            native.write_catalog_index(index(), str(tmp_path))
    finally:
        os.chmod(locked, 0o755)
    assert (locked / "stale.json").exists()


@needs_permissions
def test_a_hidden_directory_that_cannot_be_listed_fails_the_pruning(default_settings, tmp_path):
    # Pruning lists the whole tree before it deletes anything, hidden
    # directories included (their contents are never touched, but a listing
    # failure is a failure); without pruning nothing is listed.
    private = tmp_path / ".private" / "locked"
    private.mkdir(parents=True)
    (tmp_path / "tools.json").write_text("[]")
    (tmp_path / "stale.json").write_text("{}")
    os.chmod(private, 0)
    try:
        with pytest.raises(OSError, match=r"^Permission denied \(os error 13\)$"):
            native.write_catalog_index(index(), str(tmp_path))
        assert (tmp_path / "stale.json").exists()
        native.write_catalog_index(index(), str(tmp_path), prune=False)
    finally:
        os.chmod(private, 0o755)


def test_arguments_are_converted_in_order_output_dir_prune_index(default_settings, tmp_path):
    bad_index = {"files": {1: "x"}}
    with pytest.raises(TypeError) as caught:
        native.write_catalog_index(bad_index, output_dir=5, prune="yes")
    assert "while processing 'output_dir'" in caught.value.__notes__
    with pytest.raises(TypeError) as caught:
        native.write_catalog_index(bad_index, str(tmp_path), prune="yes")
    assert "while processing 'prune'" in caught.value.__notes__
    with pytest.raises(TypeError) as caught:
        native.write_catalog_index(bad_index, str(tmp_path), prune=True)
    assert "while processing 'index'" in caught.value.__notes__
    assert tree(tmp_path) == set()
