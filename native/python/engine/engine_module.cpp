// velthorn._engine: the package's private request engine.
//
// It lives in the same shared object as velthorn._native and is loaded from
// it under its own name (velthorn/engine.py), so both modules share one copy
// of everything process-wide: the embedded token tables, the path, runtime
// and tokenizer settings, and the classes _native registers (its catalog
// handles are NativeCatalogIndex objects). _native's registrations and
// __all__ are untouched: the engine's functions are listed here, not in the
// registry the _native families fill.
//
// Every count the engine makes is in the token setting its caller names,
// a tuple (encoding, ordinary): a request never switches the process's
// tokenizer setting, and two requests in two encodings run at once.

#include <memory>
#include <optional>

#include "core/engine/request_catalog.hpp"
#include "core/engine/token_setting.hpp"
#include "core/retrieval/survivors.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/engine/bm25_functions.hpp"
#include "python/engine/catalog_parts.hpp"
#include "python/engine/content_snapshot.hpp"
#include "python/engine/lost_files_result.hpp"
#include "python/engine/prune_call.hpp"
#include "python/engine/sent_tools.hpp"
#include "python/engine/setting_arg.hpp"
#include "python/policy/context_arg.hpp"
#include "python/retrieval/retrieval_args.hpp"
#include "python/support/bind.hpp"
#include "python/support/module_state.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

// A built catalog goes back as (NativeCatalogIndex handle, files lost to
// key collisions).
template <>
struct ResultConverter<engine::RequestCatalog> {
  static PyObject* to_py(engine::RequestCatalog&& built) {
    Ref handle = Ref::steal(new_native_catalog_index(std::move(built.index)));
    Ref lost = handle ? Ref::steal(ResultConverter<LostFiles>::to_py(built.lost)) : Ref();
    return lost ? PyTuple_Pack(2, handle.get(), lost.get()) : nullptr;
  }
};

namespace {

// None for ctx means the runtime's default policies.
JsonArray recompose_from_names(const CatalogIndex& index, const NamedSurvivors& survivors,
                               std::optional<policy::PolicyContext> ctx, const PathConfig& paths,
                               const RuntimeConfig& runtime) {
  if (!ctx) ctx = policy::PolicyContext::defaults(runtime);
  return recompose_tools_from_names(index, survivors, *ctx, paths, runtime);
}

std::vector<FunctionBinding> engine_functions() {
  return {
      bind<&engine::process_token_setting>("process_token_setting", {}),
      bind<&engine::build_request_catalog, Lock::Released>("build_catalog", {{"tools"}, {"setting"}}),
      bind<&engine::count_json_each, Lock::Released>("count_json_tokens", {{"values"}, {"setting"}}),
      bind<&lost_catalog_files, Lock::Released>("lost_chunks", {{"tools"}}),
      bind<&recompose_from_names>("recompose_tools_from_names", {{"index"}, {"survivors"}, {"ctx", "None"}}),
      custom<&engine_prune>("prune", {{"index"}, {"scores"}, {"ctx"}, {"max_tools"}, {"threshold"}, {"stage"},
                                      {"selection", "False"}, {"sent", "None"}}),
      custom<&engine_scored_positions>("scored_positions", {{"index"}, {"ctx"}}),
      custom<&engine_chunk_tools>("chunk_tools", {{"index"}}),
      custom<&engine_bm25_index>("bm25_index", {{"groups"}, {"size"}, {"k1"}, {"b"}}),
      custom<&engine_bm25_scores>("bm25_scores", {{"index"}, {"terms"}, {"out"}}),
      custom<&engine_content_snapshot>("content_snapshot", {{"value"}}),
      custom<&engine_same_content>("same_content", {{"value"}, {"snapshot"}}),
      custom<&engine_bm25_catalog_index>("bm25_catalog_index", {{"index"}, {"stop_words"}, {"stems"}, {"words"},
                                                                {"k1"}, {"b"}, {"store", "None"}}),
      bind<&engine::catalog_tool_ids>("catalog_tool_ids", {{"index"}}),
      custom<&engine_sent_forms>("sent_forms", {{"names"}, {"tools"}, {"forms"}, {"setting"}}),
      custom<&engine_bm25_term_store>("bm25_term_store", {{"max_bytes", "None"}}),
      custom<&engine_build_catalog_parts>("build_catalog_parts", {{"tools"}, {"setting"}, {"parts"}}),
  };
}

int exec_engine(PyObject* module) noexcept {
  PyObject* done = guarded([&]() -> PyObject* {
    if (!registered_class("NativeCatalogIndex")) {
      PyErr_SetString(PyExc_ImportError, "velthorn._engine needs velthorn._native imported first");
      return nullptr;
    }
    for (const FunctionBinding& f : engine_functions())
      if (!add_function(module, f)) return nullptr;
    return Py_None;
  });
  return done ? 0 : -1;
}

// As for _native: slot 3 (multiple interpreters, value 0: not supported)
// exists from 3.12 on and is added only where the interpreter has it.
constexpr int kMultipleInterpretersSlot = 3;
constexpr unsigned long kFirstVersionWithSlot = 0x030C0000;

PyModuleDef_Slot engine_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_engine)},
    {0, nullptr},
    {0, nullptr},
};

PyModuleDef engine_def = {
    PyModuleDef_HEAD_INIT, "_engine", "", 0, nullptr, engine_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace velthorn::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__engine() {
  using namespace velthorn::py;
  if (Py_Version >= kFirstVersionWithSlot) engine_slots[1] = {kMultipleInterpretersSlot, nullptr};
  return PyModuleDef_Init(&engine_def);
}
