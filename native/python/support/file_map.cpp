#include "python/support/file_map.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "python/support/convert.hpp"
#include "python/support/gc_pause.hpp"
#include "python/support/memory_release.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// One converted file: its key's bytes (in a buffer of all keys) and strs.
struct Converted {
  size_t key_at;
  size_t key_size;
  Ref key;
  Ref text;
};

// With a const map, the files are only read; otherwise each is consumed.
template <class Map>
PyObject* convert(Map& files) {
  constexpr bool consume = !std::is_const_v<Map>;
  GcPause pause;
  MemoryReleaser releaser;
  if constexpr (consume) releaser.release_now();  // what the build freed along the way
  using FileIt = decltype(files.begin());
  std::vector<FileIt> order;
  order.reserve(files.size());
  size_t key_bytes = 0;
  for (auto it = files.begin(); it != files.end(); ++it) {
    order.push_back(it);
    key_bytes += it->first.size();
  }
  if constexpr (consume) {
    // In the order of the texts in memory, so that what is freed forms
    // whole free runs the new strs can fill or the releaser can hand back;
    // the whole node goes (key, text and node), leaving no live block
    // behind: the keys are kept for sorting in one buffer made up front.
    std::sort(order.begin(), order.end(), [](FileIt a, FileIt b) {
      return std::less<const char*>()(a->second.data(), b->second.data());
    });
  }
  std::string keys;
  keys.reserve(key_bytes);
  std::vector<Converted> converted;
  converted.reserve(order.size());
  for (FileIt it : order) {
    Ref key = Ref::steal(utf8_to_py(it->first));
    if (!key) return nullptr;
    Ref text = Ref::steal(utf8_to_py(it->second));
    if (!text) return nullptr;
    converted.push_back({keys.size(), it->first.size(), std::move(key), std::move(text)});
    keys += it->first;
    if constexpr (consume) {
      // A text shared with kept tool parts stays when the file goes.
      size_t bytes = (it->second.unique() ? it->second.size() : 0) + it->first.capacity() + 64;
      files.erase(it);
      releaser.freed(bytes);
    }
  }
  if constexpr (consume) releaser.release_now();
  auto key_of = [&](const Converted& c) { return std::string_view(keys).substr(c.key_at, c.key_size); };
  std::sort(converted.begin(), converted.end(),
            [&](const Converted& a, const Converted& b) { return key_of(a) < key_of(b); });
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const Converted& c : converted)
    if (PyDict_SetItem(dict.get(), c.key.get(), c.text.get()) < 0) return nullptr;
  return dict.release();
}

}  // namespace

PyObject* file_map_to_py(const FileMap& files) { return convert(files); }

PyObject* file_map_into_py(FileMap&& files) { return convert(files); }

}  // namespace velthorn::py
