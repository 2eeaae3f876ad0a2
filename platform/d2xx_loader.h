#pragma once

#include <functional>

#include "plccom/d2xx_api.h"

namespace zentor {

#ifdef _WIN32
// File name of the adapter maker's driver library on Windows. It is looked
// for in the program's own folder first, then in the system folder where the
// driver's setup installs it; not in the current folder or on PATH.
inline constexpr const char* kD2xxLibraryName = "ftd2xx.dll";
#else
// File name under which the adapter maker's Linux driver installs its library;
// found by the dynamic loader's ordinary search (LD_LIBRARY_PATH, the loader
// cache, the default folders).
inline constexpr const char* kD2xxLibraryName = "libftd2xx.so";
#endif

// The driver library of the process: loaded by name on the first Load, its 14
// entry points resolved by name into one table, released by Unload. Shared by
// every USB link; used from one thread.
D2xxLibrary& ProcessD2xxLibrary();

// One entry point as the system's lookup returns it, before it gets its type;
// nullptr when the library does not export the name.
using D2xxEntry = void (*)();
// Fills the table with the 14 entry points, looked up by name in the driver's
// documented order. False when any of them is missing; the table is then
// left empty.
bool ResolveD2xxApi(const std::function<D2xxEntry(const char* name)>& lookup, D2xxApi& api);

}  // namespace zentor
