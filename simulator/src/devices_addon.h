// The device table and programmed devices of siusbxp_control.node
// (devices_addon.cc).
#pragma once

#include <napi.h>

// Puts setDevices, respond and answer on the add-on's exports.
void addDeviceFunctions(Napi::Env env, Napi::Object exports);
// Ends every device program of respond(), after a reset of the library.
void forgetResponders();
