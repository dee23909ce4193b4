#include "case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "utf8.h"

namespace varlo {
namespace {

// Maps `first`, `first + stride`, ... (`count` code points) to themselves plus `delta`.
struct FoldRun {
  char32_t first;
  uint16_t count;
  uint8_t stride;
  int32_t delta;
};

constexpr FoldRun kFoldRuns[] = {
#include "case_fold_table.inc"
};

}  // namespace

char32_t simpleCaseFold(char32_t cp) {
  // The last run that starts at or before `cp` is the only one that can hold it.
  auto next = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                               [](char32_t c, const FoldRun& run) { return c < run.first; });
  if (next == std::begin(kFoldRuns)) return cp;
  const FoldRun& run = *std::prev(next);
  const char32_t offset = cp - run.first;
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + run.delta);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (simpleCaseFold(decodeUtf8(a, i)) != simpleCaseFold(decodeUtf8(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace varlo
