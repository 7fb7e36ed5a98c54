// The terms of catalog entries an analyzer worked out before, by the
// entry's text: a tool set that differs from an earlier one by a few tools
// splits and stems only the texts of those.
//
// One store serves one analyzer (its stop words, word splitting and
// stemmer decide an entry's terms), whatever the BM25 parameters. Entries
// are kept in generations: when a generation holds more than the store's
// bytes, the next index starts a new one, and the old one goes once no
// index being built reads it. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velthorn::engine {

class EntryTermStore {
 public:
  // Terms numbered once per generation, and entry texts to the numbers of
  // their terms, in the order the words come (stop words left out). An
  // entry's numbers never change once kept, so they are read outside the
  // lock; the maps themselves are read and written under it.
  struct Generation {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> term_ids;
    std::vector<const std::string*> terms;  // by number: keys of term_ids
    std::unordered_map<std::string, std::vector<uint32_t>> entries;
    size_t bytes = 0;
  };

  static constexpr size_t kDefaultMaxBytes = size_t{64} << 20;

  explicit EntryTermStore(size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // The generation an index is built with: a new one when the current one
  // has outgrown the store.
  std::shared_ptr<Generation> generation();

 private:
  std::mutex mutex_;
  std::shared_ptr<Generation> current_;
  size_t max_bytes_;
};

}  // namespace velthorn::engine
