#pragma once

#include <functional>
#include <string>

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

// "" when the driver library loads and has all 14 entry points; otherwise the
// user's words for what is missing, e.g. "libftd2xx.so not found; see README".
// Loads the library where the USB link looks for it and releases it again.
std::string D2xxLibraryProblem();

// The system's side of the loader, one version per system: the library opened
// by kD2xxLibraryName where the USB link looks for it (nullptr when found
// nowhere), an entry point looked up by name, the library released.
struct D2xxModule;
D2xxModule* OpenD2xxModule();
D2xxEntry FindD2xxEntry(D2xxModule* module, const char* name);
void CloseD2xxModule(D2xxModule* module);

}  // namespace zentor
