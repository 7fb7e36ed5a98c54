"""Path and runtime settings: defaults, replacement, errors, module attributes."""

import pytest

import velthorn._native as native
from conftest import run_fresh


def test_a_fresh_process_sees_every_default():
    # Importing the package must not configure anything.
    out = run_fresh(
        """
        import velthorn, velthorn._native as n
        print(repr([
            n.path_json_ext(), n.path_md_ext(), n.path_decomposed_prefix(), n.path_decomposed_root(),
            n.path_catalog_prefix(), n.path_default_catalog_dir(), n.path_builder_memory_only(),
            n.path_write_catalog_prune(), n.runtime_decomposed_score(), n.runtime_enum_score(),
            n.runtime_rerank_score(), n.runtime_empty_optional_fallback_k(), n.runtime_default_system_policy(),
            n.runtime_default_mcp_policy(), n.DECOMPOSED_SCORE, n.ENUM_SCORE, n.RERANK_SCORE,
            n.EMPTY_OPTIONAL_FALLBACK_K, n.count_tokens("<|endoftext|>"),
        ]))
        """
    )
    assert eval(out) == [
        ".json", ".md", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog", False, True,
        0.5, 0.2, 0.003, 3, "prune_optional", "prune_all", 0.5, 0.2, 0.003, 3, 1,
    ]


def test_path_constants_are_replaced_as_a_whole(default_settings):
    native.configure_path_constants(".mdx", ".jsn", "a/", "a", "p", "out", (True, False))
    assert [
        native.path_md_ext(), native.path_json_ext(), native.path_decomposed_prefix(),
        native.path_decomposed_root(), native.path_catalog_prefix(), native.path_default_catalog_dir(),
        native.path_builder_memory_only(), native.path_write_catalog_prune(),
    ] == [".mdx", ".jsn", "a/", "a", "p", "out", True, False]


@pytest.mark.parametrize(
    "flags, error, message",
    [
        ([True, False], TypeError, None),
        ((True,), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ((True, False, True), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ((1, 0), TypeError, None),
        ("ab", TypeError, None),
    ],
)
def test_bad_builder_flags_change_nothing(default_settings, flags, error, message):
    with pytest.raises(error) as info:
        native.configure_path_constants(".x", ".y", "p/", "p", "c", "d", flags)
    if message:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'builder_flags'"]
    assert native.path_md_ext() == ".md"


def test_path_text_must_be_str(default_settings):
    with pytest.raises(TypeError):
        native.configure_path_constants(".md", 1, "p/", "p", "c", "d", (False, True))
    assert native.path_json_ext() == ".json"


def test_runtime_defaults_update_the_module_attributes(default_settings):
    before = native.__all__.count("RERANK_SCORE")
    assert native.configure_runtime_defaults(0.1, 0.2, 0.3, 5, "always_include", "prune_all") is None
    assert (native.DECOMPOSED_SCORE, native.ENUM_SCORE, native.RERANK_SCORE) == (0.1, 0.2, 0.3)
    assert native.EMPTY_OPTIONAL_FALLBACK_K == 5
    assert native.runtime_default_system_policy() == "always_include"
    # Reconfiguring refreshes the attributes without listing them again, so
    # __all__ keeps its size however often the settings change.
    length = len(native.__all__)
    for _ in range(50):
        native.configure_runtime_defaults(0.1, 0.2, 0.3, 5, "always_include", "prune_all")
    assert native.__all__.count("RERANK_SCORE") == before and len(native.__all__) == length
    # An int score becomes a float; policy names are stored as given.
    native.configure_runtime_defaults(1, 0, 2, 0, "whatever", "")
    assert type(native.runtime_decomposed_score()) is float and native.RERANK_SCORE == 2.0
    assert native.runtime_default_system_policy() == "whatever"


@pytest.mark.parametrize(
    "args, error",
    [
        ((0.1, 0.2, 0.3, -1, "a", "b"), OverflowError),
        ((0.1, 0.2, 0.3, 2**64, "a", "b"), OverflowError),
        ((0.1, 0.2, 0.3, 1.5, "a", "b"), TypeError),
        (("x", 0.2, 0.3, 1, "a", "b"), TypeError),
        ((0.1, 0.2, 0.3, 1, None, "b"), TypeError),
    ],
)
def test_bad_runtime_defaults_leave_the_previous_values(default_settings, args, error):
    with pytest.raises(error):
        native.configure_runtime_defaults(*args)
    assert native.runtime_empty_optional_fallback_k() == 3
    assert native.runtime_decomposed_score() == 0.5
    assert native.EMPTY_OPTIONAL_FALLBACK_K == 3
