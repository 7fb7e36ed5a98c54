"""Selection steps: what scores a request's catalog entries for the user's
message.

A selector is any callable ``selector(query, entries) -> scores`` that
returns one score in [0, 1] per entry, in order (see ``Selector``). The
entries are dicts of three kinds, all taken from the request's catalog:

- JSON chunk entries (``"language": "json"``): a tool's root chunk or one of
  its optional properties, the chunk's JSON under "content";
- Markdown entries (``"language": "markdown"``): one enum value, its text
  under "content";
- tool entries (a "full_schema" member): a whole tool, for the choice of
  whole tools under the prune_all policies.

Two optional attributes let a selector do more:

- ``prepare(entries)`` returns a callable ``scores(query)`` for a fixed list
  of entries. The pipeline prepares once per built catalog and keeps the
  result with the catalog, so an index over the entries is built once;
- ``stage``: the kind of step, "bm25" or "rerank" (the default) for scored
  steps. It tells the empty-optional mitigation that the scores may be used
  to take back the best optional properties of a tool left without any.

``BM25Selector`` is the default selector.
"""

from __future__ import annotations

import marshal
import re
import sys
import threading
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Protocol, runtime_checkable

from velthorn import _native
from velthorn.engine import engine

__all__ = ["Selector", "BM25Selector", "entry_kind", "entry_words"]

Entry = Mapping[str, Any]


@runtime_checkable
class Selector(Protocol):
    """Scores catalog entries for a query: one float in [0, 1] per entry, in
    the order of `entries`; higher means more relevant. The thresholds of
    the module (``RERANK_SCORE``, ``ENUM_SCORE``) compare against these
    scores."""

    def __call__(self, query: str, entries: Sequence[Entry], /) -> Sequence[float]: ...


def entry_kind(entry: Entry) -> str:
    """"tool" for a tool entry, "md" for an enum value entry, "json" for a
    chunk entry."""
    if isinstance(entry.get("full_schema"), Mapping):
        return "tool"
    return "md" if isinstance(entry.get("content"), str) else "json"


def _schema_texts(node: Any, out: list[str]) -> None:
    """The texts of a schema that say what it is about: property names,
    descriptions, titles and enum values, at every depth."""
    if isinstance(node, Mapping):
        for key, value in node.items():
            if key == "properties" and isinstance(value, Mapping):
                for name, sub in value.items():
                    out.append(name)
                    _schema_texts(sub, out)
            elif key in ("description", "title") and isinstance(value, str):
                out.append(value)
            elif key == "enum" and isinstance(value, list):
                out.extend(str(v) for v in value if isinstance(v, (str, int, float)))
            else:
                _schema_texts(value, out)
    elif isinstance(node, list):
        for item in node:
            _schema_texts(item, out)


def entry_words(entry: Entry) -> list[str]:
    """The texts an entry is matched by. A root chunk and a tool entry carry
    the tool's name and description; an optional property chunk only its
    own names and texts (with those of the properties enclosing it), so that
    it is matched by what it is about rather than by the tool it belongs
    to."""
    kind = entry_kind(entry)
    if kind == "md":
        return [entry["content"]]
    texts: list[str] = []
    content = entry["full_schema"] if kind == "tool" else entry.get("content")
    if not isinstance(content, Mapping):
        return texts
    if kind == "tool" or _native.is_decomposed_tool_root_chunk(entry):
        for key in ("name", "description"):
            if isinstance(content.get(key), str):
                texts.append(content[key])
    _schema_texts(content.get("inputSchema"), texts)
    return texts


# Identifiers are split into their words: "getWeather", "get_weather" and
# "get-weather.v2" all give get, weather (and v2).
_CAMEL = re.compile(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])")
_WORD = re.compile(r"[^\W_]+")


class _Analyzer:
    """Text to index terms: words split at case changes and punctuation,
    lower-cased, English stop words removed, stemmed."""

    def __init__(self, language: str | None):
        # Imported on first use: they take a fifth of a second to load.
        import bm25s
        import Stemmer

        self._stop = frozenset(bm25s.stopwords.STOPWORDS_EN) if language == "english" else frozenset()
        self.stop_words = sorted(self._stop)
        self._stemmer = Stemmer.Stemmer(language) if language else None
        self._lock = threading.Lock()  # a PyStemmer object is not safe to share between threads
        # The terms of the entries of catalogs the engine indexed before.
        self.term_store = _term_store(language)
        # The terms of the entries of catalogs indexed before, by entry.
        self._entry_terms: dict[bytes, list[str]] = {}
        # The stems of the words of catalogs indexed before.
        self._stem_of: dict[str, str] = {}
        # The distinct terms of the queries scored lately, by query text:
        # an agent asks about the same message against several tool sets.
        self._query_terms: dict[str, list[str]] = {}

    def words(self, texts: Sequence[str]) -> list[str]:
        """The texts' words, lower-cased, stop words left out, unstemmed.
        The texts are read as one, a line apart: no word or case change
        spans a line break, and the expressions run once per entry."""
        return [w for w in _WORD.findall(_CAMEL.sub(" ", "\n".join(texts)).lower())
                if w not in self._stop and (len(w) > 1 or w.isdigit())]

    def stems(self, words: Sequence[str]) -> list[str]:
        if self._stemmer is None:
            return list(words)
        with self._lock:
            return self._stemmer.stemWords(words)

    def distinct_stems(self, words: Sequence[str]) -> list[str]:
        """The stems of distinct `words`: those of words met before are
        remembered, the others stemmed together."""
        known = self._stem_of  # only ever added to; replaced when full
        new = [w for w in words if w not in known]
        if not new:
            return [known[w] for w in words]
        made = dict(zip(new, self.stems(new)))
        if len(known) + len(made) > _MAX_KEPT_WORDS:
            self._stem_of = made
        else:
            known.update(made)
        return [made[w] if w in made else known[w] for w in words]

    def query_terms(self, query: str) -> list[str]:
        """The distinct terms of `query`, in order (shared: read only)."""
        known = self._query_terms
        found = known.get(query)
        if found is None:
            found = list(dict.fromkeys(self.terms([query])))
            if len(known) >= _MAX_KEPT_QUERIES:
                known.clear()
            known[query] = found
        return found

    def text_words(self, text: str) -> list[str]:
        return self.words([text])

    def terms(self, texts: Sequence[str]) -> list[str]:
        return self.stems(self.words(texts))

    def entry_terms(self, entries: Sequence[Entry]) -> list[list[str]]:
        """Each entry's terms, each distinct new word stemmed once. An entry
        indexed before (the same path and content, under the same path
        settings) keeps its terms from then, so a tool set that differs from
        an earlier one by a few tools splits and stems only theirs."""
        settings = (_native.path_decomposed_prefix(), _native.path_json_ext())
        keys = [_entry_key(entry, settings) for entry in entries]
        known = self._entry_terms
        out: list[list[str] | None] = [known.get(key) if key is not None else None for key in keys]
        new = [i for i, found in enumerate(out) if found is None]
        words = {i: self.words(entry_words(entries[i])) for i in new}
        distinct = list(dict.fromkeys(w for found in words.values() for w in found))
        stem = dict(zip(distinct, self.stems(distinct)))
        if len(known) + len(new) > _MAX_KEPT_ENTRIES:
            known.clear()
        for i in new:
            out[i] = [stem[w] for w in words[i]]
            if keys[i] is not None:
                known[keys[i]] = out[i]
        return out  # type: ignore[return-value]


# The engine's stores of the terms of the entries it indexed, one per
# language (the stop words and the stemmer follow from it), shared by every
# analyzer of that language: a new Pruner does not split and stem again
# the tools an earlier one indexed.
_TERM_STORES: dict[str | None, Any] = {}
_TERM_STORES_LOCK = threading.Lock()


def _term_store(language: str | None) -> Any:
    with _TERM_STORES_LOCK:
        store = _TERM_STORES.get(language)
        if store is None:
            store = _TERM_STORES[language] = engine.bm25_term_store()
        return store


# How many entries' terms and words' stems an analyzer keeps (then it
# starts over).
_MAX_KEPT_ENTRIES = 200_000
_MAX_KEPT_WORDS = 500_000
# How many queries' terms an analyzer keeps (then it starts over).
_MAX_KEPT_QUERIES = 1024


def _entry_key(entry: Entry, settings: tuple[str, str]) -> bytes | None:
    """Bytes that only entries with the same terms share (None when the
    entry holds values marshal cannot write: it is then not kept)."""
    try:
        return marshal.dumps((settings, entry.get("file_path"), entry.get("content"), entry.get("full_schema")), 2)
    except ValueError:
        return None


class _PreparedBM25:
    """One BM25 index per entry kind, so that chunks, enum values and whole
    tools are each ranked among their own kind. The index is the engine's:
    each distinct word of the entries is stemmed once here, the index built
    natively over the terms, and a query's few words stemmed per call."""

    def __init__(self, analyzer: _Analyzer, index: Any, size: int):
        import numpy as np

        self._np = np
        self._analyzer = analyzer
        self._index = index
        self._size = size

    @classmethod
    def of_entries(cls, analyzer: _Analyzer, entries: Sequence[Entry], k1: float, b: float) -> _PreparedBM25:
        groups: dict[str, list[int]] = {}
        for position, entry in enumerate(entries):
            groups.setdefault(entry_kind(entry), []).append(position)
        terms = analyzer.entry_terms(entries)
        kinds = [[positions, [terms[p] for p in positions]] for positions in groups.values()]
        return cls(analyzer, engine.bm25_index(kinds, len(entries), float(k1), float(b)), len(entries))

    @classmethod
    def of_catalog(cls, analyzer: _Analyzer, catalog: Any, k1: float, b: float) -> _PreparedBM25:
        """The index over the entries of a built catalog (a
        ``NativeCatalogIndex``), read where the catalog holds them: the
        engine splits their words, and hands back only the catalog's
        distinct words to stem and any text beyond ASCII to split here."""
        index, size = engine.bm25_catalog_index(catalog, analyzer.stop_words, analyzer.distinct_stems,
                                                analyzer.text_words, float(k1), float(b), analyzer.term_store)
        return cls(analyzer, index, size)

    def __call__(self, query: str) -> Any:
        scores = self._np.zeros(self._size, dtype=self._np.float64)
        terms = self._analyzer.query_terms(query)
        if terms:
            engine.bm25_scores(self._index, terms, scores)
        return scores


class BM25Selector:
    """The default selection step: Okapi BM25 (Lucene's variant, indexed and
    scored natively) over the words of each entry (``entry_words``), with
    English stop words removed and Snowball stemming (``PyStemmer``).

    Raw BM25 scores have no upper bound and depend on the catalog's size, so
    they are normalised per query and per entry kind: each score is divided
    by the best score of its kind, giving 1.0 to the best chunk, the best
    enum value and the best tool, and 0.0 to entries that share no word with
    the query. A threshold thus reads as a share of the best match: with the
    default ``RERANK_SCORE`` of 0.003 an optional property survives when it
    shares any weighted word with the query, and with ``ENUM_SCORE`` 0.2 an
    enum value is kept ahead of the floor of three when it matches at least a
    fifth as well as the best one.

    `language` picks the stemmer and the stop words ("english"; None turns
    both off). `k1` and `b` are the BM25 parameters. Thread-safe: one
    selector may serve many pipelines and threads.
    """

    stage = "bm25"

    def __init__(self, *, language: str | None = "english", k1: float = 1.5, b: float = 0.75):
        self.language = language
        self.k1 = k1
        self.b = b
        self._analyzer: _Analyzer | None = None
        self._lock = threading.Lock()

    def _analyzer_now(self) -> _Analyzer:
        with self._lock:
            if self._analyzer is None:
                self._analyzer = _Analyzer(self.language)
            return self._analyzer

    def prepare(self, entries: Sequence[Entry]) -> Callable[[str], list[float]]:
        """Indexes `entries` once; the result scores them for a query."""
        return _PreparedBM25.of_entries(self._analyzer_now(), entries, self.k1, self.b)

    def _prepare_catalog(self, catalog: Any) -> Callable[[str], Any]:
        """``prepare`` over the entries of a built catalog (its
        ``NativeCatalogIndex``), without exporting them."""
        return _PreparedBM25.of_catalog(self._analyzer_now(), catalog, self.k1, self.b)

    def __call__(self, query: str, entries: Sequence[Entry]) -> list[float]:
        """Scores `entries` for `query` (indexes them first)."""
        return self.prepare(entries)(query).tolist()


def catalog_indexer(selector: Any) -> Callable[[Any], Callable[[str], Any]] | None:
    """How `selector` indexes a built catalog where it lies (its
    ``NativeCatalogIndex``), without the entries exported: the default
    selector's way, unless a subclass changed how it prepares; None for any
    other selector."""
    if isinstance(selector, BM25Selector) and type(selector).prepare is BM25Selector.prepare:
        return selector._prepare_catalog
    return None


def checked_scores(scores: Any, count: int) -> Sequence[float]:
    """The scores a selector returned, checked: `count` numbers in [0, 1]
    (a NumPy array is checked as a whole)."""
    np = sys.modules.get("numpy")
    if np is not None and isinstance(scores, np.ndarray):
        values = scores.astype(np.float64, copy=False).reshape(-1)
        outside = ~((values >= 0.0) & (values <= 1.0))
        bad = [float(values[outside][0])] if outside.any() else []
    else:
        values = [float(s) for s in scores]
        bad = [v for v in values if not 0.0 <= v <= 1.0][:1]
    if len(values) != count:
        raise ValueError(f"the selector returned {len(values)} scores for {count} entries")
    if bad:
        raise ValueError(f"the selector returned a score outside [0, 1]: {bad[0]!r}")
    return values
