#pragma once

// The conversion the Windows window and its boxes use for the core's texts:
// the system's code page to the wide text of the window system's calls.
// Built for Windows only.

#include "base/wide_text.h"

namespace zentor {

const WideTextCodec& WindowText();

}  // namespace zentor
