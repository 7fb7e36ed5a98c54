"""A model's name picks the encoding it counts with, from one table, in
encoding_for_model, Pruner(encoding=...) and velthorn.prune."""

import pytest

import velthorn
import velthorn._native as native
from pipeline_support import request


@pytest.mark.parametrize("model, encoding", [
    ("gpt-4o", "o200k_base"),
    ("gpt-4o-2024-08-06", "o200k_base"),     # a dated variant
    ("gpt-4o-mini", "o200k_base"),
    ("gpt-4.1-nano", "o200k_base"),
    ("o3-mini", "o200k_base"),
    ("gpt-4", "cl100k_base"),
    ("gpt-4-turbo-2024-04-09", "cl100k_base"),  # not taken for gpt-4o: a name ends or goes on with "-"
    ("gpt-3.5-turbo-16k", "cl100k_base"),
    ("text-embedding-3-small", "cl100k_base"),
    ("ft:gpt-4o-mini-2024-07-18:acme::abc123", "o200k_base"),  # a fine-tuned model counts as its base
    ("openai/gpt-4o", "o200k_base"),
    ("text-davinci-003", "p50k_base"),
    ("davinci", "r50k_base"),
])
def test_a_model_names_its_encoding(model, encoding):
    assert velthorn.encoding_for_model(model) == encoding
    assert velthorn.Pruner(encoding=model).encoding == encoding


@pytest.mark.parametrize("model, error, text", [
    ("claude-3-5-sonnet", ValueError, "choose one of the encodings cl100k_base, o200k_base, p50k_base"),
    ("gpt-4oo", ValueError, "unknown model: 'gpt-4oo'"),
    ("", ValueError, "unknown model"),
    ("o200k_base", ValueError, "unknown model"),  # an encoding is no model
    (None, TypeError, "must be a str"),
])
def test_an_unknown_model_is_a_clear_error(model, error, text):
    with pytest.raises(error, match=text):
        velthorn.encoding_for_model(model)


def test_a_pruner_given_a_model_counts_with_its_encoding():
    tools = request()
    native.configure_tokenizer_defaults(encoding="o200k_base")
    expected = [native.count_json_tokens(t) for t in tools]
    native.configure_tokenizer_defaults(encoding="cl100k_base")
    report = velthorn.prune(tools, "weather in Lisbon", encoding="gpt-4o").report
    assert report.encoding == "o200k_base" and [t.before for t in report.tools] == expected
    with pytest.raises(ValueError, match="or a model name such as gpt-4o"):
        velthorn.Pruner(encoding="claude-3")
