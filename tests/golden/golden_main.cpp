// kv30-golden [--model NAME] TABLE: renders the golden cases through the instrument (default
// Classic) and compares them with its committed table, for builds whose tests cannot run
// in-process (the Windows builds, run under Wine). Prints one line per case and exits 0 only
// when every hash matches. `kv30-golden [--model NAME] --print` prints the table it renders.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "golden/golden_cases.h"

int main(int argc, char** argv) {
  using namespace kv30::golden;
  kv30::Instrument instrument = kv30::Instrument::classic;
  int next = 1;
  if (argc == 4 && std::string(argv[1]) == "--model") {
    const std::optional<kv30::Instrument> chosen = kv30::instrumentByKey(argv[2]);
    if (!chosen) {
      std::fprintf(stderr, "kv30-golden: --model takes %s, not '%s'\n", kv30::kInstrumentKeyList, argv[2]);
      return 2;
    }
    instrument = *chosen;
    next = 3;
  }
  if (argc != next + 1) {
    std::fprintf(stderr, "usage: kv30-golden [--model %s] TABLE | --print\n", kv30::kInstrumentKeyList);
    return 2;
  }
  const std::string target = argv[next];
  const std::vector<GoldenResult> results = renderAllCases(instrument);
  if (target == "--print") {
    std::fputs(formatTable(results, instrument).c_str(), stdout);
    return 0;
  }
  std::ifstream in(target, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kv30-golden: cannot read %s\n", target.c_str());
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
  std::printf("%s: %d of %zu cases moved\n", kv30::instrumentInfo(instrument).key, mismatches, results.size());
  return mismatches == 0 ? 0 : 1;
}
