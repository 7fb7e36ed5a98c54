// Conversion between Python objects and JsonValue documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

// Python object to JsonValue, by these rules in order: None; exactly bool;
// int (unsigned or signed 64-bit, "JSON number out of range" up to 128
// bits, the interpreter's OverflowError beyond); list and tuple; dict with
// str keys; str (UTF-8, lone surrogates raise the encoding error); bytes and
// bytearray refused; float (NaN and infinities become null); set and
// frozenset; any Sequence, Mapping or dataclass instance; anything else
// TypeError "unsupported type {qualname}". Returns false with a Python
// exception set on failure. Nesting deeper than the interpreter's recursion
// limit, than kMaxValueDepth, or than the rest of the calling thread's stack
// can hold (core/json/nesting_budget.hpp) raises RecursionError.
bool py_to_value(PyObject* object, JsonValue& out);

// The deepest nesting a value may have on the calling thread (see above).
int max_value_depth();
// Values kept between calls (in a class instance) were accepted on the
// thread that made them; before one is used on another thread, its depth
// (nesting_depth.hpp) is checked here: false with RecursionError set when
// this thread's stack cannot hold it.
bool value_depth_fits(size_t depth);

// A Python value converted in two steps, so that most of the work can run
// without the interpreter lock: `record` (lock held) reads the value as
// py_to_value converts it (the same result and errors) but writes down the
// UTF-8 text of its strings, copied into one buffer, instead of building
// the JsonValue; `build` (no lock needed) then builds it and frees the
// record. The tape holds no Python object, so it is made and freed without
// the lock too.
class PyValueTape {
 public:
  PyValueTape() = default;
  PyValueTape(const PyValueTape&) = delete;
  PyValueTape& operator=(const PyValueTape&) = delete;

  bool record(PyObject* object);
  // Once, after a successful record.
  JsonValue build();

 private:
  class Recorder;
  enum class Op : uint8_t { Null, True, False, Int, UInt, Double, Str, Key, List, Dict, Ready };
  struct Item {
    Op op;
    uint32_t count = 0;  // List, Dict: members; Ready: index into ready_
    union {
      int64_t i;
      uint64_t u;
      double d;
    } number{};
    size_t text_at = 0;  // Str, Key: where its UTF-8 text starts in text_
    size_t size = 0;
  };

  JsonValue build_at(size_t& at);

  std::vector<Item> items_;
  std::vector<JsonValue> ready_;  // values of other types, converted while recording
  std::string text_;
};

// JsonValue to a new Python object: null None, bool, int, float, str, list
// and dict (keys inserted in sorted order). nullptr with an exception set
// when the interpreter runs out of memory.
PyObject* value_to_py(const JsonValue& value);
// The same for the elements of an array held elsewhere, without copying it
// into a JsonValue first.
PyObject* array_to_py(const JsonArray& items);

// The same conversion for several values in turn (a result that arrives in
// parts), the texts they share made into one str each.
class JsonToPy {
 public:
  JsonToPy() = default;
  JsonToPy(const JsonToPy&) = delete;
  JsonToPy& operator=(const JsonToPy&) = delete;
  ~JsonToPy();

  PyObject* convert(const JsonValue& value);
  PyObject* convert_array(const JsonArray& items);

 private:
  // Short texts repeat across a result: keys ("type", "description") and
  // values ("string", a tool's name in each of its entries). Each becomes
  // one str shared by the places it occurs, found again in a table indexed
  // by a hash of the text (a new text takes the place of the one there).
  // That saves decoding, hashing and freeing it again for each place.
  static constexpr size_t kCachedTexts = 512;  // a power of two
  static constexpr size_t kMaxCachedBytes = 32;
  struct CachedText {
    PyObject* str = nullptr;
    uint8_t size = 0;
    char bytes[kMaxCachedBytes];
  };
  // The table is made only once a result has this many short texts.
  static constexpr size_t kTextsBeforeTable = 64;
  std::unique_ptr<CachedText[]> texts_;
  size_t texts_before_table_ = 0;

  PyObject* text_to_py(std::string_view text);
};

// A str (or subclass) as UTF-8 text; false with the encoding error set.
bool str_to_utf8(PyObject* object, std::string& out);
PyObject* utf8_to_py(std::string_view text);

}  // namespace velthorn::py
