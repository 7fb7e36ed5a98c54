// The tools a prune sends, in the forms their request gave them, and their
// tokens (see sent_tools.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/recomposed_memo.hpp"
#include "core/json/value.hpp"
#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

struct SentForms;

// sent_forms(names, tools, forms, setting): what the prune call needs, once
// per catalog, to send its recomposed tools as given: the catalog's tools
// (`names` in its order, `tools` as the request gave them) and, per tool,
// its form as (the member holding its definition or None, its schema
// member). Counts of what is sent are in `setting`.
PyObject* engine_sent_forms(const Args& a);

// The SentForms that sent_forms made, from the prune call's argument
// `sent`, a tuple (forms, request tools, {name: position in the request});
// nullptr with an exception set for anything else.
struct SentRequest {
  std::shared_ptr<const SentForms> forms;
  PyObject* tools = nullptr;     // borrowed
  PyObject* position = nullptr;  // borrowed
};
bool sent_request_from_py(PyObject* o, const char* param, SentRequest& out);

// The recomposed `tools` restored to their forms and counted, without the
// interpreter lock (the engine's work; a tool recomposed alike before is
// counted once per catalog); then, with it, as Python values:
// ({name: tool as sent}, {name: tokens}), each tool a copy of the request's
// own with its description and schema replaced.
class SentTools {
 public:
  SentTools(const SentRequest& request, const std::vector<engine::RecomposedToolRef>& tools);
  PyObject* to_py() const;

 private:
  const SentRequest& request_;
  const std::vector<engine::RecomposedToolRef>& tools_;
  std::vector<size_t> catalog_position_;
  std::vector<uint64_t> tokens_;
};

}  // namespace velthorn::py
