// Loads catalog directories from two threads at once, several times each,
// under ThreadSanitizer: the loader reads files on threads of its own while
// its walk goes on, passes the entries on to the calling thread as they are
// read (which reads them, as the module's conversion does) and has them
// freed by the threads that read them; every load must give the same
// answer. Prints one line per load: the number of JSON entries and the size
// of their text, or the failure.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/value_to_string.hpp"
#include "core/retrieval/catalog_load.hpp"

namespace velthorn {
// Loading never counts tokens; the catalog sources it shares with catalog
// building refer to this.
void json_insert_token_count(JsonValue&, unsigned long) {}
}  // namespace velthorn

int main(int argc, char** argv) {
  const velthorn::PathConfig paths;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::mutex mutex;
    std::set<std::string> answers;
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
      callers.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          size_t entries = 0, text = 0;
          auto loaded = velthorn::load_catalog_entries(
              argv[i], paths,
              [&](auto run) {
                for (const velthorn::LoadedEntry& entry : run) {
                  entries += !entry.markdown;
                  text += velthorn::value_to_string(*entry.entry).size();
                }
                return true;
              },
              [&] { entries = text = 0; });
          std::string answer = loaded ? std::to_string(entries) + " json entries, " + std::to_string(text) + " bytes"
                                      : loaded.message();
          std::lock_guard<std::mutex> lock(mutex);
          answers.insert(answer);
        }
      });
    for (std::thread& caller : callers) caller.join();
    for (const std::string& answer : answers) std::printf("%s: %s\n", argv[i], answer.c_str());
    if (answers.size() != 1) status = 1;
  }
  return status;
}
