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

// Calls visit(kind, size, leaf) for every node of `root` in walk order
// (leaf is nullptr for a container) until it returns false; returns whether
// the walk went to its end.
template <class Visit>
bool walk(PyObject* root, Visit&& visit) {
  struct Frame {
    PyObject* container;
    Kind kind;
    Py_ssize_t next;
    Py_ssize_t size;
  };
  std::vector<Frame> stack;
  auto enter = [&](PyObject* o) {
    Kind kind;
    Py_ssize_t size;
    if (PyDict_CheckExact(o)) {
      kind = Kind::Dict, size = PyDict_Size(o);
    } else if (PyList_CheckExact(o)) {
      kind = Kind::List, size = PyList_Size(o);
    } else if (PyTuple_CheckExact(o)) {
      kind = Kind::Tuple, size = PyTuple_Size(o);
    } else {
      return visit(Kind::Leaf, Py_ssize_t{0}, o);
    }
    if (!visit(kind, size, static_cast<PyObject*>(nullptr))) return false;
    stack.push_back({o, kind, 0, size});
    return true;
  };
  if (!enter(root)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.kind == Kind::Dict) {
      PyObject *key, *value;
      if (!PyDict_Next(top.container, &top.next, &key, &value)) {
        stack.pop_back();
        continue;
      }
      if (!visit(Kind::Leaf, Py_ssize_t{0}, key) || !enter(value)) return false;
      continue;
    }
    if (top.next >= top.size) {
      stack.pop_back();
      continue;
    }
    Py_ssize_t at = top.next++;
    PyObject* item = top.kind == Kind::List ? PyList_GetItem(top.container, at) : PyTuple_GetItem(top.container, at);
    if (!enter(item)) return false;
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
  bool plain = walk(a[0], [&](Kind kind, Py_ssize_t size, PyObject* leaf) {
    if (leaf && !plain_leaf(leaf)) return false;
    Py_XINCREF(leaf);
    snapshot->nodes.push_back({kind, size, leaf});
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
  bool same = walk(a[0], [&](Kind kind, Py_ssize_t size, PyObject* leaf) {
    if (at == nodes.size()) return false;
    const Node& kept = nodes[at++];
    if (kept.kind != kind) return false;
    return leaf ? same_leaf(kept.leaf, leaf) : kept.size == size;
  });
  return PyBool_FromLong(same && at == nodes.size());
}

}  // namespace velthorn::py
