/*
 * Converts between Python objects and JsonValue in both directions. ToValue walks a Python object
 * recursively, trying exact built-in types first and then ordered checks, with every container
 * level bounded by one_level_deeper; py_to_value uses it directly. PyValueTape::Recorder applies
 * the same rules while the interpreter lock is held but writes a flat pre-order list of items and
 * one shared UTF-8 buffer, handing other types to ToValue; build later replays that list into a
 * JsonValue. JsonToPy goes the other way and shares short strings through a hash-indexed table.
 * Depth caps come from max_value_depth, a fixed limit lowered by the thread's stack budget.
 */
#include "python/support/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json/nesting_budget.hpp"
#include "core/json/parse.hpp"
#include "python/support/errors.hpp"
#include "python/support/module_state.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// Reads a Python int as signed 64-bit, or as unsigned when it lies above the signed range: 2**63
// overflows the signed read (overflow 1) and comes back as UInt 9223372036854775808. Values below
// the signed range never take the unsigned path.
bool convert_int(PyObject* o, JsonValue& out) {
  int overflow = 0;
  long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
  // -1 is a legitimate value, so only an error set by the call marks failure.
  if (i == -1 && PyErr_Occurred()) return false;
  if (overflow == 0) {
    out = JsonValue(static_cast<int64_t>(i));
    return true;
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = JsonValue(static_cast<uint64_t>(u));
      return true;
    }
    // The unsigned read failed (value at or above 2**64); its OverflowError is dropped so the
    // range check below decides which error is set.
    PyErr_Clear();
  }
  // Beyond 64 bits: within the 128-bit range the value is refused as out of
  // range; beyond that the integer conversion itself overflows.
  if (!ensure_int_bounds()) return false;
  // Positive values below u128_end and negative values at or above i128_min count as within 128
  // bits.
  PyObject* u128_end = module_state().u128_end;
  PyObject* i128_min = module_state().i128_min;
  int fits = overflow > 0 ? PyObject_RichCompareBool(o, u128_end, Py_LT)
                          : PyObject_RichCompareBool(o, i128_min, Py_GE);
  // The comparison itself raised.
  if (fits < 0) return false;
  if (fits) {
    raise(PyExc_Exception, "JSON number out of range");
  } else {
    PyErr_SetString(PyExc_OverflowError, "int too big to convert");
  }
  return false;
}

// Runs `step` one level deeper than `depth`: false with RecursionError set
// past `max_depth` or the interpreter's own recursion limit.
template <class Step>
bool one_level_deeper(int& depth, int max_depth, Step&& step) {
  // The own cap is checked first, so its message names the JSON conversion; the depth counter is
  // restored whether or not the step succeeds.
  if (depth >= max_depth) {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting to JSON");
    return false;
  }
  if (Py_EnterRecursiveCall(" while converting to JSON")) return false;
  ++depth;
  const bool ok = step();
  --depth;
  Py_LeaveRecursiveCall();
  return ok;
}

// Whether a mapping key is a str; TypeError set when not.
bool key_is_str(PyObject* key) {
  // str subclasses pass too; if looking up the type name fails, that lookup's error stays set
  // instead of the TypeError.
  if (PyUnicode_Check(key)) return true;
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(key)));
  if (name) PyErr_Format(PyExc_TypeError, "unexpected type: %U", name.get());
  return false;
}

// Recursive Python-to-JsonValue walk; each method returns false with a Python exception set,
// leaving partial output behind for the caller to discard.
class ToValue {
 public:
  // The starting depth lets a Recorder hand over part of a walk without resetting the nesting
  // count.
  explicit ToValue(int depth = 0) : depth_(depth) {}

  bool convert(PyObject* o, JsonValue& out) {
    PyTypeObject* type = Py_TYPE(o);
    // Exact built-in types first: they decide the same way as the ordered
    // rules, only faster.
    if (type == &PyUnicode_Type) return convert_str(o, out);
    if (type == &PyDict_Type) return nested(o, out, &ToValue::convert_dict);
    if (type == &PyList_Type) return nested(o, out, &ToValue::convert_list);
    if (o == Py_None) {
      out = JsonValue();
      return true;
    }
    // bool cannot be subclassed, so the exact check covers every bool; it must come before the int
    // check because bool is an int subclass.
    if (type == &PyBool_Type) {
      out = JsonValue(o == Py_True);
      return true;
    }
    // Any other int subclass goes through the 64- and 128-bit rules.
    if (PyLong_Check(o)) return convert_int(o, out);
    if (type == &PyFloat_Type) return convert_float(o, out);
    // Subclasses of list, dict and str, and every tuple, take the same paths as the exact types.
    if (PyList_Check(o)) return nested(o, out, &ToValue::convert_list);
    if (PyTuple_Check(o)) return nested(o, out, &ToValue::convert_tuple);
    if (PyDict_Check(o)) return nested(o, out, &ToValue::convert_dict);
    if (PyUnicode_Check(o)) return convert_str(o, out);
    // Tested before convert_other because bytes and bytearray are Sequences and would otherwise
    // become arrays of ints.
    if (PyBytes_Check(o) || PyByteArray_Check(o)) {
      raise(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
      return false;
    }
    if (PyFloat_Check(o)) return convert_float(o, out);
    // Sets and frozensets become arrays in their iteration order.
    if (PyAnySet_Check(o)) return nested(o, out, &ToValue::convert_iterable);
    // Anything else counts as one nesting level even if it ends in TypeError.
    return nested(o, out, &ToValue::convert_other);
  }

 private:
  // Levels already entered; compared with max_depth_ before each container is opened.
  int depth_;
  // Read once per walk from the calling thread's budget.
  int max_depth_ = max_value_depth();

  using Step = bool (ToValue::*)(PyObject*, JsonValue&);

  bool nested(PyObject* o, JsonValue& out, Step step) {
    return one_level_deeper(depth_, max_depth_, [&] { return (this->*step)(o, out); });
  }

  bool convert_str(PyObject* o, JsonValue& out) {
    Py_ssize_t size = 0;
    // Lone surrogates make this fail with the interpreter's encoding error.
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) return false;
    out = JsonValue(std::string(text, static_cast<size_t>(size)));
    return true;
  }

  bool convert_float(PyObject* o, JsonValue& out) {
    double d = PyFloat_AsDouble(o);
    // -1.0 is a valid float; only a set error marks failure.
    if (d == -1.0 && PyErr_Occurred()) return false;
    // NaN and the infinities have no JSON form and become null.
    if (!std::isfinite(d)) out = JsonValue();
    else out = JsonValue(d);
    return true;
  }

  // Items are fetched one at a time with a new reference, so code run by a
  // nested conversion may even shrink the list without harm.
  bool convert_list(PyObject* o, JsonValue& out) {
    JsonArray items;
    items.reserve(static_cast<size_t>(PyList_Size(o)));
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      Ref item = Ref::borrow(PyList_GetItem(o, i));
      if (!item) return false;
      // The slot is added before converting so the element is written in place; on failure out is
      // left untouched.
      items.emplace_back();
      if (!convert(item.get(), items.back())) return false;
    }
    out = JsonValue(std::move(items));
    return true;
  }

  // Tuples cannot change size, so the length is read once and each element is written into a
  // preallocated slot.
  bool convert_tuple(PyObject* o, JsonValue& out) {
    Py_ssize_t n = PyTuple_Size(o);
    JsonArray items(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!convert(PyTuple_GetItem(o, i), items[static_cast<size_t>(i)])) return false;
    out = JsonValue(std::move(items));
    return true;
  }

  // Non-str keys are refused with TypeError before any encoding is tried.
  bool key_text(PyObject* key, std::string& out) { return key_is_str(key) && str_to_utf8(key, out); }

  bool convert_dict(PyObject* o, JsonValue& out) {
    std::vector<JsonMember> members;
    members.reserve(static_cast<size_t>(PyDict_Size(o)));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) {
      // Hold both while converting: the value's conversion may run code
      // that changes the dict.
      Ref key = Ref::borrow(k), value = Ref::borrow(v);
      members.emplace_back();
      if (!key_text(key.get(), members.back().key)) return false;
      if (!convert(value.get(), members.back().value)) return false;
    }
    // Members are kept in the dict's iteration order and handed over as unsorted.
    out = JsonValue(JsonObject::from_unsorted(std::move(members)));
    return true;
  }

  bool convert_iterable(PyObject* o, JsonValue& out) {
    Ref iterator = Ref::steal(PyObject_GetIter(o));
    if (!iterator) return false;
    JsonArray items;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      items.emplace_back();
      if (!convert(item.get(), items.back())) return false;
    }
    // PyIter_Next returns null both at the end and on error; a set error is what tells them apart.
    if (PyErr_Occurred()) return false;
    out = JsonValue(std::move(items));
    return true;
  }

  // Keys are listed once up front, then each value is fetched by subscripting with its key.
  bool convert_mapping(PyObject* o, JsonValue& out) {
    Ref keys = Ref::steal(PyMapping_Keys(o));
    if (!keys) return false;
    Ref iterator = Ref::steal(PyObject_GetIter(keys.get()));
    if (!iterator) return false;
    std::vector<JsonMember> members;
    while (Ref key = Ref::steal(PyIter_Next(iterator.get()))) {
      members.emplace_back();
      if (!key_text(key.get(), members.back().key)) return false;
      Ref value = Ref::steal(PyObject_GetItem(o, key.get()));
      if (!value) return false;
      if (!convert(value.get(), members.back().value)) return false;
    }
    if (PyErr_Occurred()) return false;
    out = JsonValue(JsonObject::from_unsorted(std::move(members)));
    return true;
  }

  // Field names come from each field's name attribute and values from the instance attribute of
  // that name, in the order the fields are returned.
  bool convert_dataclass(PyObject* o, JsonValue& out, const ModuleState& abc) {
    Ref fields = Ref::steal(PyObject_CallFunctionObjArgs(abc.dataclass_fields, o, nullptr));
    if (!fields) return false;
    Ref iterator = Ref::steal(PyObject_GetIter(fields.get()));
    if (!iterator) return false;
    std::vector<JsonMember> members;
    while (Ref field = Ref::steal(PyIter_Next(iterator.get()))) {
      Ref name = Ref::steal(PyObject_GetAttrString(field.get(), "name"));
      if (!name) return false;
      members.emplace_back();
      if (!key_text(name.get(), members.back().key)) return false;
      Ref value = Ref::steal(PyObject_GetAttr(o, name.get()));
      if (!value) return false;
      if (!convert(value.get(), members.back().value)) return false;
    }
    if (PyErr_Occurred()) return false;
    out = JsonValue(JsonObject::from_unsorted(std::move(members)));
    return true;
  }

  bool convert_other(PyObject* o, JsonValue& out) {
    if (!ensure_abc_types()) return false;
    const ModuleState& abc = module_state();
    int is = PyObject_IsInstance(o, abc.sequence_abc);
    if (is < 0) return false;
    // Sequence is tested before Mapping, so an object that is both becomes an array.
    if (is) return convert_iterable(o, out);
    is = PyObject_IsInstance(o, abc.mapping_abc);
    if (is < 0) return false;
    if (is) return convert_mapping(o, out);
    // is_dataclass is also true for dataclass types themselves; only
    // instances have fields to convert.
    if (!PyType_Check(o)) {
      Ref result = Ref::steal(PyObject_CallFunctionObjArgs(abc.is_dataclass, o, nullptr));
      if (!result) return false;
      int truth = PyObject_IsTrue(result.get());
      if (truth < 0) return false;
      if (truth) return convert_dataclass(o, out, abc);
    }
    // If the qualified-name lookup fails, its own error stays set instead of the TypeError.
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
    if (qualname) PyErr_Format(PyExc_TypeError, "unsupported type %U", qualname.get());
    return false;
  }
};

}  // namespace

// How the recorder reads a value: as ToValue converts it, step for step
// (the same order, depth limits and errors), except that what it reads is
// written down instead of built: kinds, numbers and a copy of the UTF-8
// text of each str. Values of any type other than the exact built-in ones
// are converted by ToValue on the spot, as a whole.
class PyValueTape::Recorder {
 public:
  Recorder(PyValueTape& tape) : tape_(tape) {}

  // Items are appended in pre-order: a container's item precedes its children, with its count
  // patched once they are recorded.
  bool record(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return text(o, Op::Str);
    if (type == &PyDict_Type) return nested(o, &Recorder::dict);
    if (type == &PyList_Type) return nested(o, &Recorder::list);
    if (o == Py_None) return push(Op::Null);
    if (type == &PyBool_Type) return push(o == Py_True ? Op::True : Op::False);
    // An exact float cannot fail to read, so no error check is needed; non-finite values become
    // null as in ToValue.
    if (type == &PyFloat_Type) {
      const double d = PyFloat_AsDouble(o);
      if (!std::isfinite(d)) return push(Op::Null);
      Item item{Op::Double};
      item.number.d = d;
      tape_.items_.push_back(item);
      return true;
    }
    // Only exact int is recorded here; Int when the value fits int64, UInt for 2**63 up to
    // 2**64-1. Int subclasses and all other types fall through to ToValue.
    if (type == &PyLong_Type) {
      JsonValue number;
      if (!convert_int(o, number)) return false;
      Item item{number.is_int() ? Op::Int : Op::UInt};
      if (number.is_int()) item.number.i = number.as_int();
      else item.number.u = number.as_uint();
      tape_.items_.push_back(item);
      return true;
    }
    // Any other type: converted now, as a whole, at this depth.
    JsonValue value;
    // ToValue starts at the current depth, so the overall limits match a direct py_to_value.
    if (!ToValue(depth_).convert(o, value)) return false;
    Item item{Op::Ready};
    item.count = static_cast<uint32_t>(tape_.ready_.size());
    tape_.ready_.push_back(std::move(value));
    tape_.items_.push_back(item);
    return true;
  }

 private:
  using Item = PyValueTape::Item;
  using Op = PyValueTape::Op;
  using Step = bool (Recorder::*)(PyObject*);

  PyValueTape& tape_;
  // Levels entered so far, kept in step with ToValue's counter.
  int depth_ = 0;
  const int max_depth_ = max_value_depth();

  // Always true, so it can end a record step directly.
  bool push(Op op) {
    tape_.items_.push_back(Item{op});
    return true;
  }

  bool nested(PyObject* o, Step step) {
    return one_level_deeper(depth_, max_depth_, [&] { return (this->*step)(o); });
  }

  // A str (or, as a key, a str subclass): its UTF-8 text, copied.
  bool text(PyObject* o, Op op) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
    if (!utf8) return false;
    Item item{op};
    // Stored as offset and length, not a pointer, since later appends may move the buffer.
    item.text_at = tape_.text_.size();
    item.size = static_cast<size_t>(size);
    tape_.text_.append(utf8, item.size);
    tape_.items_.push_back(item);
    return true;
  }

  // Items fetched one at a time with a new reference, as ToValue does.
  bool list(PyObject* o) {
    // The List item is pushed first and its count set afterwards, because the number recorded is
    // known only after the loop. For [1, [2]] the items are List(2), Int 1, List(1), Int 2.
    const size_t at = tape_.items_.size();
    push(Op::List);
    uint32_t count = 0;
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i, ++count) {
      Ref item = Ref::borrow(PyList_GetItem(o, i));
      if (!item || !record(item.get())) return false;
    }
    tape_.items_[at].count = count;
    return true;
  }

  // Each member is a Key item followed by its value's items, so build reads them in pairs.
  bool dict(PyObject* o) {
    const size_t at = tape_.items_.size();
    push(Op::Dict);
    uint32_t count = 0;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) {
      Ref key = Ref::borrow(k), value = Ref::borrow(v);
      if (!key_is_str(key.get()) || !text(key.get(), Op::Key) || !record(value.get())) return false;
      // Counted only after both key and value are recorded.
      ++count;
    }
    tape_.items_[at].count = count;
    return true;
  }
};

// Releases the references held by the table; slots never filled are null, which Py_XDECREF
// ignores.
JsonToPy::~JsonToPy() {
  if (!texts_) return;
  for (size_t i = 0; i < kCachedTexts; ++i) Py_XDECREF(texts_[i].str);
}

PyObject* JsonToPy::convert_array(const JsonArray& a) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(a.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < a.size(); ++i) {
    PyObject* item = convert(a[i]);
    // On failure the list, whose unfilled slots are still null, is released by the Ref.
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list.release();
}

PyObject* JsonToPy::convert(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: Py_RETURN_NONE;
    case JsonValue::Kind::Bool: return PyBool_FromLong(v.as_bool());
    case JsonValue::Kind::UInt: return PyLong_FromUnsignedLongLong(v.as_uint());
    case JsonValue::Kind::Int: return PyLong_FromLongLong(v.as_int());
    case JsonValue::Kind::Double: return PyFloat_FromDouble(v.as_double());
    case JsonValue::Kind::String: return text_to_py(v.as_string());
    case JsonValue::Kind::Array: return convert_array(v.as_array());
    case JsonValue::Kind::Object: {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      // Keys are inserted in the JsonObject's own iteration order.
      for (const JsonMember& m : v.as_object()) {
        Ref key = Ref::steal(text_to_py(m.key));
        Ref value = Ref::steal(convert(m.value));
        // Either conversion failing leaves its error set; the Refs release whatever was made.
        if (!key || !value) return nullptr;
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  return nullptr;
}

PyObject* JsonToPy::text_to_py(std::string_view text) {
  const size_t n = text.size();
  // Texts over 32 bytes are never cached, so a slot's bytes always hold its whole text.
  if (n > kMaxCachedBytes) return utf8_to_py(text);
  if (!texts_) {
    // A small result is done before the table would pay for setting it up.
    if (++texts_before_table_ <= kTextsBeforeTable) return utf8_to_py(text);
    texts_ = std::make_unique<CachedText[]>(kCachedTexts);
  }
  // The first and last eight bytes tell apart the short texts of a result
  // well enough (names that differ only in the middle share a slot in turn).
  uint64_t head = 0, tail = 0;
  // Shorter texts fill only the low bytes of head and leave tail zero; the length is mixed into
  // the hash as well.
  if (n >= 8) {
    std::memcpy(&head, text.data(), 8);
    std::memcpy(&tail, text.data() + n - 8, 8);
  } else {
    std::memcpy(&head, text.data(), n);
  }
  const uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  // Bits 32 and up pick the slot; the mask needs kCachedTexts to stay a power of two.
  CachedText& slot = texts_[(hash >> 32) & (kCachedTexts - 1)];
  // A hit needs equal length and bytes, so two texts sharing a slot never return each other's str.
  if (slot.str && slot.size == n && std::memcmp(slot.bytes, text.data(), n) == 0) {
    Py_INCREF(slot.str);
    return slot.str;
  }
  PyObject* str = utf8_to_py(text);
  if (!str) return nullptr;
  // One reference goes to the caller and one stays in the slot; the previous occupant's is
  // released.
  Py_INCREF(str);
  Py_XDECREF(slot.str);
  slot.str = str;
  // n is at most 32 here, so it fits uint8_t.
  slot.size = static_cast<uint8_t>(n);
  std::memcpy(slot.bytes, text.data(), n);
  return str;
}

// Our own bound on nesting, in addition to the interpreter's recursion limit
// (which a caller may raise arbitrarily): the fixed cap, or less when the
// rest of this thread's stack could not hold the walks over a deeper value,
// keeping room for the levels catalog files add around a value.
int max_value_depth() { return std::min(kMaxValueDepth, nesting_budget() - kFileWrapLevels); }

bool value_depth_fits(size_t depth) {
  // A negative budget is clamped to zero, so on a nearly exhausted stack only depth 0 passes.
  if (depth <= static_cast<size_t>(std::max(max_value_depth(), 0))) return true;
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded: the value is nested deeper than this thread's stack can hold");
  return false;
}

bool str_to_utf8(PyObject* object, std::string& out) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (!text) return false;
  // out is changed only after the text was read successfully.
  out.assign(text, static_cast<size_t>(size));
  return true;
}

PyObject* utf8_to_py(std::string_view text) {
  // A null errors argument means strict decoding: invalid UTF-8 returns null with
  // UnicodeDecodeError set.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// A fresh walk per call, starting at depth 0.
bool py_to_value(PyObject* object, JsonValue& out) { return ToValue().convert(object, out); }

// A fresh converter per call, so its text table lives only for this value.
PyObject* value_to_py(const JsonValue& value) { return JsonToPy().convert(value); }

// Earlier contents are cleared so the items start at index 0, where build begins.
bool PyValueTape::record(PyObject* object) {
  items_.clear();
  ready_.clear();
  text_.clear();
  return Recorder(*this).record(object);
}

// Swapping with empty containers frees their memory, which clear alone would keep.
JsonValue PyValueTape::build() {
  size_t at = 0;
  JsonValue out = build_at(at);
  std::vector<Item>().swap(items_);
  std::vector<JsonValue>().swap(ready_);
  std::string().swap(text_);
  return out;
}

// at advances past every item consumed, so after a List of count n all n children, however nested,
// have been read.
JsonValue PyValueTape::build_at(size_t& at) {
  const Item& item = items_[at++];
  switch (item.op) {
    case Op::Null: return JsonValue();
    case Op::True: return JsonValue(true);
    case Op::False: return JsonValue(false);
    case Op::Int: return JsonValue(item.number.i);
    case Op::UInt: return JsonValue(item.number.u);
    case Op::Double: return JsonValue(item.number.d);
    case Op::Str:
    case Op::Key: return JsonValue(text_.substr(item.text_at, item.size));
    // Moved out: each ready_ index appears in one item only.
    case Op::Ready: return std::move(ready_[item.count]);
    case Op::List: {
      JsonArray values;
      values.reserve(item.count);
      for (uint32_t i = 0; i < item.count; ++i) values.push_back(build_at(at));
      return JsonValue(std::move(values));
    }
    case Op::Dict: {
      std::vector<JsonMember> members(item.count);
      for (JsonMember& member : members) {
        // Key items are read here directly rather than through build_at, since a key is text, not
        // a value.
        const Item& key = items_[at++];
        member.key.assign(text_, key.text_at, key.size);
        member.value = build_at(at);
      }
      return JsonValue(JsonObject::from_unsorted(std::move(members)));
    }
  }
  return JsonValue();
}

// A fresh converter, so the text table is shared across this array's elements only.
PyObject* array_to_py(const JsonArray& items) { return JsonToPy().convert_array(items); }

}  // namespace velthorn::py
