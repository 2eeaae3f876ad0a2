#include "programs/window_text.h"

#include "platform/windows_text.h"

namespace zentor {

const WideTextCodec& WindowText() { return SystemWideText(); }

}  // namespace zentor
