// A snapshot holds a value's containers in walk order (depth first, each
// container before what it holds), each with its kind, its size and a
// reference to the container itself, and the items of all of them in one
// flat array of references (a dict's items as key, then value). Leaves are
// immutable, so holding them is holding their content.
//
// A value sent again is most often the very same objects: its containers
// are then the ones the snapshot holds, and matching it is one pass over
// the held containers comparing each item with the kept one by pointer,
// without following the value's nesting at all. A leaf found replaced is
// compared exactly (type and value); a container found replaced sends the
// match down the slower walk that follows the value itself and compares it
// structurally, so an equal copy put in place of a part still matches.
//
// Every walk holds the interpreter lock and runs no Python code (only exact
// built-in types are read, through calls that cannot reach user code), so
// no value changes under it. The walks keep their own stack: any depth of
// nesting costs memory, not the thread's stack.

#include "python/engine/content_snapshot.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace velthorn::py {

namespace {

constexpr const char* kCapsuleName = "velthorn._engine.ContentSnapshot";

enum class Kind : uint8_t { Leaf, Dict, List, Tuple };

struct Container {
  PyObject* object;  // a reference held
  Kind kind;
  Py_ssize_t size;  // its items (a dict's pairs)
  size_t first;     // where its items start in Snapshot::items
};

struct Snapshot {
  PyObject* leaf = nullptr;           // a value that is a leaf itself (a reference held)
  std::vector<Container> containers;  // in walk order, the root first
  std::vector<PyObject*> items;       // references held
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    Py_XDECREF(leaf);
    for (const Container& c : containers) Py_DECREF(c.object);
    for (PyObject* item : items) Py_XDECREF(item);
  }
};

void free_snapshot(PyObject* capsule) {
  delete static_cast<Snapshot*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

bool plain_leaf(PyObject* o) {
  return o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o);
}

bool is_container(PyObject* o) { return PyDict_CheckExact(o) || PyList_CheckExact(o) || PyTuple_CheckExact(o); }

// A container's kind and size; Kind::Leaf for anything else.
Kind kind_of(PyObject* o, Py_ssize_t& size) {
  if (PyDict_CheckExact(o)) return size = PyDict_Size(o), Kind::Dict;
  if (PyList_CheckExact(o)) return size = PyList_Size(o), Kind::List;
  if (PyTuple_CheckExact(o)) return size = PyTuple_Size(o), Kind::Tuple;
  return size = 0, Kind::Leaf;
}

// The slots a container's items take in Snapshot::items.
size_t slots(Kind kind, Py_ssize_t size) { return static_cast<size_t>(kind == Kind::Dict ? 2 * size : size); }

// Deeper than this no value gets a content key (the key's encoding stops
// well before), so a snapshot is not worth making; it also ends the walk of
// a container that holds itself.
constexpr size_t kMaxDepth = 10000;

// The items of a container being walked, one at a time (a dict's as key,
// then value), with the slot in Snapshot::items the next one matches.
struct Cursor {
  PyObject* container;
  Kind kind;
  size_t slot;
  size_t end;
  Py_ssize_t at = 0;
  PyObject* value = nullptr;  // a dict's value, once its key was given

  bool next(PyObject*& out) {
    if (slot == end) return false;
    ++slot;
    if (kind != Kind::Dict) {
      out = kind == Kind::List ? PyList_GetItem(container, at) : PyTuple_GetItem(container, at);
      ++at;
      return out != nullptr;
    }
    if (value != nullptr) {
      out = value;
      value = nullptr;
      return true;
    }
    return PyDict_Next(container, &at, &out, &value) != 0;
  }
};

// An exact comparison of a kept leaf with the leaf now in its place: the
// same type, and for a float the same bits (so -0.0 is not 0.0).
bool same_leaf(PyObject* kept, PyObject* now) {
  if (kept == now) return true;
  if (Py_TYPE(kept) != Py_TYPE(now)) return false;
  if (PyUnicode_CheckExact(kept)) return PyUnicode_Compare(kept, now) == 0;
  if (PyLong_CheckExact(kept)) return PyObject_RichCompareBool(kept, now, Py_EQ) == 1;
  if (PyFloat_CheckExact(kept)) {
    double a = PyFloat_AsDouble(kept), b = PyFloat_AsDouble(now);
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
  return false;  // None and the bools are single objects
}

enum class Step { Stop, Leaf, Enter };

// Walks the items of the container `root` depth first, each container
// before its items: enter(o) gives the cursor over a container's items
// (nullopt ends the walk), take(slot, item) what to do with an item.
// Returns whether the walk went to its end (never below kMaxDepth).
template <class Enter, class Take>
bool walk(PyObject* root, Enter&& enter, Take&& take) {
  std::vector<Cursor> stack;
  std::optional<Cursor> first = enter(root);
  if (!first) return false;
  stack.push_back(*first);
  while (!stack.empty()) {
    const size_t slot = stack.back().slot;
    PyObject* item;
    if (!stack.back().next(item)) {
      if (stack.back().slot != stack.back().end) return false;
      stack.pop_back();
      continue;
    }
    const Step step = take(slot, item);
    if (step == Step::Stop) return false;
    if (step == Step::Leaf) continue;
    std::optional<Cursor> inner = stack.size() < kMaxDepth ? enter(item) : std::nullopt;
    if (!inner) return false;
    stack.push_back(*inner);
  }
  return true;
}

// The snapshot of `root`; nullptr when it holds anything but the plain
// types or is nested deeper than kMaxDepth.
std::unique_ptr<Snapshot> make_snapshot(PyObject* root) {
  auto snapshot = std::make_unique<Snapshot>();
  if (!is_container(root)) {
    if (!plain_leaf(root)) return nullptr;
    Py_INCREF(root);
    snapshot->leaf = root;
    return snapshot;
  }
  auto enter = [&](PyObject* o) -> std::optional<Cursor> {
    Py_ssize_t size = 0;
    Kind kind = kind_of(o, size);
    const size_t first = snapshot->items.size();
    Py_INCREF(o);
    snapshot->containers.push_back({o, kind, size, first});
    snapshot->items.resize(first + slots(kind, size), nullptr);
    return Cursor{o, kind, first, first + slots(kind, size)};
  };
  auto take = [&](size_t slot, PyObject* item) {
    const bool container = is_container(item);
    if (!container && !plain_leaf(item)) return Step::Stop;
    Py_INCREF(item);
    snapshot->items[slot] = item;
    return container ? Step::Enter : Step::Leaf;
  };
  return walk(root, enter, take) ? std::move(snapshot) : nullptr;
}

enum class Match { Same, Different, Replaced };

// The pass over the held containers, `root` standing for the first (a
// caller's copy of a held list is not the held list). Replaced when a
// container in the value is not the one held: the items of the held one
// then no longer tell what the value holds.
Match match_held(const Snapshot& snapshot, PyObject* root) {
  PyObject* const* items = snapshot.items.data();
  for (size_t c = 0; c < snapshot.containers.size(); ++c) {
    const Container& held = snapshot.containers[c];
    PyObject* o = held.object;
    if (c == 0 && root != o) {
      Py_ssize_t size = 0;
      if (kind_of(root, size) != held.kind || size != held.size) return Match::Different;
      o = root;
    }
    PyObject* const* kept = items + held.first;
    // A leaf that is not the kept object may still be equal to it; a
    // container that is not the held one sends the match down the walk.
    auto same = [&](PyObject* item, PyObject* was) {
      if (item == was) return Match::Same;
      if (is_container(was) || is_container(item)) return Match::Replaced;
      return same_leaf(was, item) ? Match::Same : Match::Different;
    };
    if (held.kind == Kind::Dict) {
      // The items are counted as they come: a dict grown ends the match
      // before its extra items are read, a dict shrunk after its last.
      Py_ssize_t at = 0, seen = 0;
      PyObject *key, *value;
      while (PyDict_Next(o, &at, &key, &value)) {
        if (++seen > held.size) return Match::Different;
        if (key != kept[0] || value != kept[1]) {
          for (Match m : {same(key, kept[0]), same(value, kept[1])})
            if (m != Match::Same) return m;
        }
        kept += 2;
      }
      if (seen != held.size) return Match::Different;
      continue;
    }
    const bool list = held.kind == Kind::List;
    if ((list ? PyList_Size(o) : PyTuple_Size(o)) != held.size) return Match::Different;
    for (Py_ssize_t i = 0; i < held.size; ++i) {
      PyObject* item = list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i);
      if (item != kept[i])
        if (Match m = same(item, kept[i]); m != Match::Same) return m;
    }
  }
  return Match::Same;
}

// The walk that follows the value: each container's kind and size against
// the held one in the same place in walk order, each leaf against the kept
// one.
bool match_walk(const Snapshot& snapshot, PyObject* root) {
  const std::vector<Container>& containers = snapshot.containers;
  size_t next_container = 0;
  auto enter = [&](PyObject* o) -> std::optional<Cursor> {
    if (next_container == containers.size()) return std::nullopt;
    const Container& held = containers[next_container++];
    Py_ssize_t size = 0;
    if (kind_of(o, size) != held.kind || size != held.size) return std::nullopt;
    return Cursor{o, held.kind, held.first, held.first + slots(held.kind, held.size)};
  };
  auto take = [&](size_t slot, PyObject* item) {
    PyObject* kept = snapshot.items[slot];
    if (is_container(kept)) return Step::Enter;  // entering checks what is there
    return !is_container(item) && same_leaf(kept, item) ? Step::Leaf : Step::Stop;
  };
  return walk(root, enter, take) && next_container == containers.size();
}

}  // namespace

PyObject* engine_content_snapshot(const Args& a) {
  std::unique_ptr<Snapshot> snapshot = make_snapshot(a[0]);
  if (!snapshot) Py_RETURN_NONE;
  PyObject* capsule = PyCapsule_New(snapshot.get(), kCapsuleName, &free_snapshot);
  if (capsule) snapshot.release();
  return capsule;
}

PyObject* engine_same_content(const Args& a) {
  auto* snapshot = static_cast<const Snapshot*>(PyCapsule_GetPointer(a[1], kCapsuleName));
  if (!snapshot) return nullptr;
  if (snapshot->leaf != nullptr) return PyBool_FromLong(!is_container(a[0]) && same_leaf(snapshot->leaf, a[0]));
  Match match = match_held(*snapshot, a[0]);
  if (match == Match::Replaced) match = match_walk(*snapshot, a[0]) ? Match::Same : Match::Different;
  return PyBool_FromLong(match == Match::Same);
}

}  // namespace velthorn::py
