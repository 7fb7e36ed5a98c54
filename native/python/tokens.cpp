// Token counting and description truncation from Python. The counting
// functions release the interpreter lock while the tokenizer works on the
// already-converted texts.

#include "core/tokenizer/tokenizer.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/errors.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

namespace {

// Lowercases ASCII letters only, as the allowed-special setting is read.
std::string ascii_lower(std::string text) {
  // Only the 26 ASCII capitals change; bytes of multibyte UTF-8 characters never fall in 'A'..'Z',
  // so they pass through untouched.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A single required parameter: calling with no argument or with two leaves Args false, and the
// function returns nullptr before it reads any argument.
const Signature kCountTokens{"count_tokens", {{"text"}}};
PyObject* count_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCountTokens, args, nargs, kwnames);
  std::string text;
  if (!a || !arg_text(a[0], "text", text)) return nullptr;
  // The text is converted while the lock is still held, because arg_text reads a Python object.
  // Count starts as a Failure only so it holds a value before the unlocked block assigns to it.
  Result<uint64_t> count = Failure{};
  Py_BEGIN_ALLOW_THREADS
  count = tokens::count_tokens(text);
  Py_END_ALLOW_THREADS
  if (!count) return raise(count.failure());
  return PyLong_FromUnsignedLongLong(*count);
}

const Signature kCountTokensBatch{"count_tokens_batch", {{"texts"}}};
PyObject* count_tokens_batch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCountTokensBatch, args, nargs, kwnames);
  std::vector<std::string> texts;
  if (!a || !arg_text_list(a[0], "texts", texts)) return nullptr;
  Result<std::vector<uint64_t>> counts = Failure{};
  Py_BEGIN_ALLOW_THREADS
  counts = tokens::count_tokens_batch(texts);
  Py_END_ALLOW_THREADS
  if (!counts) return raise(counts.failure());
  // The list is built after the lock is taken back, since PyList_New and
  // PyLong_FromUnsignedLongLong need the interpreter. PyList_SetItem steals each item's reference,
  // so no decref follows.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(counts->size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < counts->size(); ++i) {
    PyObject* item = PyLong_FromUnsignedLongLong((*counts)[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

const Signature kCountJsonTokens{"count_json_tokens", {{"obj"}}};
PyObject* count_json_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCountJsonTokens, args, nargs, kwnames);
  JsonValue value;
  if (!a || !arg_json(a[0], "obj", value)) return nullptr;
  // Unlike the two counters above, this one keeps the interpreter lock while it counts.
  Result<uint64_t> count = tokens::count_json_tokens(value);
  if (!count) return raise(count.failure());
  return PyLong_FromUnsignedLongLong(*count);
}

const Signature kConfigureTokenizer{"configure_tokenizer_defaults",
                                    {{"encoding", "None"}, {"allowed_special", "None"}}};
PyObject* configure_tokenizer_defaults(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kConfigureTokenizer, args, nargs, kwnames);
  if (!a) return nullptr;
  // Starting from the current settings means an omitted or None argument keeps that setting. Both
  // arguments are converted before config changes, so a bad allowed_special leaves everything as
  // it was.
  tokens::TokenizerConfig config = tokens::config_snapshot();
  std::string encoding, allowed_special;
  if (a.given(0) && !arg_text(a[0], "encoding", encoding)) return nullptr;
  if (a.given(1) && !arg_text(a[1], "allowed_special", allowed_special)) return nullptr;
  if (a.given(0)) config.encoding = encoding;
  // Only the text "none", in any case, sets ordinary encoding. For example, "NONE" lowers to
  // "none" and gives true, while "all" gives false.
  if (a.given(1)) config.ordinary_encoding = ascii_lower(allowed_special) == "none";
  tokens::configure_and_refresh(std::move(config));
  Py_RETURN_NONE;
}

const Signature kTruncateDescription{"truncate_description", {{"description"}, {"max_tokens", "60"}}};
PyObject* truncate_description(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kTruncateDescription, args, nargs, kwnames);
  std::string description;
  // Used when max_tokens is omitted. Its declared default is "60", not "None", so an explicit None
  // is still passed to arg_u64.
  uint64_t max_tokens = 60;
  if (!a || !arg_text(a[0], "description", description)) return nullptr;
  if (a.given(1) && !arg_u64(a[1], "max_tokens", max_tokens)) return nullptr;
  return utf8_to_py(tokens::truncate_description_or_passthrough(description, max_tokens));
}

// Pairs each of the five signatures with the function that parses its arguments by it.
const Family kTokens({
    {&kCountTokens, &count_tokens},
    {&kCountTokensBatch, &count_tokens_batch},
    {&kCountJsonTokens, &count_json_tokens},
    {&kConfigureTokenizer, &configure_tokenizer_defaults},
    {&kTruncateDescription, &truncate_description},
});

}  // namespace

}  // namespace velthorn::py
