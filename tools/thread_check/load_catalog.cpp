// Loads catalog directories from two threads at once, several times each,
// under ThreadSanitizer: the loader reads files on threads of its own while
// its walk goes on, and every load must give the same answer. Prints one
// line per load: the number of JSON entries, or the failure.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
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
          auto result = velthorn::load_catalog_from_dir(argv[i], paths);
          std::string answer = result ? std::to_string(result->get("json")->as_array().size()) + " json entries"
                                      : result.message();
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
