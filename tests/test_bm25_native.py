"""The default selector's BM25, indexed and scored by the engine, gives
the very scores of the bm25s-based step it replaced: on the public pool's
entries for every question, and on small catalogs under other settings."""

import copy
import random

import bm25s
import numpy as np
import pytest
import Stemmer

import velthorn
from conftest import configure_paths
from pipeline_support import built_catalog, corpus_pool, on_threads, request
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


def test_queries_scored_again_score_as_the_first_time(monkeypatch):
    """A query's terms are kept for the next time it comes, a few queries'
    worth (then the analyzer starts over)."""
    monkeypatch.setattr("velthorn.selectors._MAX_KEPT_QUERIES", 2)
    entries = built_catalog(request()).entries
    queries = ["weather in Lisbon in celsius", "forecast days", "send an email", "", "Weather weather"]
    expected = list(reference_scores(entries, queries))
    score = velthorn.BM25Selector().prepare(entries)
    for _ in range(3):
        for query, scores in zip(queries, expected):
            assert np.array_equal(score(query), scores), query


# Texts whose words are easy to split wrongly: case changes, digits,
# punctuation, stop words, and characters beyond ASCII (which the analyzer
# splits and lower-cases by Unicode's rules).
AWKWARD_TOOLS = [
    {"name": "getHTTPServerStatus2Day", "description": "Reads the HTTPServer's status; a_b-c.d e2E 7 x",
     "input_schema": {"type": "object", "properties": {
         "unitKind": {"type": "string", "enum": ["celsiusScale", "FAHRENHEIT", True, None, ["nested"], {"a": "b"}]},
         "CaféName": {"type": "string", "description": "Le café naïve; İstanbul ǅemal ΣΊΣΥΦΟΣ straße"},
         "odd": {"description": {"properties": {"hiddenWord": {"title": "Inner Title"}}},
                 "title": 12, "enum": "not a list", "properties": ["listed", {"description": "in a list"}]},
         "deep": {"type": "object", "properties": {"innerValue": {"type": "integer", "title": "The Inner"}}},
     }, "required": []}},
    {"name": "plain_tool", "description": "", "input_schema": {"type": "object", "properties": {}}},
    # Numbers are read as Python writes them ("1e-05", "1e+16", "1000000000000000.0", "True").
    {"name": "numbers", "input_schema": {"type": "object", "properties": {"level": {"enum": [
        1.5, 1e16, 1e15, 1e-05, 0.0001, 1.5e-300, 2.5e300, 123456789.125, -0.0, 0.0, 3, -7, 2**63, True, False]}}}},
    {"name": "the_of_and", "description": "the of and a an", "input_schema": {
        "type": "object", "properties": {"x": {"type": "string", "description": "x y z"}}, "required": ["x"]}},
]
AWKWARD_QUERIES = ["http server status", "celsius scale fahrenheit", "true 1e 16 05", "café naive istanbul",
                   "1000000000000000 0 0001 300 125 5e 9223372036854775808 false level",
                   "hidden word inner title", "listed list", "x y z", "the", "", "straße strasse", "2 day"]


def catalog_scores(selector, built, queries):
    score = selector._prepare_catalog(built.index)
    return [score(q) for q in queries]


def entry_scores(selector, built, queries):
    score = selector.prepare(built.entries)
    return [np.asarray(score(q)) for q in queries]


@pytest.mark.parametrize("settings", [{}, {"language": None}, {"k1": 2.0, "b": 1.0}])
@pytest.mark.parametrize("tools", [AWKWARD_TOOLS, request(), "random"], ids=["awkward", "request", "random"])
def test_the_index_over_a_catalog_scores_as_the_one_over_its_entries(settings, tools):
    """The engine splits the words of a catalog's entries itself: it must
    find the very terms the analyzer finds in the exported entries."""
    import random

    from pipeline_support import random_tools

    tools = random_tools(random.Random(3), 12) if tools == "random" else tools
    built = built_catalog(tools)
    queries = AWKWARD_QUERIES + ["the city of the owner", "red green", "page size sort"]
    expected = entry_scores(velthorn.BM25Selector(**settings), built, queries)
    got = catalog_scores(velthorn.BM25Selector(**settings), built, queries)
    assert [q for q, a, b in zip(queries, got, expected) if not np.array_equal(a, b)] == []


@pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)
def test_the_index_over_the_pool_catalog_scores_as_the_one_over_its_entries():
    functions, queries = corpus_pool(CORPUS)
    built = built_catalog(functions)
    selector = velthorn.BM25Selector()
    got = catalog_scores(selector, built, queries)
    expected = entry_scores(velthorn.BM25Selector(), built, queries)
    assert [q for q, a, b in zip(queries, got, expected) if not np.array_equal(a, b)] == []
    # A second catalog sharing most words stems only its new ones, and
    # still scores as its entries do.
    changed = [{**f, "description": f"{f.get('description', '')} recalibrated"} for f in functions[:5]]
    built = built_catalog(changed + functions[5:])
    assert all(np.array_equal(a, b) for a, b in zip(catalog_scores(selector, built, queries[:40]),
                                                    entry_scores(velthorn.BM25Selector(), built, queries[:40])))


def tool_set_changes():
    """Tool sets as an agent's change from request to request: the first,
    then one tool described anew in place, one renamed, one removed, the
    set reordered, and a word beyond ASCII added to a property."""
    tools = request() + AWKWARD_TOOLS
    yield "first", tools
    tools = copy.deepcopy(tools)
    tools[0]["description"] = "Zyzzyva sightings by the hour"
    yield "described anew", tools
    tools = copy.deepcopy(tools)
    tools[1]["name"] = "renamed_tool"
    yield "renamed", tools
    yield "removed", tools[1:]
    yield "reordered", tools[::-1]
    tools = copy.deepcopy(tools)
    tools[0]["input_schema"]["properties"]["city"]["description"] = "Zürich, Genève or Sønderborg"
    yield "beyond ASCII", tools


CHANGE_QUERIES = AWKWARD_QUERIES + ["zyzzyva sightings", "hour", "renamed tool", "zürich genève sønderborg",
                                    "weather in Lisbon in celsius", "send an email"]


def indexed_scores(analyzer, built, store):
    from velthorn.selectors import _PreparedBM25

    index, size = engine.bm25_catalog_index(built.index, analyzer.stop_words, analyzer.distinct_stems,
                                            analyzer.text_words, 1.5, 0.75, store)
    score = _PreparedBM25(analyzer, index, size)
    return [score(q) for q in CHANGE_QUERIES]


@pytest.mark.parametrize("max_bytes", [None, 0, 3000], ids=["kept", "starts over each time", "starts over midway"])
def test_terms_kept_from_earlier_catalogs_index_as_a_fresh_split(max_bytes):
    """Entries whose text was indexed before take their terms from the
    store; a tool changed in place, renamed or given words beyond ASCII is
    split and stemmed anew. Every catalog scores as one indexed from
    nothing, whether the store keeps everything or starts over."""
    from velthorn.selectors import _Analyzer

    analyzer = _Analyzer("english")
    store = engine.bm25_term_store(max_bytes)
    for label, tools in tool_set_changes():
        built = built_catalog(tools)
        fresh = indexed_scores(_Analyzer("english"), built, None)
        kept = indexed_scores(analyzer, built, store)
        assert [q for q, a, b in zip(CHANGE_QUERIES, kept, fresh) if not np.array_equal(a, b)] == [], label


# Scoring lets the interpreter lock go only for a large index: threads
# scoring one index at once get one thread's scores on either side.
@pytest.mark.parametrize("size", [300, 40_000])
def test_threads_scoring_one_index_get_one_threads_scores(size):
    rng = random.Random(size)
    words = [f"w{k}" for k in range(200)]
    docs = [rng.sample(words, rng.randint(0, 6)) for _ in range(size)]
    index = engine.bm25_index([[list(range(size)), docs]], size, 1.5, 0.75)
    queries = [rng.sample(words, 3) for _ in range(8)]

    def scores(terms):
        out = np.zeros(size)
        engine.bm25_scores(index, terms, out)
        return out

    expected = [scores(terms) for terms in queries]
    assert all(e.any() for e in expected)
    failures = []

    def work(offset):
        for round in range(12):
            k = (offset + round) % len(queries)
            if not np.array_equal(scores(queries[k]), expected[k]):
                failures.append(k)

    on_threads(work, 4)
    assert failures == []


def test_threads_sharing_a_term_store_each_index_their_catalog_exactly():
    from velthorn.selectors import _Analyzer

    catalogs = [built_catalog(tools) for _, tools in tool_set_changes()]
    expected = [indexed_scores(_Analyzer("english"), built, None) for built in catalogs]
    analyzer = _Analyzer("english")
    store = engine.bm25_term_store(20_000)  # starts over now and then under the threads
    failures = []

    def work(offset):
        for round in range(6):
            k = (offset + round) % len(catalogs)
            got = indexed_scores(analyzer, catalogs[k], store)
            if not all(np.array_equal(a, b) for a, b in zip(got, expected[k])):
                failures.append(k)

    on_threads(work, 4)
    assert failures == []


class Boom(Exception):
    pass


def _raise(*_):
    raise Boom()


@pytest.mark.parametrize("stems, words, error", [
    (_raise, lambda text: [], Boom),
    (lambda words: words[:-1], lambda text: [], ValueError),
    (lambda words: [1] * len(words), lambda text: [], TypeError),
    (lambda words: words, _raise, Boom),
    (lambda words: words, lambda text: "not a list", TypeError),
    (None, lambda text: [], TypeError),
])
@pytest.mark.parametrize("with_store", [False, True])
def test_the_catalog_index_passes_on_what_its_analyzer_steps_raise(stems, words, error, with_store):
    built = built_catalog(AWKWARD_TOOLS)
    store = engine.bm25_term_store() if with_store else None
    with pytest.raises(error):
        engine.bm25_catalog_index(built.index, [], stems, words, 1.5, 0.75, store)
    # Nothing is left behind, in the store either: the catalog indexes as
    # usual afterwards, and a failing step fails again.
    index, size = engine.bm25_catalog_index(built.index, [], lambda w: w, lambda text: text.split(), 1.5, 0.75,
                                            engine.bm25_term_store() if with_store else None)
    assert size == len(built.entries)
    with pytest.raises(error):
        engine.bm25_catalog_index(built.index, [], stems, words, 1.5, 0.75, store)


def test_the_catalog_index_refuses_a_store_of_another_kind():
    built = built_catalog(AWKWARD_TOOLS)
    for store in ("not a store", engine.bm25_index([[[0], [["a"]]]], 1, 1.5, 0.75)):
        with pytest.raises(ValueError):
            engine.bm25_catalog_index(built.index, [], lambda w: w, lambda t: [], 1.5, 0.75, store)


def test_the_catalog_index_refuses_what_is_no_catalog():
    with pytest.raises(TypeError, match="NativeCatalogIndex"):
        engine.bm25_catalog_index({"json": []}, [], lambda w: w, lambda t: [], 1.5, 0.75)


def test_a_pruner_scores_through_the_catalog_index_unless_the_selector_prepares_its_own_way():
    class Counting(velthorn.BM25Selector):
        prepared = 0

        def prepare(self, entries):
            Counting.prepared += 1
            return super().prepare(entries)

    tools = request()
    queries = ["weather in Lisbon in celsius", "show the commit log of the repository", "send an email"]
    for ctx in (None, {"system_policy": "prune_all", "mcp_policy": "prune_all"}):
        for query in queries:
            default = velthorn.Pruner().prune(tools, query, ctx)
            own = velthorn.Pruner(selector=Counting()).prune(tools, query, ctx)
            assert (default.tools, default.report.table()) == (own.tools, own.report.table())
    assert Counting.prepared == 2 * len(queries)
