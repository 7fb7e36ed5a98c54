"""Which token encoding a model counts with: the one table of model names.

    velthorn.encoding_for_model("gpt-4o")             # 'o200k_base'
    velthorn.encoding_for_model("gpt-4o-2024-08-06")  # 'o200k_base': a dated or sized variant
    velthorn.Pruner(encoding="gpt-4o")                # a model name wherever an encoding goes

A model matches a name of the table exactly or as the name followed by
"-" and anything (a date, "mini", "turbo"); the longest such name wins. A
fine-tuned model ("ft:gpt-4o-mini:org::id") counts as its base model, and a
provider in front ("openai/gpt-4o") is passed over. Models whose tokenizer
is not one of the published encodings have no entry: pick the encoding
that comes closest by hand.
"""

from __future__ import annotations

from typing import Literal, get_args

__all__ = ["ENCODINGS", "EncodingName", "MODEL_ENCODINGS", "ModelName", "encoding_for_model", "resolve_encoding"]

EncodingName = Literal["cl100k_base", "o200k_base", "p50k_base", "r50k_base", "gpt2"]
# The encodings the native tokenizer builds; "gpt2" is another name of r50k_base.
ENCODINGS: tuple[EncodingName, ...] = get_args(EncodingName)

ModelName = Literal[
    "gpt-5", "gpt-4.5", "gpt-4.1", "gpt-4o", "chatgpt-4o", "o1", "o3", "o4-mini",
    "gpt-4", "gpt-3.5-turbo", "gpt-3.5", "gpt-35-turbo", "davinci-002", "babbage-002",
    "text-embedding-3-small", "text-embedding-3-large", "text-embedding-ada-002",
    "text-davinci-003", "text-davinci-002", "code-davinci-002", "code-davinci-001",
    "code-cushman-002", "code-cushman-001", "davinci-codex", "cushman-codex",
    "text-davinci-001", "text-curie-001", "text-babbage-001", "text-ada-001",
    "davinci", "curie", "babbage", "ada",
]

MODEL_ENCODINGS: dict[ModelName, EncodingName] = {
    "gpt-5": "o200k_base", "gpt-4.5": "o200k_base", "gpt-4.1": "o200k_base", "gpt-4o": "o200k_base",
    "chatgpt-4o": "o200k_base", "o1": "o200k_base", "o3": "o200k_base", "o4-mini": "o200k_base",
    "gpt-4": "cl100k_base", "gpt-3.5-turbo": "cl100k_base", "gpt-3.5": "cl100k_base", "gpt-35-turbo": "cl100k_base",
    "davinci-002": "cl100k_base", "babbage-002": "cl100k_base",
    "text-embedding-3-small": "cl100k_base", "text-embedding-3-large": "cl100k_base",
    "text-embedding-ada-002": "cl100k_base",
    "text-davinci-003": "p50k_base", "text-davinci-002": "p50k_base", "code-davinci-002": "p50k_base",
    "code-davinci-001": "p50k_base", "code-cushman-002": "p50k_base", "code-cushman-001": "p50k_base",
    "davinci-codex": "p50k_base", "cushman-codex": "p50k_base",
    "text-davinci-001": "r50k_base", "text-curie-001": "r50k_base", "text-babbage-001": "r50k_base",
    "text-ada-001": "r50k_base", "davinci": "r50k_base", "curie": "r50k_base", "babbage": "r50k_base",
    "ada": "r50k_base",
}


def encoding_for_model(model: str) -> EncodingName:
    """The encoding a model counts its tokens with, such as "o200k_base" for
    "gpt-4o" and its dated variants. Raises ValueError for a model the table
    does not know (the message lists the encodings to choose from instead),
    TypeError for a non-str."""
    if not isinstance(model, str):
        raise TypeError(f"model must be a str, not {type(model).__name__}")
    name = model.rpartition("/")[2]
    if name.startswith("ft:"):
        name = name[3:].partition(":")[0]
    matches = [known for known in MODEL_ENCODINGS if name == known or name.startswith(known + "-")]
    if not matches:
        raise ValueError(f"unknown model: {model!r} (no published encoding is known for it; "
                         f"choose one of the encodings {', '.join(ENCODINGS)})")
    return MODEL_ENCODINGS[max(matches, key=len)]


def resolve_encoding(name: str) -> EncodingName:
    """An encoding's name as it is, a model's name as its encoding. Raises
    ValueError naming the encodings for anything else."""
    for encoding in ENCODINGS:
        if name == encoding:
            return encoding
    try:
        return encoding_for_model(name)
    except ValueError:
        raise ValueError(f"unsupported tiktoken encoding: {name} (one of {', '.join(ENCODINGS)}, "
                         f"or a model name such as gpt-4o)") from None
