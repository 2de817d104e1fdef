// kv30-golden TABLE: renders the golden cases and compares them with the committed table, for
// builds whose tests cannot run in-process (the Windows builds, run under Wine). Prints one
// line per case and exits 0 only when every hash matches. `kv30-golden --print` prints the
// table it renders.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "golden/golden_cases.h"

int main(int argc, char** argv) {
  using namespace kv30::golden;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv30-golden TABLE | --print\n");
    return 2;
  }
  const std::vector<GoldenResult> results = renderAllCases();
  if (std::string(argv[1]) == "--print") {
    std::fputs(formatTable(results).c_str(), stdout);
    return 0;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kv30-golden: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::vector<GoldenResult> committed = parseTable(text.str());
  int mismatches = committed.size() == results.size() ? 0 : 1;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const bool same =
        i < committed.size() && committed[i].name == results[i].name && committed[i].hash == results[i].hash;
    std::printf("%-28s %016llx %s\n", results[i].name.c_str(), static_cast<unsigned long long>(results[i].hash),
                same ? "ok" : "MOVED");
    if (!same) ++mismatches;
  }
  std::printf("%d of %zu cases moved\n", mismatches, results.size());
  return mismatches == 0 ? 0 : 1;
}
