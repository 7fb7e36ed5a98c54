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
