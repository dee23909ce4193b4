#include "injected_faults.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace korrin::injected_faults {

namespace {

// Allocations still to go before the one that fails; 0: none fails.
thread_local int allocationsToFailure = 0;
thread_local bool allocationFailed = false;

struct WriteScript {
  int fd = -1;
  std::vector<ScriptedWrite> steps;
  size_t next = 0;
  int calls = 0;
};
WriteScript* writeScript = nullptr;

void* allocate(size_t size) {
  if (allocationsToFailure > 0 && --allocationsToFailure == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

FailingAllocation::FailingAllocation(int nth) {
  allocationsToFailure = nth;
  allocationFailed = false;
}
FailingAllocation::~FailingAllocation() { allocationsToFailure = 0; }
bool FailingAllocation::happened() const { return allocationFailed; }

ScriptedWrites::ScriptedWrites(int fd, std::vector<ScriptedWrite> script) {
  writeScript = new WriteScript{fd, std::move(script)};
}
ScriptedWrites::~ScriptedWrites() {
  delete writeScript;
  writeScript = nullptr;
}
int ScriptedWrites::calls() const { return writeScript->calls; }

}  // namespace korrin::injected_faults

using korrin::injected_faults::writeScript;

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (writeScript == nullptr || (writeScript->fd != -1 && fd != writeScript->fd))
    return __real_write(fd, data, size);
  ++writeScript->calls;
  if (writeScript->next == writeScript->steps.size()) return __real_write(fd, data, size);
  korrin::injected_faults::ScriptedWrite step = writeScript->steps[writeScript->next++];
  if (step.errorNumber != 0) {
    errno = step.errorNumber;
    return -1;
  }
  return __real_write(fd, data, std::min(size, step.most));
}

// Every form of allocation that the module and its tests use goes through
// allocate(); every release through free().
void* operator new(size_t size) { return korrin::injected_faults::allocate(size); }
void* operator new[](size_t size) { return korrin::injected_faults::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return korrin::injected_faults::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
