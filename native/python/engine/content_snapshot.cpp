// A snapshot lists a value's nodes in walk order: each container with its
// kind and size (a dict's items follow as key, then value), each leaf as a
// reference to the object itself. Leaves are immutable, so holding them is
// holding their content; comparing a value against its snapshot is then a
// pointer comparison per leaf for a value left alone, and an exact
// comparison of type and value for a leaf replaced by an equal one.
//
// Both walks hold the interpreter lock and run no Python code (only exact
// built-in types are read, through calls that cannot reach user code), so
// no value changes under them. They keep their own stack: any depth of
// nesting costs memory, not the thread's stack.

#include "python/engine/content_snapshot.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace velthorn::py {

namespace {

constexpr const char* kCapsuleName = "velthorn._engine.ContentSnapshot";

enum class Kind : uint8_t { Leaf, Dict, List, Tuple };

struct Node {
  Kind kind;
  Py_ssize_t size;  // a container's items
  PyObject* leaf;   // a leaf's object (a reference held), else nullptr
};

struct Snapshot {
  std::vector<Node> nodes;
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    for (const Node& node : nodes) Py_XDECREF(node.leaf);
  }
};

void free_snapshot(PyObject* capsule) {
  delete static_cast<Snapshot*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

bool plain_leaf(PyObject* o) {
  return o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o);
}

// A container's kind and size; Kind::Leaf for anything else.
Kind kind_of(PyObject* o, Py_ssize_t& size) {
  if (PyDict_CheckExact(o)) return size = PyDict_Size(o), Kind::Dict;
  if (PyList_CheckExact(o)) return size = PyList_Size(o), Kind::List;
  if (PyTuple_CheckExact(o)) return size = PyTuple_Size(o), Kind::Tuple;
  return size = 0, Kind::Leaf;
}

// Deeper than this no value gets a content key (the key's encoding stops
// well before), so a snapshot is not worth making; it also ends the walk of
// a container that holds itself.
constexpr size_t kMaxDepth = 10000;

// Walks `root` in the snapshot's order: calls take(o) for every node until
// it returns false. take(o) answers, for a container, by setting `enter`
// whether to walk its items. Returns whether the walk went to its end
// (never for a value nested deeper than kMaxDepth).
template <class Take>
bool walk(PyObject* root, Take&& take) {
  struct Frame {
    PyObject* container;
    Kind kind;
    Py_ssize_t next;
    Py_ssize_t size;
  };
  std::vector<Frame> stack;
  auto visit = [&](PyObject* o) {
    bool enter = false;
    Py_ssize_t size = 0;
    Kind kind = Kind::Leaf;
    if (!take(o, enter, kind, size)) return false;
    if (!enter) return true;
    if (stack.size() == kMaxDepth) return false;
    stack.push_back({o, kind, 0, size});
    return true;
  };
  if (!visit(root)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.kind == Kind::Dict) {
      PyObject *key, *value;
      if (!PyDict_Next(top.container, &top.next, &key, &value)) {
        stack.pop_back();
        continue;
      }
      if (!visit(key) || !visit(value)) return false;
      continue;
    }
    if (top.next >= top.size) {
      stack.pop_back();
      continue;
    }
    Py_ssize_t at = top.next++;
    PyObject* item = top.kind == Kind::List ? PyList_GetItem(top.container, at) : PyTuple_GetItem(top.container, at);
    if (!visit(item)) return false;
  }
  return true;
}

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

}  // namespace

PyObject* engine_content_snapshot(const Args& a) {
  auto snapshot = std::make_unique<Snapshot>();
  bool plain = walk(a[0], [&](PyObject* o, bool& enter, Kind& kind, Py_ssize_t& size) {
    kind = kind_of(o, size);
    if (kind == Kind::Leaf && !plain_leaf(o)) return false;
    enter = kind != Kind::Leaf;
    snapshot->nodes.push_back({kind, size, enter ? nullptr : o});
    if (!enter) Py_INCREF(o);
    return true;
  });
  if (!plain) Py_RETURN_NONE;
  PyObject* capsule = PyCapsule_New(snapshot.get(), kCapsuleName, &free_snapshot);
  if (capsule) snapshot.release();
  return capsule;
}

PyObject* engine_same_content(const Args& a) {
  auto* snapshot = static_cast<const Snapshot*>(PyCapsule_GetPointer(a[1], kCapsuleName));
  if (!snapshot) return nullptr;
  const std::vector<Node>& nodes = snapshot->nodes;
  size_t at = 0;
  // A kept leaf found in its place is not read at all: most of a list sent
  // again is compared pointer by pointer.
  bool same = walk(a[0], [&](PyObject* o, bool& enter, Kind& kind, Py_ssize_t& size) {
    if (at == nodes.size()) return false;
    const Node& kept = nodes[at++];
    if (kept.kind == Kind::Leaf) return same_leaf(kept.leaf, o);
    kind = kind_of(o, size);
    enter = true;
    return kind == kept.kind && size == kept.size;
  });
  return PyBool_FromLong(same && at == nodes.size());
}

}  // namespace velthorn::py
