// Binds a Node-API module's imports to the executable that loads it.
//
// The module's Node-API functions are imported, delay-loaded, from the
// executable named "node.exe" (the import library is made from
// node-api-headers' def/node_api.def). A host may have another file name (an
// Electron application, a renamed node.exe), so before the delay-load helper
// would load a library of that name this hook answers with the module handle
// of the running executable instead: the functions are then looked up in
// whatever process hosts the module. Linked into every add-on on Windows.
#include <windows.h>
// windows.h first: delayimp.h uses its types.
#include <delayimp.h>
#include <string.h>

namespace {

// Answers the notification before a library is loaded for "node.exe" (the
// loader passes the name as the import table spells it, in capitals) with the
// host's own module; every other notification gets the default handling.
FARPROC WINAPI loadHook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

}  // namespace

// The hook that mingw's delay-load helper calls. A plain variable of constant
// initialisation: it is in place before any code of the module runs, the
// registration in the static initialisers included.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadHook;
}
