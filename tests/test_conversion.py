"""Python objects to JSON values and back.

collect_enums({"enum": [x]}) hands x through the conversion both ways, so it
serves as the round trip here."""

import collections
import dataclasses
import enum
import math

import pytest

import velthorn._native as native


def round_trip(value):
    [back] = native.collect_enums({"enum": [value]})
    return back


class IntKind(enum.IntEnum):
    ONE = 1


class FloatSub(float):
    pass


class StrSub(str):
    pass


class Point(collections.abc.Sequence):
    def __init__(self, *items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


class Settings(collections.abc.Mapping):
    def __init__(self, **items):
        self.items = items

    def __getitem__(self, key):
        return self.items[key]

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


@dataclasses.dataclass
class Tool:
    name: str
    tags: tuple


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (1, 1),
        (1.0, 1.0),
        (2.0, 2.0),
        (IntKind.ONE, 1),
        (FloatSub(1.5), 1.5),
        (StrSub("s"), "s"),
        (2**64 - 1, 2**64 - 1),
        (-(2**63), -(2**63)),
        (float("nan"), None),
        (float("inf"), None),
        (float("-inf"), None),
        ((1, "a"), [1, "a"]),
        ({3}, [3]),
        (frozenset(), []),
        (range(3), [0, 1, 2]),
        (Point(1, (2,)), [1, [2]]),
        (Settings(b=1, a=2), {"a": 2, "b": 1}),
        (Tool("t", ("x",)), {"name": "t", "tags": ["x"]}),
        ({"b": 1, "a": {"d": 1, "c": 2}}, {"a": {"c": 2, "d": 1}, "b": 1}),
        ("héllo \U0001F600", "héllo \U0001F600"),
    ],
)
def test_round_trip(value, expected):
    back = round_trip(value)
    assert back == expected
    assert type(back) is type(expected)
    if isinstance(expected, dict):
        assert list(back) == sorted(back)


def test_kinds_stay_apart():
    # True never becomes 1 and 1 never becomes 1.0, at any depth.
    back = round_trip([True, 1, 1.0, {"k": False}])
    assert [type(x) for x in back] == [bool, int, float, dict]
    assert type(back[3]["k"]) is bool


def test_short_texts_that_look_alike_come_back_apart():
    # Short texts repeated across a result share one str; texts of the same
    # length that differ only in their middle bytes, or in one byte of
    # their ends, must still come back as themselves, as values and as keys,
    # whatever order they come in.
    texts = [""]
    for n in range(1, 36):
        for fill in "ab":
            base = "x" * n
            middle = n // 2
            texts.append(base[:middle] + fill + base[middle + 1:])
        texts += ["y" + "x" * (n - 1), "x" * (n - 1) + "y"]
    texts += ["é" * 9, "é" * 8 + "e\u0301", "\U0001F600" * 4, "\U0001F600" * 3 + "abcd"]
    value = [texts, texts[::-1], {t: t for t in texts}, [{t: i} for i, t in enumerate(texts)]]
    assert round_trip(value) == value


def test_object_keys_come_back_in_utf8_byte_order():
    keys = ["b", "a", "é", "Z", "_", "\U0001F600", "ab", ""]
    back = round_trip({k: 0 for k in keys})
    assert list(back) == sorted(keys, key=lambda k: k.encode())


@pytest.mark.parametrize(
    "value, error, message",
    [
        (2**64, Exception, "JSON number out of range"),
        (-(2**63) - 1, Exception, "JSON number out of range"),
        (2**128 - 1, Exception, "JSON number out of range"),
        (-(2**127), Exception, "JSON number out of range"),
        (2**128, OverflowError, None),
        (2**130, OverflowError, None),
        (-(2**127) - 1, OverflowError, None),
        (b"x", Exception, "invalid type: byte array, expected any valid JSON value"),
        (bytearray(b"x"), Exception, "invalid type: byte array, expected any valid JSON value"),
        ({1: "a"}, TypeError, None),
        ({"a": {2: 3}}, TypeError, None),
        (object(), TypeError, "unsupported type object"),
        (Tool, TypeError, "unsupported type type"),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_refused_values(value, error, message):
    with pytest.raises(error) as info:
        round_trip(value)
    if error is Exception:
        assert type(info.value) is Exception
    if message is not None:
        assert str(info.value) == message
    if error is TypeError and message is None:
        assert str(info.value).startswith("unexpected type: ")


def test_unsupported_type_names_the_qualified_class():
    class Local:
        pass

    with pytest.raises(TypeError) as info:
        round_trip(Local())
    assert str(info.value) == "unsupported type test_unsupported_type_names_the_qualified_class.<locals>.Local"


def test_deep_nesting_raises_recursion_error():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        native.collect_enums(deep)
    deep_dict = {}
    for _ in range(100_000):
        deep_dict = {"a": deep_dict}
    with pytest.raises(RecursionError):
        native.collect_enums(deep_dict)


class Boom(Exception):
    pass


class BadIter(collections.abc.Sequence):
    def __getitem__(self, i):
        raise Boom("getitem")

    def __len__(self):
        return 1

    def __iter__(self):
        raise Boom("iter")


class BadKeys(Settings):
    def keys(self):
        raise Boom("keys")


class BadItem(Settings):
    def __getitem__(self, key):
        raise Boom("item")


@pytest.mark.parametrize("value, text", [(BadIter(), "iter"), (BadKeys(a=1), "keys"), (BadItem(a=1), "item")])
def test_exceptions_of_the_callers_objects_propagate(value, text):
    with pytest.raises(Boom, match=text):
        round_trip(value)


def test_containers_changed_during_conversion_do_not_crash():
    target = list(range(10))

    class Shrinker(Settings):
        def __getitem__(self, key):
            target.clear()
            return 1

    back = native.collect_enums({"enum": [Shrinker(a=1), target]})
    assert back[0] == {"a": 1}
    assert back[1] in ([], list(range(10)))


def test_float_values_keep_their_exact_value():
    for x in [0.1, 1e-300, 1.7976931348623157e308, -0.0, 5e-324]:
        back = round_trip(x)
        assert back == x and math.copysign(1, back) == math.copysign(1, x)
