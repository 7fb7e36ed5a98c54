"""The module's registration, calling convention and docstrings."""

import collections.abc
import importlib.metadata
import inspect
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import velthorn._native as native
from conftest import not_sanitized, run_fresh

RUNTIME_ATTRIBUTES = ["DECOMPOSED_SCORE", "ENUM_SCORE", "RERANK_SCORE", "EMPTY_OPTIONAL_FALLBACK_K"]

# The documented registration order; the runtime attributes appear after
# get_version and again where the policy group starts.
DOCUMENTED_ORDER = (
    ["get_version", *RUNTIME_ATTRIBUTES]
    + """configure_runtime_defaults runtime_decomposed_score runtime_enum_score runtime_rerank_score
    runtime_empty_optional_fallback_k runtime_default_system_policy runtime_default_mcp_policy
    resolve_build_catalog retrieve_catalog_tool_count catalog_tool_count build_catalog_index
    anthropic_tools_to_catalog_entries build_catalog_from_tools prepare_tool_entry
    anthropic_tool_to_catalog_entry truncate_description retrieve_core load_catalog chunk_survivor_key
    removed_chunks to_decomposed_key tool_id_from_decomposed_rel get_root_tool_key collect_enums
    configure_path_constants path_md_ext path_json_ext path_decomposed_prefix path_decomposed_root
    path_catalog_prefix path_builder_memory_only path_default_catalog_dir path_write_catalog_prune
    catalog_index_to_catalog_dict catalog_index_tool_schema_metadata DecomposedCatalog NativeCatalogIndex
    retrieve_tools resolve_survivors_from_names recompose_tools_from_names""".split()
    + RUNTIME_ATTRIBUTES
    + """PolicyContext tool_policies policy_context_from_values effective_policy tool_pass_through
    batch_tool_pass_through partition_catalog merge_catalog catalog_needs_partition
    catalog_needs_pruned_recompose request_pass_through full_pass_through is_decomposed_tool_root_chunk
    is_decomposed_optional_property_chunk filter_recompose_json_entries mitigate_empty_optional_properties
    append_description_reinstate_entries needs_description_reinstate is_description_policy scoring_policy
    drop_recomposed_tools_with_empty_properties write_catalog_index CatalogBuilder root_tool_id_from_chunk
    is_non_system_tool_id is_system_tool_id chunk_tool_id is_system_chunk is_non_system_chunk
    is_system_root_chunk is_mcp_root_chunk is_system_optional_chunk is_mcp_optional_chunk
    classify_optional_chunks_batch stash_system_tools restore_system_tools stash_mcp_tools
    restore_mcp_tools merge_tools_preserving_order split_anthropic_tools entries_for_policy
    tools_for_catalog system_required_enum_values mcp_required_enum_values required_enum_values_by_tool
    optional_leaf_survived_rerank needs_partition needs_pruned_recompose system_tools_pass_through
    mcp_tools_pass_through anthropic_tool_is_system anthropic_tool_is_mcp
    direct_root_optional_chunks_for_tool root_chunk_properties_empty tool_id_has_empty_decomposed_root
    tool_id_had_empty_original_root_properties is_direct_root_optional_property_chunk
    count_tokens count_tokens_batch count_json_tokens configure_tokenizer_defaults""".split()
)

# Names of the order whose bindings are planned for later: read from the one
# list the module's registration reads (one quoted name a line).
PLANNED_LIST = Path(__file__).resolve().parents[1] / "native" / "python" / "planned.hpp"
PLANNED = set(re.findall(r'^\s*"(\w+)",$', PLANNED_LIST.read_text(), re.MULTILINE))


def test_registration_order_follows_the_documented_order():
    fresh = run_fresh("import velthorn._native as n; print(repr(n.__all__))")
    names = eval(fresh)
    assert names[:5] == ["get_version", *RUNTIME_ATTRIBUTES]
    # Everything documented and not planned is registered, in order.
    assert names == [n for n in DOCUMENTED_ORDER if n not in PLANNED]
    assert all(hasattr(native, n) for n in names)
    assert not any(hasattr(native, n) for n in PLANNED)


REGISTRATION_CASES = [
    # order, planned, declared, problem
    (["a", "b"], ["b"], ["a"], ""),
    (["a", "b"], [], ["a"], "'b' is in the registration order but has no binding"),
    (["a"], [], ["a", "c"], "the binding 'c' is not in the registration order"),
    (["a"], ["a"], ["a"], "'a' is marked as planned but has a binding"),
    (["a"], ["z"], ["a"], "the planned name 'z' is not in the registration order"),
    (["a", "a"], [], ["a"], "'a' is in the registration order twice"),
]


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs g++ to compile the registration check")
def test_registration_check_names_every_mismatch(tmp_path):
    # Module initialisation refuses an order that does not match the
    # bindings; the check is plain C++, so it is compiled and run here on
    # orders that the real module never has.
    def vec(names):
        return "{" + ", ".join(f'"{n}"' for n in names) + "}"

    lines = [
        f'std::cout << velthorn::py::registration_problem({vec(o)}, {vec(p)}, {vec(d)}) << "\\n";'
        for o, p, d, _ in REGISTRATION_CASES
    ]
    source = tmp_path / "check.cpp"
    source.write_text(
        '#include <iostream>\n#include "python/registration_check.hpp"\nint main() {\n' + "\n".join(lines) + "\n}\n"
    )
    native_dir = Path(__file__).resolve().parents[1] / "native"
    binary = tmp_path / "check"
    subprocess.run(["g++", "-std=c++20", "-I", str(native_dir), str(source), "-o", str(binary)], check=True)
    out = subprocess.run([str(binary)], capture_output=True, text=True, check=True).stdout
    assert out.split("\n")[:-1] == [problem for *_, problem in REGISTRATION_CASES]


def test_version_comes_from_the_project_metadata():
    assert native.get_version() == importlib.metadata.version("velthorn")


def test_get_version():
    assert native.get_version() == "1.0.3"
    with pytest.raises(TypeError):
        native.get_version(1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: native.count_tokens(), "count_tokens() missing 1 required positional argument: 'text'"),
        (
            lambda: native.configure_runtime_defaults(0.1, 0.2),
            "configure_runtime_defaults() missing 4 required positional arguments: 'rerank_score', "
            "'empty_optional_fallback_k', 'default_system_policy', and 'default_mcp_policy'",
        ),
        (
            lambda: native.to_decomposed_key(),
            "to_decomposed_key() missing 1 required positional argument: 'file_path'",
        ),
        (lambda: native.count_tokens("a", "b"), "count_tokens() takes 1 positional arguments but 2 were given"),
        (
            lambda: native.truncate_description("a", 1, 2),
            "truncate_description() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (lambda: native.count_tokens(txt="a"), "count_tokens() got an unexpected keyword argument 'txt'"),
        (
            lambda: native.count_tokens("a", text="a"),
            "count_tokens() got multiple values for argument 'text'",
        ),
    ],
)
def test_argument_errors_use_the_interpreters_wording(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "function, signature",
    [
        (native.truncate_description, "(description, max_tokens=60)"),
        (native.configure_tokenizer_defaults, "(encoding=None, allowed_special=None)"),
        (native.count_tokens, "(text)"),
        (native.get_version, "()"),
        (
            native.configure_path_constants,
            "(md_ext, json_ext, decomposed_prefix, decomposed_root, catalog_prefix, default_catalog_dir, "
            "builder_flags)",
        ),
    ],
)
def test_text_signatures(function, signature):
    assert str(inspect.signature(function)) == signature
    assert function.__text_signature__ == signature
    assert function.__doc__ is None  # nothing but the signature block


def test_keyword_arguments_and_explicit_none_defaults():
    assert native.truncate_description(description="", max_tokens=5) == ""
    # None where the default is None means "not given": the setting stays.
    native.configure_tokenizer_defaults(None, None)
    native.configure_tokenizer_defaults(encoding=None, allowed_special=None)
    assert native.count_tokens(text="hello") == native.count_tokens("hello")


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: native.count_tokens(1), "text"),
        (lambda: native.collect_enums({1: 2}), "schema"),
        (lambda: native.tool_id_from_decomposed_rel(b"x"), "rel_path"),
    ],
)
def test_conversion_errors_name_the_parameter(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


CLASSES = ["DecomposedCatalog", "NativeCatalogIndex", "PolicyContext", "CatalogBuilder"]


@pytest.mark.parametrize("name", [c for c in CLASSES if hasattr(native, c)])
def test_classes_are_closed_plain_types(name):
    cls = getattr(native, name)
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "builtins"
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    # Immutable: replacing __new__ would make instances without a native
    # value, whose first method call would crash.
    with pytest.raises(TypeError, match="immutable type"):
        cls.__new__ = lambda c: object.__new__(c)
    with pytest.raises(TypeError, match="immutable type"):
        cls.extra = 1
    # Nor can an instance be made or borrowed without one.
    with pytest.raises(TypeError, match="is not safe"):
        object.__new__(cls)
    for attr, member in vars(cls).items():
        if not attr.startswith("_") and hasattr(member, "__get__") and not isinstance(member, classmethod) \
                and type(member).__name__ != "classmethod_descriptor":
            with pytest.raises(TypeError, match="doesn't apply"):
                member.__get__(object())


@pytest.mark.parametrize("claimed", [2**62, 10**9])
def test_a_sequence_claiming_a_huge_length_is_not_trusted(claimed):
    class Huge(collections.abc.Sequence):
        def __len__(self):
            return claimed

        def __getitem__(self, i):
            if i < 3:
                return "x"
            raise IndexError(i)

    with pytest.raises(IndexError):
        native.count_tokens_batch(Huge())


@not_sanitized
@pytest.mark.parametrize("call", ["native.count_tokens(text)", "native.count_tokens_batch(['a', text])",
                                  "native.truncate_description(text, 5)"])
def test_running_out_of_memory_raises_memory_error(call):
    # Under an address-space limit that the text itself fits in but its
    # count does not; the process used to abort here. It goes on working.
    out = run_fresh(f"""
        import resource, velthorn._native as native
        native.count_tokens("warm up")
        text = "x" * (64 * 1024 * 1024)
        size = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize")) * 1024
        limit = size + 96 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            {call}
            print("counted")
        except MemoryError:
            print("MemoryError")
        print(native.count_tokens("still working"))
    """)
    assert out.split() == ["MemoryError", str(native.count_tokens("still working"))]


def test_import_is_silent_even_when_warnings_are_errors():
    import subprocess
    import sys

    result = subprocess.run([sys.executable, "-W", "error", "-c", "import velthorn._native"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stderr == ""


def test_sub_interpreters_are_declared_unsupported():
    code = """
        import sys
        if sys.version_info < (3, 12):
            print("skip")
        else:
            try:
                import _interpreters as interpreters
                result = interpreters.exec(interpreters.create(), "import velthorn._native")
                print("ImportError" if result and "subinterpreters" in result.msg else "imported")
            except ImportError:
                import _xxsubinterpreters as interpreters
                try:
                    interpreters.run_string(interpreters.create(), "import velthorn._native")
                    print("imported")
                except interpreters.RunFailedError as e:
                    print("ImportError" if "subinterpreters" in str(e) else repr(e))
    """
    out = run_fresh(code).strip()
    if out == "skip":
        pytest.skip("this interpreter has no multiple-interpreters slot")
    assert out == "ImportError"
