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


def mark_catalog(root):
    """Makes `root` hold what an earlier catalog leaves: its "tools.json"
    and decomposed metadata, so that a write may prune there."""
    for key in ("tools.json", "schemas/decomposed/metadata.json"):
        (root / key).parent.mkdir(parents=True, exist_ok=True)
        (root / key).write_text(FILES[key])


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
    mark_catalog(tmp_path)
    target = tmp_path / "schemas/decomposed/a.json"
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
    mark_catalog(tmp_path)
    stale = tmp_path / "schemas/decomposed/old_tool/nested"
    stale.mkdir(parents=True)
    (stale / "x.json").write_text("{}")
    (tmp_path / "schemas/decomposed/old.md").write_text("old")
    (tmp_path / "notes.txt").write_text("someone else's")
    (tmp_path / "empty").mkdir()

    native.write_catalog_index(index(), str(tmp_path))
    assert tree(tmp_path) == expected_tree(FILES)


def test_prune_keeps_the_users_hidden_paths_and_prunes_the_catalogs(default_settings, tmp_path):
    mark_catalog(tmp_path)
    users = [".keep", "schemas/decomposed/.keep", ".git/objects/ab", "deep/.hidden/file", ".top.json",
             "schemas/.git/config", "schemas/decomposed/.cache/notes"]
    # Files an earlier catalog wrote for a tool ".env_reader", an enum
    # value ".py" and a property named "": hidden, but the catalog's.
    catalogs = ["schemas/decomposed/.env_reader.json", "schemas/full/.env_reader.json",
                "schemas/decomposed/.env_reader/opt.json", "schemas/decomposed/.py.md", "schemas/decomposed/t/.json"]
    for rel in users + catalogs:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text("x")
    (tmp_path / ".cache").mkdir()
    (tmp_path / "stale.json").write_text("{}")

    native.write_catalog_index(index(), str(tmp_path))
    assert tree(tmp_path) == expected_tree(FILES) | {
        ".keep", ".top.json", ".cache/", ".git/", ".git/objects/", ".git/objects/ab",
        "schemas/decomposed/.keep", "deep/", "deep/.hidden/", "deep/.hidden/file",
        "schemas/.git/", "schemas/.git/config", "schemas/decomposed/.cache/", "schemas/decomposed/.cache/notes",
    }
    # Gone from the directory, they are gone from the catalog too.
    loaded = native.load_catalog(str(tmp_path))
    assert not [e for e in loaded["json"] + loaded["md"] if "/." in e["file_path"]]


@pytest.mark.parametrize("not_an_index", [{}, [], None, {"files": {}}, "catalog"])
def test_an_index_without_files_never_empties_a_catalog(default_settings, tmp_path, not_an_index):
    out = tmp_path / "out"
    native.write_catalog_index(index(), str(out))
    before = tree(out)
    for value in (not_an_index, native.load_catalog(str(out))):
        with pytest.raises(ValueError, match="^refusing to empty a catalog with an index that has no files: "):
            native.write_catalog_index(value, str(out))
        assert tree(out) == before
    # Without pruning it writes nothing and deletes nothing; into a new or
    # empty directory it makes the empty layout.
    native.write_catalog_index(not_an_index, str(out), prune=False)
    assert tree(out) == before
    native.write_catalog_index(not_an_index, str(tmp_path / "new"))
    assert tree(tmp_path / "new") == set()


def test_without_prune_stale_files_stay(default_settings, tmp_path):
    (tmp_path / "stale.json").write_text("{}")
    native.write_catalog_index(index(), str(tmp_path), prune=False)
    assert tree(tmp_path) == expected_tree(FILES) | {"stale.json"}


@pytest.mark.parametrize("configured", [True, False])
def test_defaults_come_from_the_path_settings(default_settings, tmp_path, monkeypatch, configured):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "elsewhere").mkdir()
    configure_paths(default_catalog_dir="elsewhere", builder_flags=(False, configured))
    mark_catalog(tmp_path / "elsewhere")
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
    mark_catalog(out)  # an earlier catalog's directory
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
    mark_catalog(out)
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
    mark_catalog(out)
    (out / "tools.json").unlink()
    os.symlink(outside, out / "tools.json")
    # Identical content behind the link must not count as "already written".
    outside.write_text("[]")

    native.write_catalog_index(index(), str(out), prune=False)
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
        (lambda d: (d / "file").write_text(""), "file/out", FILES, "Not a directory (os error 20): {out}"),
        (lambda d: (d / "file").write_text(""), "file", FILES, "File exists (os error 17): {out}"),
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
    assert str(caught.value) == message.format(out=tmp_path / output)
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
        # Holds a catalog: written and pruned as ever.
        ({"tools.json": "[]", "schemas/decomposed/metadata.json": "[]", "notes.txt": "x"}, True),
        ({"tools.json": "[]", "schemas/full/metadata.json": "{}", "notes.txt": "x"}, True),
        ({"tools.json": "[]", "schemas/": None}, True),  # a catalog of no tools
        ({"tools.json": "[]"}, True),
        ({"notes.txt": "x"}, False),                  # someone's folder, a mistyped path
        ({"src/main.py": "x", ".git/config": "x"}, False),
        ({"empty_dir/": None}, False),
        # A project with a schemas folder, or with a tools file of its own.
        ({"src/main.py": "x", "README.md": "x", "schemas/user.json": "{}"}, False),
        ({"tools.json": "[]", "notes.txt": "x"}, False),
        ({"tools.json": "[]", "schemas/x.json": "{}"}, False),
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
    mark_catalog(tmp_path)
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
    mark_catalog(tmp_path)
    (tmp_path / "stale.json").write_text("{}")
    os.chmod(private, 0)
    try:
        with pytest.raises(OSError) as caught:
            native.write_catalog_index(index(), str(tmp_path))
        assert str(caught.value) == f"Permission denied (os error 13): {tmp_path}"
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


@pytest.mark.parametrize("output", ["prod\0-staging", "prod\0"])
def test_a_nul_in_the_output_directory_is_refused_before_anything(default_settings, tmp_path, monkeypatch, output):
    # Cut at the NUL, the path would name "prod", which would be pruned.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "prod").mkdir()
    (tmp_path / "prod/mine.txt").write_text("precious")
    calls = [lambda: native.write_catalog_index(index(), output),
             lambda: native.CatalogBuilder(output_dir=output).write_catalog()]
    for call in calls:
        with pytest.raises(ValueError, match="^catalog output directory holds a NUL character$"):
            call()
        assert tree(tmp_path) == {"prod/", "prod/mine.txt"}


def test_the_output_directory_is_never_reached_through_a_symbolic_link(default_settings, tmp_path):
    victim = tmp_path / "victim"
    mark_catalog(victim)  # even a catalog: the link is refused, not followed
    (victim / "mine.txt").write_text("precious")
    before = tree(victim)
    for link in ("out", "out/"):
        os.symlink(victim, tmp_path / "out")
        with pytest.raises(ValueError, match=f"^catalog output directory is a symbolic link: {tmp_path}/{link}$"):
            native.write_catalog_index(index(), f"{tmp_path}/{link}")
        os.unlink(tmp_path / "out")
    assert tree(victim) == before
    # Links further up the path are the caller's choice and are followed.
    os.symlink(tmp_path, tmp_path / "up")
    native.write_catalog_index(index(), str(tmp_path / "up/fresh"))
    assert tree(tmp_path / "fresh") == expected_tree(FILES)


SWAPPER = """
import os, sys, time
tmp, until = sys.argv[1], time.time() + float(sys.argv[2])
out, old, victim = tmp + "/out", tmp + "/out.old", tmp + "/victim"
while time.time() < until:
    try:
        os.rename(out, old); os.symlink(victim, out)
        os.unlink(out); os.rename(old, out)
    except OSError:
        pass
"""


def test_swapping_the_output_directory_for_a_link_mid_write_never_touches_the_target(default_settings, tmp_path):
    # The directory is checked, written and pruned through one descriptor:
    # whatever another process does to its path meanwhile, the writes land
    # in the directory that was opened, never in the link's target.
    import subprocess, sys, time
    victim = tmp_path / "victim"
    mark_catalog(victim)
    for i in range(40):
        (victim / f"mine{i}.txt").write_text("precious")
    before = {rel: (victim / rel).read_bytes() for rel in tree(victim) if not rel.endswith("/")}
    out = tmp_path / "out"
    native.write_catalog_index(index(), str(out))
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(tmp_path), "1.5"])
    try:
        deadline = time.time() + 1.5
        round_ = 0
        while time.time() < deadline:
            round_ += 1
            files = dict(FILES, **{f"schemas/decomposed/r{round_}.md": "x"})
            try:
                native.write_catalog_index(index(files), str(out))
            except (OSError, ValueError):
                pass  # the path was missing or a link at that moment
    finally:
        swapper.wait()
    assert {rel: (victim / rel).read_bytes() for rel in tree(victim) if not rel.endswith("/")} == before


def test_a_second_writer_is_refused_while_the_first_holds_the_catalog(default_settings, tmp_path):
    import fcntl
    out = tmp_path / "out"
    native.write_catalog_index(index(), str(out))
    before = {rel: (out / rel).read_bytes() for rel in tree(out) if not rel.endswith("/")}
    holder = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)  # as a writer in another process holds it
        with pytest.raises(OSError, match=f"^another write to this catalog is in progress: {out}$"):
            native.write_catalog_index(index({"tools.json": "[1]"}), str(out))
        with pytest.raises(OSError, match="in progress"):
            native.CatalogBuilder(output_dir=str(out)).write_catalog()
        assert {rel: (out / rel).read_bytes() for rel in tree(out) if not rel.endswith("/")} == before
    finally:
        os.close(holder)
    native.write_catalog_index(index({"tools.json": "[1]"}), str(out))
    assert tree(out) == {"tools.json"}


def test_a_later_write_removes_the_temporary_files_of_killed_writes(default_settings, tmp_path):
    out = tmp_path / "out"
    native.write_catalog_index(index(), str(out))
    left = [".vt-4242-0.tmp", "schemas/decomposed/a/.vt-1-17.tmp"]
    lookalikes = [".vt-notes.tmp", "schemas/.vt-1-2.tmp.bak", ".git/.vt-1-2.tmp"]
    for rel in left + lookalikes:
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        (out / rel).write_text("half a file")
    native.write_catalog_index(index(), str(out))
    assert tree(out) == expected_tree(FILES) | set(lookalikes) | {".git/"}


def versions():
    """Two catalogs that share some files, differ in others, and each
    have files the other lacks."""
    old = dict(FILES, **{f"schemas/decomposed/old{i}.json": f'{{"id": "old{i}"}}' for i in range(60)})
    new = dict(FILES, **{f"schemas/decomposed/new{i}.json": f'{{"id": "new{i}"}}' for i in range(60)})
    new["schemas/decomposed/a.json"] = '{\n  "id": "a2"\n}'
    return old, new


def loaded_keys(out):
    loaded = native.load_catalog(str(out))
    return {os.path.relpath(e["file_path"], out) for e in loaded["json"] + loaded["md"]}


def decomposed(files):
    return {key for key in files if key.startswith("schemas/decomposed/")}


WRITER = """
import json, resource, signal, sys
import velthorn._native as native
import time
files, out, limit = json.loads(sys.argv[1]), sys.argv[2], int(sys.argv[3])
pause = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
if limit:  # a disk that fills up half-way through the write
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
while True:
    for version in files:
        native.write_catalog_index({"tools": [], "files": version}, out)
        time.sleep(pause)
    if limit:
        break
"""


def test_a_write_that_fails_half_way_leaves_the_old_catalog_whole(default_settings, tmp_path):
    import json, subprocess, sys
    old, new = versions()
    new["schemas/decomposed/zzz.json"] = '{"id": "' + "z" * 100_000 + '"}'  # written last, too large
    out = tmp_path / "out"
    native.write_catalog_index(index(old), str(out))
    before = {rel: (out / rel).read_bytes() for rel in tree(out) if not rel.endswith("/")}
    done = subprocess.run([sys.executable, "-c", WRITER, json.dumps([new]), str(out), "50000"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0 and "File too large" in done.stderr
    assert {rel: (out / rel).read_bytes() for rel in tree(out) if not rel.endswith("/")} == before


def test_a_killed_write_leaves_the_old_catalog_or_the_new_one(default_settings, tmp_path):
    import json, random, signal, subprocess, sys, time
    old, new = versions()
    out = tmp_path / "out"
    native.write_catalog_index(index(old), str(out))
    rng = random.Random(5)
    for round_ in range(6):
        writer = subprocess.Popen([sys.executable, "-c", WRITER, json.dumps([new, old]), str(out), "0"])
        time.sleep(rng.uniform(0.2, 0.6))
        writer.send_signal(signal.SIGKILL)
        writer.wait()
        assert loaded_keys(out) in (decomposed(old), decomposed(new)), round_
    # The next write settles the directory: its catalog and nothing else.
    native.write_catalog_index(index(new), str(out))
    assert tree(out) == expected_tree(new)


def test_a_reader_during_writes_sees_one_catalog_or_the_other(default_settings, tmp_path):
    import json, subprocess, sys, time
    old, new = versions()
    out = tmp_path / "out"
    native.write_catalog_index(index(old), str(out))
    # The writer rewrites the catalog every few milliseconds. A load that
    # saw the tree switched reads again; one that saw it switched at every
    # try gives up with OSError, never with a mixture. Checking the tree by
    # its inode alone let a tree replaced twice (the second under the inode
    # the first freed) pass for the one the load began with.
    writer = subprocess.Popen([sys.executable, "-c", WRITER, json.dumps([new, old]), str(out), "0", "0.003"])
    try:
        deadline, loads = time.time() + 2.0, 0
        while time.time() < deadline:
            try:
                keys = loaded_keys(out)
            except OSError as exc:
                assert "the catalog kept changing while it was read" in str(exc)
                continue
            assert keys in (decomposed(old), decomposed(new))
            loads += 1
    finally:
        writer.kill()
        writer.wait()
    assert loads > 0


def test_the_users_links_in_the_schemas_tree_stay(default_settings, tmp_path):
    # What cannot be carried into a new tree (a link of the user's) is left
    # in place, and the write replaces the files one by one instead.
    out = tmp_path / "out"
    old, new = versions()
    native.write_catalog_index(index(old), str(out))
    os.symlink(tmp_path, out / "schemas/.mine")
    native.write_catalog_index(index(new), str(out))
    assert os.path.islink(out / "schemas/.mine")
    assert tree(out) == expected_tree(new) | {"schemas/.mine/"}  # a link to a directory
