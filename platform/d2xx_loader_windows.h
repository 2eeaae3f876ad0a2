#pragma once

#include <windows.h>

namespace zentor {

// Loads ftd2xx.dll from the program's folder, else from the system folders;
// the current folder and PATH are left out, so no stray copy there is taken
// for the driver. nullptr when it is found nowhere.
HMODULE LoadD2xxModule();

}  // namespace zentor
