#pragma once

#include "plccom/d2xx_api.h"

namespace zentor {

// File name under which the adapter maker's Linux driver installs its library;
// found by the dynamic loader's ordinary search (LD_LIBRARY_PATH, the loader
// cache, the default folders).
inline constexpr const char* kD2xxLibraryName = "libftd2xx.so";

// The driver library of the process: loaded by name on the first Load, its 14
// entry points resolved by name into one table, released by Unload. Shared by
// every USB link; used from one thread.
D2xxLibrary& ProcessD2xxLibrary();

}  // namespace zentor
