// A recomposed tool goes out in the form it came in: a copy of the
// request's tool with the recomposed description and schema put into the
// member that held them. Its tokens are counted on the same copy made from
// the catalog's tools (kept once per catalog as JSON), so that counting runs
// without the interpreter lock.

#include "python/engine/sent_tools.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engine/request_catalog.hpp"
#include "core/engine/sent_tool.hpp"
#include "core/json/nesting_depth.hpp"
#include "python/engine/setting_arg.hpp"
#include "python/support/convert.hpp"
#include "python/support/converters.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

// A recomposed tool's members as Python values, made once and handed out
// as copies of their containers (the strs and numbers in them, which
// nothing can change, shared): no text is decoded or hashed again.
struct PyParts {
  engine::RecomposedToolRef held;
  PyObject* name = nullptr;
  PyObject* schema = nullptr;       // nullptr when the tool has none
  PyObject* description = nullptr;  // nullptr when the tool has none
  void release() {
    Py_XDECREF(name);
    Py_XDECREF(schema);
    Py_XDECREF(description);
    name = schema = description = nullptr;
  }
};

struct SentForms {
  explicit SentForms(engine::SettingCounter counter) : counter(std::move(counter)) {}
  engine::SettingCounter counter;
  std::unordered_map<std::string, size_t> position;  // a tool's name to its place in the catalog
  std::vector<JsonValue> tools;
  std::vector<engine::ToolForm> forms;
  size_t depth = 0;  // of the deepest tool

  // The tokens of recomposed tools as sent, by the recomposed tool (held,
  // so that no other takes its address); starts over when full. Only the
  // tools a memo keeps for requests to come are looked for and kept.
  static constexpr size_t kMaxCounted = 4096;
  mutable std::mutex mutex;
  mutable std::unordered_map<const engine::RecomposedTool*, std::pair<engine::RecomposedToolRef, uint64_t>> counted;

  // The Python values of recomposed tools, by the recomposed tool: read and
  // changed with the interpreter lock only (the last owner of a SentForms
  // lets it go with the lock held: the capsule, or the prune call).
  mutable std::unordered_map<const engine::RecomposedTool*, PyParts> py_parts;

  // Per tool, the members of its form as Python keys (the definition's,
  // nullptr for none; the schema's), and "description": made once.
  std::vector<std::pair<PyObject*, PyObject*>> py_keys;
  PyObject* description_key = nullptr;

  SentForms(const SentForms&) = delete;
  SentForms& operator=(const SentForms&) = delete;
  ~SentForms() {
    forget_py_parts();
    for (auto& [definition, schema] : py_keys) {
      Py_XDECREF(definition);
      Py_XDECREF(schema);
    }
    Py_XDECREF(description_key);
  }
  void forget_py_parts() const {
    for (auto& [tool, parts] : py_parts) parts.release();
    py_parts.clear();
  }
};

namespace {

constexpr const char* kCapsuleName = "velthorn._engine.SentForms";

void free_forms(PyObject* capsule) {
  delete static_cast<std::shared_ptr<const SentForms>*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

bool text_of(PyObject* o, std::string& out) { return PyUnicode_Check(o) && str_to_utf8(o, out); }

bool form_from_py(PyObject* o, engine::ToolForm& out) {
  if (!PyTuple_Check(o) || PyTuple_Size(o) != 2) return false;
  PyObject* definition = PyTuple_GetItem(o, 0);
  if (definition != Py_None && !text_of(definition, out.definition)) return false;
  return text_of(PyTuple_GetItem(o, 1), out.schema_key);
}

Ref list_item(PyObject* list, size_t i) { return Ref::borrow(PyList_GetItem(list, static_cast<Py_ssize_t>(i))); }

// dict(mapping), as the copy of a tool or of its definition.
Ref dict_copy(PyObject* mapping) {
  Ref out = Ref::steal(PyDict_New());
  if (out && PyDict_Merge(out.get(), mapping, 1) < 0) return Ref();
  return out;
}

// A copy of `value` whose containers (dicts and lists, at any depth) are
// new and whose leaves are the same objects. Each container is copied
// whole (the interpreter copies a dict's table at once), then its items
// that are containers are replaced by their copies in turn; the walk keeps
// its own stack.
Ref container_copy(PyObject* value) {
  auto shallow = [](PyObject* o) -> Ref {
    if (PyDict_CheckExact(o)) return Ref::steal(PyDict_Copy(o));
    if (PyList_CheckExact(o)) return Ref::steal(PyList_GetSlice(o, 0, PyList_Size(o)));
    return Ref::borrow(o);
  };
  auto copied = [](PyObject* o) { return PyDict_CheckExact(o) || PyList_CheckExact(o); };
  Ref root = shallow(value);
  if (!root || !copied(root.get())) return root;
  std::vector<PyObject*> pending{root.get()};  // copies still holding the original containers
  while (!pending.empty()) {
    PyObject* into = pending.back();
    pending.pop_back();
    if (PyDict_CheckExact(into)) {
      // Replacing the values of present keys while going through them is
      // allowed: the keys stay as they are.
      Py_ssize_t at = 0;
      PyObject *key, *item;
      while (PyDict_Next(into, &at, &key, &item)) {
        if (!copied(item)) continue;
        Ref copy = shallow(item);
        if (!copy || PyDict_SetItem(into, key, copy.get()) < 0) return Ref();
        pending.push_back(copy.get());  // held by `into`
      }
      continue;
    }
    for (Py_ssize_t i = 0; i < PyList_Size(into); ++i) {
      PyObject* item = PyList_GetItem(into, i);
      if (!copied(item)) continue;
      Ref copy = shallow(item);
      if (!copy) return Ref();
      pending.push_back(copy.get());
      PyList_SetItem(into, i, copy.release());  // held by `into`
    }
  }
  return root;
}

// The Python values of `tool`'s name, schema and description.
bool make_py_parts(const engine::RecomposedToolRef& tool, PyParts& parts) {
  parts.held = tool;
  const JsonValue* name = engine::pruned_member(tool->tool, "name");
  const JsonValue* schema = engine::pruned_member(tool->tool, "inputSchema");
  const JsonValue* description = engine::pruned_member(tool->tool, "description");
  bool made = name != nullptr && (parts.name = value_to_py(*name)) != nullptr &&
              (schema == nullptr || (parts.schema = value_to_py(*schema)) != nullptr) &&
              (description == nullptr || (parts.description = value_to_py(*description)) != nullptr);
  if (!made) {
    parts.release();
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a recomposed tool has no name");
  }
  return made;
}

// make_py_parts kept with the catalog's sent forms, for a tool sent again.
const PyParts* kept_py_parts(const SentForms& forms, const engine::RecomposedToolRef& tool) {
  if (auto found = forms.py_parts.find(tool.get()); found != forms.py_parts.end()) return &found->second;
  PyParts parts;
  if (!make_py_parts(tool, parts)) return nullptr;
  if (forms.py_parts.size() >= SentForms::kMaxCounted) forms.forget_py_parts();
  return &forms.py_parts.emplace(tool.get(), std::move(parts)).first->second;
}

// The request's tool `original` with the description and schema of
// `pruned` (`parts` its Python values, copied when `kept`, else used as
// they are), by the rules of engine::restored_tool.
// `keys` are the form's members as Python keys (see SentForms::py_keys).
Ref restored_py(PyObject* original, const std::pair<PyObject*, PyObject*>& keys, PyObject* description_key,
                const JsonValue& pruned, const PyParts& parts, bool kept) {
  auto value_of = [&](PyObject* value) { return kept ? container_copy(value) : Ref::borrow(value); };
  Ref out = dict_copy(original);
  if (!out) return out;
  PyObject* definition = out.get();
  Ref inner;
  if (keys.first != nullptr) {
    PyObject* given = PyDict_GetItem(out.get(), keys.first);
    if (given == nullptr) return out;
    inner = dict_copy(given);
    if (!inner || PyDict_SetItem(out.get(), keys.first, inner.get()) < 0) return Ref();
    definition = inner.get();
  }
  const JsonValue* schema = engine::pruned_member(pruned, "inputSchema");
  if (schema != nullptr && PyDict_GetItem(definition, keys.second) != nullptr) {
    Ref value = value_of(parts.schema);
    if (!value || PyDict_SetItem(definition, keys.second, value.get()) < 0) return Ref();
  }
  const JsonValue* description = engine::pruned_member(pruned, "description");
  PyObject* given = PyDict_GetItem(definition, description_key);
  switch (engine::description_change(given != nullptr && PyUnicode_Check(given), description)) {
    case engine::DescriptionChange::Remove:
      if (given != nullptr && PyDict_DelItem(definition, description_key) < 0) return Ref();
      break;
    case engine::DescriptionChange::Keep: break;
    case engine::DescriptionChange::Set: {
      Ref value = value_of(parts.description);
      if (!value || PyDict_SetItem(definition, description_key, value.get()) < 0) return Ref();
      break;
    }
  }
  return out;
}

}  // namespace

PyObject* engine_sent_forms(const Args& a) {
  PyObject* names = a[0];
  PyObject* tools = a[1];
  PyObject* forms = a[2];
  if (!PyList_Check(names) || !PyList_Check(tools) || !PyList_Check(forms) ||
      PyList_Size(tools) != PyList_Size(names) || PyList_Size(forms) != PyList_Size(names)) {
    PyErr_SetString(PyExc_TypeError, "names, tools and forms must be lists of one length");
    return nullptr;
  }
  std::optional<engine::SettingCounter> counter;
  if (!setting_counter_from_py(a[3], a.param(3).name, counter)) return nullptr;
  auto made = std::make_shared<SentForms>(std::move(*counter));
  const size_t count = static_cast<size_t>(PyList_Size(names));
  made->tools.resize(count);
  made->forms.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    if (!text_of(list_item(names, i).get(), name) || !form_from_py(list_item(forms, i).get(), made->forms[i])) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "names must be str and forms (str | None, str) tuples");
      return nullptr;
    }
    if (!py_to_value(list_item(tools, i).get(), made->tools[i])) return nullptr;
    made->depth = std::max(made->depth, nesting_depth(made->tools[i]));
    made->position.emplace(std::move(name), i);
  }
  made->description_key = PyUnicode_FromString("description");
  if (made->description_key == nullptr) return nullptr;
  made->py_keys.reserve(count);
  for (const engine::ToolForm& form : made->forms) {
    auto& keys = made->py_keys.emplace_back(nullptr, utf8_to_py(form.schema_key));
    if (!form.definition.empty()) keys.first = utf8_to_py(form.definition);
    if (keys.second == nullptr || (!form.definition.empty() && keys.first == nullptr)) return nullptr;
  }
  auto* kept = new std::shared_ptr<const SentForms>(std::move(made));
  PyObject* capsule = PyCapsule_New(kept, kCapsuleName, &free_forms);
  if (capsule == nullptr) delete kept;
  return capsule;
}

bool sent_request_from_py(PyObject* o, const char* param, SentRequest& out) {
  PyObject* capsule = PyTuple_Check(o) && PyTuple_Size(o) == 3 ? PyTuple_GetItem(o, 0) : nullptr;
  auto* forms = capsule != nullptr && PyCapsule_IsValid(capsule, kCapsuleName)
                    ? static_cast<std::shared_ptr<const SentForms>*>(PyCapsule_GetPointer(capsule, kCapsuleName))
                    : nullptr;
  if (forms == nullptr || !PyList_Check(PyTuple_GetItem(o, 1)) || !PyDict_Check(PyTuple_GetItem(o, 2))) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s must be (sent_forms(...), tools, positions)", param);
    return false;
  }
  // The catalog's tools were taken on the thread that made them.
  if (!value_depth_fits((*forms)->depth)) return false;
  out.forms = *forms;
  out.tools = PyTuple_GetItem(o, 1);
  out.position = PyTuple_GetItem(o, 2);
  return true;
}

SentTools::SentTools(const SentRequest& request, const std::vector<engine::RecomposedToolRef>& tools)
    : request_(request), tools_(tools) {
  const SentForms& forms = *request.forms;
  catalog_position_.reserve(tools.size());
  tokens_.assign(tools.size(), 0);
  std::vector<size_t> uncounted;
  {
    std::lock_guard lock(forms.mutex);
    for (size_t i = 0; i < tools.size(); ++i) {
      auto found = tools[i]->kept ? forms.counted.find(tools[i].get()) : forms.counted.end();
      if (found != forms.counted.end()) {
        tokens_[i] = found->second.second;
      } else {
        uncounted.push_back(i);
      }
    }
  }
  for (const engine::RecomposedToolRef& made : tools) {
    const JsonValue& tool = made->tool;
    const JsonValue* named = tool.is_object() ? tool.as_object().find("name") : nullptr;
    const std::string* name = named != nullptr ? named->if_string() : nullptr;
    auto found = name != nullptr ? forms.position.find(*name) : forms.position.end();
    catalog_position_.push_back(found != forms.position.end() ? found->second : forms.tools.size());
  }
  std::erase_if(uncounted, [&](size_t i) { return catalog_position_[i] == forms.tools.size(); });
  if (uncounted.empty()) return;  // a warm prune: every tool counted before
  JsonArray restored;
  restored.reserve(uncounted.size());
  for (size_t i : uncounted) {
    const size_t at = catalog_position_[i];
    restored.push_back(engine::restored_tool(forms.tools[at], forms.forms[at], tools[i]->tool));
  }
  std::vector<uint64_t> counts = engine::count_json_each(JsonValue(std::move(restored)), forms.counter);
  std::vector<size_t> kept;
  for (size_t k = 0; k < counts.size() && k < uncounted.size(); ++k) {
    tokens_[uncounted[k]] = counts[k];
    if (tools[uncounted[k]]->kept) kept.push_back(k);
  }
  if (kept.empty()) return;
  std::lock_guard lock(forms.mutex);
  if (forms.counted.size() + kept.size() > SentForms::kMaxCounted) forms.counted.clear();
  for (size_t k : kept)
    forms.counted.emplace(tools[uncounted[k]].get(), std::make_pair(tools[uncounted[k]], counts[k]));
}

PyObject* SentTools::to_py() const {
  const SentForms& forms = *request_.forms;
  Ref sent = Ref::steal(PyDict_New());
  Ref tokens = Ref::steal(PyDict_New());
  if (!sent || !tokens) return nullptr;
  for (size_t i = 0; i < tools_.size(); ++i) {
    const JsonValue& tool = tools_[i]->tool;
    if (catalog_position_[i] == forms.tools.size()) {
      PyErr_SetString(PyExc_ValueError, "a recomposed tool is not among the catalog's tools");
      return nullptr;
    }
    PyParts own;
    struct Release {
      PyParts& parts;
      ~Release() { parts.release(); }
    } release{own};
    const bool kept = tools_[i]->kept;
    const PyParts* parts = kept ? kept_py_parts(forms, tools_[i]) : make_py_parts(tools_[i], own) ? &own : nullptr;
    if (parts == nullptr) return nullptr;
    Ref name = Ref::borrow(parts->name);
    PyObject* where = PyDict_GetItemWithError(request_.position, name.get());
    if (where == nullptr) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a recomposed tool is not among the request's tools");
      return nullptr;
    }
    Ref original = Ref::steal(PyObject_GetItem(request_.tools, where));
    const auto& keys = forms.py_keys[catalog_position_[i]];
    Ref restored =
        original ? restored_py(original.get(), keys, forms.description_key, tool, *parts, kept) : Ref();
    Ref count = restored ? Ref::steal(PyLong_FromUnsignedLongLong(tokens_[i])) : Ref();
    if (!count || PyDict_SetItem(sent.get(), name.get(), restored.get()) < 0 ||
        PyDict_SetItem(tokens.get(), name.get(), count.get()) < 0)
      return nullptr;
  }
  return PyTuple_Pack(2, sent.get(), tokens.get());
}

}  // namespace velthorn::py
