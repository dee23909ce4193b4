// Faults injected at exact points for the module's unit tests: the test
// program replaces operator new, and its link wraps write(2) (--wrap=write),
// so the module's own code is built as it ships.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace korrin::injected_faults {

// While alive, the `nth` allocation made on this thread from now on (1: the
// next one; 0: none) fails as memory running out does; every other one
// succeeds.
class FailingAllocation {
 public:
  explicit FailingAllocation(int nth = 1);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // Whether the allocation has been made, and failed.
  bool happened() const;
};

// One scripted write(2): `errorNumber` nonzero fails it with that errno;
// otherwise at most `most` bytes are written.
struct ScriptedWrite {
  int errorNumber = 0;
  size_t most = static_cast<size_t>(-1);
};

// While alive, the next writes to `fd` (-1: to any file) go as `script`
// says, one entry each; later ones write as usual.
class ScriptedWrites {
 public:
  ScriptedWrites(int fd, std::vector<ScriptedWrite> script);
  ~ScriptedWrites();
  ScriptedWrites(const ScriptedWrites&) = delete;
  ScriptedWrites& operator=(const ScriptedWrites&) = delete;
  // The writes that the script covers made so far, scripted or not.
  int calls() const;
};

}  // namespace korrin::injected_faults
