// Description reinstatement worked out once per plan. Under the description
// policies a tool gets back, without their descriptions, the optional
// property chunks the selection step cut; a prune_all_descriptions tool
// whose root chunk did not come through gets its root alone, stripped of
// descriptions, and loses its optional chunks. Which tools that concerns,
// their chunks in catalog order and which chunks have descriptions to strip
// follow from the catalog and the context alone, so a request only marks
// what its entries hold and appends the rest.
//
// A reinstated chunk comes in one of two forms: the catalog's own text (a
// chunk without descriptions, a prune_optional_descriptions root), which
// recomposition takes from the catalog by its path, or its description-free
// text, which recomposition knows by a KnownPath of its own, so that the
// recomposed tools kept for later requests never mix the two readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/chunk_classification.hpp"
#include "core/policy/policy_context.hpp"
#include "core/retrieval/retrieve_core.hpp"

namespace velthorn::engine {

class PreparedCatalog;

// One chunk a request appended: its index among the catalog's chunk
// entries, and what recomposition resolves it to when it travels as its
// path alone (nullptr: the catalog's own text).
struct ReinstatedChunk {
  size_t chunk;
  const KnownPath* description_free;
};

// The appended entries, which are the last entries of the list in this
// order; when they travel as their paths alone (else each carries its
// content: the catalog's entry, its descriptions stripped where they go).
struct Reinstated {
  std::vector<ReinstatedChunk> appended;
  bool by_path = false;
};

class DescriptionReinstatement {
 public:
  DescriptionReinstatement(const PreparedCatalog& catalog, const policy::PolicyContext& context);

  // False for a catalog that names one path twice: then the chunks are
  // told apart by path, as policy::append_description_reinstate_entries does.
  bool usable() const { return usable_; }

  // `entries` (a list; anything else counts as empty) with the chunks the
  // description policies call for appended, as paths alone when `by_path`.
  JsonValue apply(const PreparedCatalog& catalog, JsonValue entries, bool by_path, Reinstated& reinstated) const;
  // The appended entries at the end of `entries` given their content, as
  // apply gives them when not `by_path`.
  void add_contents(const PreparedCatalog& catalog, JsonArray& entries, Reinstated& reinstated) const;
  // An appended chunk as the entry a request gives it with its content.
  JsonValue content_entry(const PreparedCatalog& catalog, const ReinstatedChunk& chunk) const;
  // Its path and its text alone, without a score: what recomposition
  // reads of it before the enum values are filtered.
  JsonValue unscored_entry(const PreparedCatalog& catalog, const ReinstatedChunk& chunk) const;

 private:
  static constexpr uint32_t kNone = ~uint32_t{0};
  struct Tool {
    size_t root;
    bool all_descriptions;       // prune_all_descriptions
    std::vector<size_t> optional;  // in catalog order
  };

  // The entry's role and its tool among tools_ (kNone: none of them).
  std::pair<policy::ChunkRole, uint32_t> read_entry(const PreparedCatalog& catalog, const JsonValue& entry,
                                                     ptrdiff_t chunk) const;
  bool strips(size_t chunk, const Tool& tool) const { return chunk != tool.root || tool.all_descriptions; }

  // Tools under a description policy, in the order of their first root
  // chunk; each chunk's tool among them and survivor key.
  std::vector<Tool> tools_;
  std::unordered_map<std::string, uint32_t> tool_index_;
  std::vector<uint32_t> chunk_tool_;
  std::vector<uint32_t> chunk_key_;
  std::unordered_map<std::string, uint32_t> key_ids_;
  // The chunks that have descriptions to strip, by chunk index: the
  // KnownPath their description-free text is known by (a copy of the
  // catalog's, told apart by its address; an empty key where the catalog
  // has none, and then the chunk always travels with its content).
  std::unordered_map<size_t, KnownPath> description_free_;
  bool usable_ = true;
};

}  // namespace velthorn::engine
