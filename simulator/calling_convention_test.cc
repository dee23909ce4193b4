// The stack contract between the device library and its callers on 32-bit
// Windows, where the library's functions are stdcall: the called function
// removes its own arguments from the stack. A caller and a library that
// disagree leave the stack pointer off by the argument bytes after every
// call, which only shows later, as a crash or corrupt data somewhere else.
// Each of the ten functions is called here, many times in a row, through the
// import table (bound by ordinal, as korrin.node binds them), by a routine
// that measures how many argument bytes the call removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "siusbxp.h"
#include "siusbxp_sim.h"

namespace {

// Pushes `count` 32-bit arguments (args[0] last, so it ends on top), calls
// `function`, and returns how many bytes of them the call removed from the
// stack: 4 * count for stdcall, 0 for cdecl. The stack pointer is put back
// either way, so a wrong convention fails the test instead of the process.
extern "C" __attribute__((naked, used)) uint32_t poppedBytes(const void* /*function*/,
                                                             const uint32_t* /*args*/,
                                                             uint32_t /*count*/) {
  asm("push %ebp\n\t"
      "mov %esp, %ebp\n\t"
      "push %ebx\n\t"
      "push %esi\n\t"
      "push %edi\n\t"
      "mov 12(%ebp), %esi\n\t"  // args
      "mov 16(%ebp), %edi\n\t"  // count
      "mov %esp, %ebx\n\t"      // the stack pointer before the arguments
      "1:\n\t"
      "test %edi, %edi\n\t"
      "jz 2f\n\t"
      "dec %edi\n\t"
      "pushl (%esi,%edi,4)\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *8(%ebp)\n\t"
      // Removed bytes: where the stack pointer is now, less where it was
      // with every argument pushed (ebx - 4 * count).
      "mov %esp, %eax\n\t"
      "sub %ebx, %eax\n\t"
      "mov 16(%ebp), %ecx\n\t"
      "lea (%eax,%ecx,4), %eax\n\t"
      "mov %ebx, %esp\n\t"
      "pop %edi\n\t"
      "pop %esi\n\t"
      "pop %ebx\n\t"
      "pop %ebp\n\t"
      "ret");
}

uint32_t word(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

int32_t __stdcall stdcallPair(int32_t a, int32_t b) { return a + b; }
int32_t __cdecl cdeclPair(int32_t a, int32_t b) { return a + b; }

TEST(CallingConventionTest, TheMeasureTellsStdcallFromCdecl) {
  const uint32_t args[] = {1, 2};
  EXPECT_EQ(poppedBytes(reinterpret_cast<const void*>(&stdcallPair), args, 2), 8u);
  EXPECT_EQ(poppedBytes(reinterpret_cast<const void*>(&cdeclPair), args, 2), 0u);
}

// One function of the library: its address in the import table, and
// arguments with which it returns at once (a bad handle or index, a null
// out-pointer), so that thousands of calls take no time and change nothing.
struct Call {
  const char* name;
  const void* function;
  std::vector<uint32_t> args;
};

TEST(CallingConventionTest, EveryFunctionRemovesExactlyItsArgumentsCallAfterCall) {
  sxp_sim_reset();
  sxp_sim_set_journal(0);
  static char buffer[SXP_SIM_TEXT_CAPACITY];
  static uint32_t number;
  static uint8_t byte;
  const uint32_t badHandle = 0xBAD0;
  const std::vector<Call> calls = {
      {"count_devices", reinterpret_cast<const void*>(&sxp_count_devices), {word(&number)}},
      {"get_product_string",
       reinterpret_cast<const void*>(&sxp_get_product_string),
       {999, word(buffer), 0}},
      {"open", reinterpret_cast<const void*>(&sxp_open), {999, 0}},
      {"close", reinterpret_cast<const void*>(&sxp_close), {badHandle}},
      {"read",
       reinterpret_cast<const void*>(&sxp_read),
       {badHandle, word(buffer), 1, word(&number), 0}},
      {"write",
       reinterpret_cast<const void*>(&sxp_write),
       {badHandle, word(buffer), 1, word(&number), 0}},
      {"flush_buffers", reinterpret_cast<const void*>(&sxp_flush_buffers), {badHandle, 1, 1}},
      {"set_timeouts", reinterpret_cast<const void*>(&sxp_set_timeouts), {1000, 1000}},
      {"get_part_number",
       reinterpret_cast<const void*>(&sxp_get_part_number),
       {badHandle, word(&byte)}},
      {"get_library_version",
       reinterpret_cast<const void*>(&sxp_get_library_version),
       {word(&number), 0}},
  };
  for (const Call& call : calls) {
    const uint32_t expected = 4 * static_cast<uint32_t>(call.args.size());
    int wrong = 0;
    uint32_t last = expected;
    for (int i = 0; i < 2000; ++i) {
      uint32_t popped =
          poppedBytes(call.function, call.args.data(), static_cast<uint32_t>(call.args.size()));
      if (popped != expected) {
        ++wrong;
        last = popped;
      }
    }
    EXPECT_EQ(wrong, 0) << call.name << " removed " << last << " bytes of arguments, not "
                        << expected;
  }
  sxp_sim_reset();
}

}  // namespace
