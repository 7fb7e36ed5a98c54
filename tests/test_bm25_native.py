"""The default selector's BM25, indexed and scored by the engine, gives
the very scores of the bm25s-based step it replaced: on the public pool's
entries for every question, and on small catalogs under other settings."""

import bm25s
import numpy as np
import pytest
import Stemmer

import velthorn
from conftest import configure_paths
from pipeline_support import built_catalog, corpus_pool, request
from tokens_support import CORPUS, CORPUS_MISSING
from velthorn.engine import engine
from velthorn.selectors import _CAMEL, _WORD, entry_kind, entry_words


def reference_scores(entries, queries, language="english", k1=1.5, b=0.75):
    """The scores of the earlier step: a bm25s index per entry kind over the
    stemmed words, each kind's scores divided by its best."""
    stop = frozenset(bm25s.stopwords.STOPWORDS_EN) if language == "english" else frozenset()
    stemmer = Stemmer.Stemmer(language) if language else None

    def terms(texts):
        words = [w for text in texts for w in _WORD.findall(_CAMEL.sub(" ", text).lower())
                 if w not in stop and (len(w) > 1 or w.isdigit())]
        return stemmer.stemWords(words) if stemmer else words

    groups = {}
    for position, entry in enumerate(entries):
        groups.setdefault(entry_kind(entry), []).append(position)
    indexes = []
    for positions in groups.values():
        documents = [terms(entry_words(entries[p])) for p in positions]
        if any(documents):
            index = bm25s.BM25(k1=k1, b=b)
            index.index(documents, show_progress=False)
            indexes.append((np.asarray(positions), index))
    for query in queries:
        scores = np.zeros(len(entries))
        query_terms = list(dict.fromkeys(terms([query])))
        for positions, index in indexes:
            ids = index.get_tokens_ids(query_terms)
            if ids:
                raw = index.get_scores(ids)
                top = float(raw.max())
                if top > 0.0:
                    scores[positions] = raw / top
        yield scores


@pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)
def test_the_pool_scores_as_before_for_every_question():
    functions, queries = corpus_pool(CORPUS)
    entries = built_catalog(functions).entries
    queries += ["", "the of and", "zzzunknownword", "get GET get-weather getWeather 42 x"]
    score = velthorn.BM25Selector().prepare(entries)
    differing = [q for q, expected in zip(queries, reference_scores(entries, queries))
                 if not np.array_equal(score(q), expected)]
    assert differing == []


@pytest.mark.parametrize("settings", [{"language": None}, {"k1": 0.9, "b": 0.4}, {"k1": 2.0, "b": 1.0}])
def test_other_settings_score_as_before(settings):
    entries = built_catalog(request()).entries
    queries = ["weather in Lisbon in celsius", "show the commit log of the repository", "send an email", "days"]
    score = velthorn.BM25Selector(**settings).prepare(entries)
    for query, expected in zip(queries, reference_scores(entries, queries, **settings)):
        assert np.array_equal(score(query), expected), query


def read_only(array):
    array.flags.writeable = False
    return array


@pytest.mark.parametrize("call, error", [
    (lambda index: engine.bm25_scores(index, ["x"], np.zeros(2)), ValueError),
    (lambda index: engine.bm25_scores(index, ["x"], np.zeros(3, dtype=np.float32)), ValueError),
    (lambda index: engine.bm25_scores(index, ["x"], read_only(np.zeros(3))), ValueError),
    (lambda index: engine.bm25_scores("not an index", ["x"], np.zeros(3)), ValueError),
    (lambda index: engine.bm25_index([[[0], []]], 3, 1.5, 0.75), TypeError),
    (lambda index: engine.bm25_index([[[-1], [["x"]]]], 3, 1.5, 0.75), TypeError),
    (lambda index: engine.bm25_index([[[0], [[1]]]], 3, 1.5, 0.75), TypeError),
])
def test_the_engine_index_refuses_what_does_not_fit(call, error):
    index = engine.bm25_index([[[0, 2], [["x", "y"], ["y"]]], [[1], [[]]]], 3, 1.5, 0.75)
    out = np.full(3, 7.0)
    engine.bm25_scores(index, ["x"], out)
    assert out.tolist() == [1.0, 7.0, 0.0]   # a kind without terms is left alone
    with pytest.raises(error):
        call(index)


def test_a_selector_reusing_the_terms_of_earlier_catalogs_scores_as_before():
    """Entries indexed before keep their terms; a changed tool's entries,
    and entries under other path settings, are split anew."""
    selector = velthorn.BM25Selector()
    queries = ["weather in Lisbon in celsius", "forecast days", "send an email"]
    tools = request()
    selector.prepare(built_catalog(tools).entries)
    tools[0]["description"] = "Get the weather forecast for a number of days"
    tools[0]["input_schema"]["properties"]["days"]["description"] = "how many days of forecast"
    entries = built_catalog(tools).entries
    score = selector.prepare(entries)
    for query, expected in zip(queries, reference_scores(entries, queries)):
        assert np.array_equal(score(query), expected), query
    configure_paths(decomposed_prefix="parts/", decomposed_root="parts")
    entries = built_catalog(tools).entries
    score = selector.prepare(entries)
    for query, expected in zip(queries, reference_scores(entries, queries)):
        assert np.array_equal(score(query), expected), query
