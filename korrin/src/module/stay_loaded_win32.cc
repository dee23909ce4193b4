// Keeps korrin.node loaded until the process ends (Windows). Node frees an
// add-on when the last environment that loaded it ends (worker threads that
// alone used it), but the worker queue's thread runs the module's code until
// the process ends, and may be inside a device call at that moment: freeing
// the library would leave it to return into unmapped code. This is what the
// linker's "-z nodelete" does for the Linux build.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Pins the library that holds this object while the library loads.
struct StayLoaded {
  StayLoaded() {
    HMODULE self = nullptr;
    // Nothing can be reported this early; should pinning fail, the library
    // merely stays as unloadable as any other.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(this), &self);
  }
} stayLoaded;

}  // namespace
