"""The type stubs of velthorn._native match the module: every registered
name is declared, every function and method has the module's parameter
names, kinds and defaults, and every declaration says what it does."""

import ast
import inspect
import pathlib

import pytest

import velthorn
import velthorn._native as native

STUB = pathlib.Path(velthorn.__file__).with_name("_native.pyi")


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def declarations():
    """name -> ast node of the stub's top level (functions, classes,
    annotated attributes)."""
    found = {}
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found[node.target.id] = node
    return found


def stub_parameters(node: ast.FunctionDef, method: bool):
    """(name, has default, default text) of each parameter, without self/cls."""
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, d is not None, ast.unparse(d) if d is not None else None) for a, d in zip(positional, defaults)]
    return params[1:] if method else params


def module_parameters(fn, method: bool):
    params = list(inspect.signature(fn).parameters.values())
    if method and params and params[0].name in ("self", "cls"):
        params = params[1:]
    return [(p.name, p.default is not p.empty, None if p.default is p.empty else repr(p.default)) for p in params]


def test_every_registered_name_is_declared_and_nothing_else():
    declared = declarations()
    registered = set(native.__all__)
    assert registered - set(declared) == set()
    public = {name for name in declared if not name.startswith("_") and name not in ("Json", "Entry", "Ctx", "IndexLike")}
    assert public - registered == set()


@pytest.mark.parametrize("name", [n for n in dict.fromkeys(native.__all__) if callable(getattr(native, n))
                                  and not isinstance(getattr(native, n), type)])
def test_function_signatures_match(name):
    node = declarations()[name]
    assert isinstance(node, ast.FunctionDef)
    assert stub_parameters(node, method=False) == module_parameters(getattr(native, name), method=False)
    assert ast.get_docstring(node), f"{name} has no docstring in the stub"


@pytest.mark.parametrize("name", [n for n in native.__all__ if isinstance(getattr(native, n), type)])
def test_class_members_match(name):
    cls = getattr(native, name)
    node = declarations()[name]
    assert ast.get_docstring(node)
    members = {}
    for member in node.body:  # a property's getter comes before its setter
        if isinstance(member, ast.FunctionDef):
            members.setdefault(member.name, member)
    for attr, value in vars(cls).items():
        if attr.startswith("__"):
            continue
        assert attr in members, f"{name}.{attr} is not declared"
        if callable(value) or isinstance(value, classmethod):
            method = getattr(cls, attr)
            assert stub_parameters(members[attr], method=True) == module_parameters(method, method=True)
        assert ast.get_docstring(members[attr]), f"{name}.{attr} has no docstring"
    if "__init__" in members:
        assert stub_parameters(members["__init__"], method=True) == module_parameters(cls, method=False)
    for attr in members:
        assert attr == "__init__" or hasattr(cls, attr), f"{name}.{attr} is declared but not in the module"


def test_the_stub_is_valid_typed_python(tmp_path, monkeypatch):
    mypy = pytest.importorskip("mypy.api")
    # Checked on its own, away from the environment's other modules.
    (tmp_path / "_native.pyi").write_text(STUB.read_text(encoding="utf-8"), encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    out, err, status = mypy.run(["_native.pyi", "--no-incremental", "--cache-dir", str(tmp_path), "--python-version", "3.11"])
    assert status == 0, out + err


def test_the_package_ships_its_types_and_documents_its_api():
    assert pathlib.Path(velthorn.__file__).with_name("py.typed").is_file()
    for name in velthorn.__all__:
        value = getattr(velthorn, name)
        if callable(value):
            assert inspect.getdoc(value), f"velthorn.{name} has no docstring"
    # The one-call entry point explains itself without sending the reader on.
    doc = inspect.getdoc(velthorn.prune)
    assert "see there" not in doc and "Returns" in doc and "Raises" in doc
    for parameter in inspect.signature(velthorn.prune).parameters:
        assert f"`{parameter}`" in doc, f"velthorn.prune does not explain {parameter}"


def _write_under_a_file(tmp_path):
    (tmp_path / "file").write_text("x")
    index = native.NativeCatalogIndex.from_parts([], {"tools.json": "[]"})
    native.write_catalog_index(index, str(tmp_path / "file" / "catalog"))


def _prune_a_directory_that_is_no_catalog(tmp_path):
    (tmp_path / "notes.txt").write_text("mine")
    native.write_catalog_index(native.NativeCatalogIndex.from_parts([], {"tools.json": "[]"}), str(tmp_path), True)


def _builder_writes_under_a_file(tmp_path):
    (tmp_path / "file").write_text("x")
    builder = native.CatalogBuilder(memory_only=False, output_dir=str(tmp_path / "file" / "catalog"))
    builder.add_tool(native.prepare_tool_entry("", "t", "a tool", {"type": "object"}))
    builder.write_catalog()


def _load_a_broken_chunk(tmp_path):
    chunk = tmp_path / "schemas" / "decomposed" / "t.json"
    chunk.parent.mkdir(parents=True)
    chunk.write_text("{broken")
    native.load_catalog(str(tmp_path))


RUNTIME = (0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")
PATHS = (".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog", (False, True))

# Every error a docstring of the stub names, with a call that must raise it
# and a part of its message: (declaration, exception, call(tmp_path), text).
DOCUMENTED_ERRORS = [
    ("<module>", TypeError, lambda p: native.count_json_tokens({1: 2}), "while processing 'obj'"),
    ("configure_runtime_defaults", OverflowError,
     lambda p: native.configure_runtime_defaults(*RUNTIME[:3], -1, *RUNTIME[4:]), "negative"),
    ("configure_runtime_defaults", TypeError, lambda p: native.configure_runtime_defaults("x", *RUNTIME[1:]), "real"),
    ("configure_path_constants", TypeError, lambda p: native.configure_path_constants(1, *PATHS[1:]), "str"),
    ("configure_path_constants", ValueError, lambda p: native.configure_path_constants(*PATHS[:6], (False,)),
     "length"),
    ("count_tokens_batch", TypeError, lambda p: native.count_tokens_batch("a text"), "str"),
    ("configure_tokenizer_defaults", ValueError, lambda p: native.configure_tokenizer_defaults(encoding="cl100k"),
     "unsupported tiktoken encoding: cl100k"),
    ("truncate_description", OverflowError, lambda p: native.truncate_description("text", -1), "negative"),
    ("truncate_description", TypeError, lambda p: native.truncate_description("text", None), "integer"),
    ("write_catalog_index", ValueError,
     lambda p: native.write_catalog_index(native.NativeCatalogIndex.from_parts([], {}), ""), "empty"),
    ("write_catalog_index", ValueError, _prune_a_directory_that_is_no_catalog, ""),
    ("write_catalog_index", OSError, _write_under_a_file, ""),
    ("CatalogBuilder.write_catalog", OSError, _builder_writes_under_a_file, ""),
    ("load_catalog", OSError, lambda p: native.load_catalog(str(p / "missing")), "missing"),
    ("load_catalog", OSError, _load_a_broken_chunk, "line 1 column 2"),
    ("resolve_survivors_from_names", ValueError,
     lambda p: native.resolve_survivors_from_names({"tools": [], "files": {}}, {}), '"tools" array'),
    ("recompose_tools_from_names", ValueError, lambda p: native.recompose_tools_from_names([], {"tools": "a"}),
     '"tools" array'),
    ("scoring_policy", ValueError, lambda p: native.scoring_policy("prune"), "invalid policy: prune"),
]

ERROR_NAMES = ("TypeError", "ValueError", "OSError", "OverflowError")


@pytest.mark.parametrize("name, error, call, text", DOCUMENTED_ERRORS, ids=[f"{c[0]}-{c[1].__name__}"
                                                                             for c in DOCUMENTED_ERRORS])
def test_every_documented_error_is_raised(tmp_path, name, error, call, text):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert text in " ".join([str(raised.value), *getattr(raised.value, "__notes__", [])])


def test_the_documented_errors_are_those_the_docstrings_name():
    named = set()
    documented = [("<module>", ast.get_docstring(stub_tree()))]
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            documented.append((node.name, ast.get_docstring(node)))
        elif isinstance(node, ast.ClassDef):
            documented += [(f"{node.name}.{m.name}", ast.get_docstring(m)) for m in node.body
                           if isinstance(m, ast.FunctionDef)]
    for name, doc in documented:
        named |= {(name, error) for error in ERROR_NAMES if error in (doc or "")}
    assert named == {(name, error.__name__) for name, error, _, _ in DOCUMENTED_ERRORS}


def test_documented_quiet_outcomes():
    # An unknown policy set on a context is ignored; texts that are not str
    # are dropped from an index; a tool without a usable name has no entry;
    # a refused encoding leaves the one in force.
    context = native.PolicyContext()
    context.system_policy = "prune"
    assert context.system_policy == "prune_optional"
    assert native.NativeCatalogIndex.from_parts([], {"a": "x", "b": 3}).files == {"a": "x"}
    assert native.anthropic_tool_to_catalog_entry({"description": "no name"}) is None
    native.configure_tokenizer_defaults(encoding="o200k_base")
    before = native.count_tokens("Zusammenfassung 你好世界")
    with pytest.raises(ValueError):
        native.configure_tokenizer_defaults(encoding="o200k")
    assert native.count_tokens("Zusammenfassung 你好世界") == before
