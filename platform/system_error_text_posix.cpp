#include <locale.h>
#include <string.h>

#include "platform/system_error_text.h"

namespace zentor {

std::string SystemErrorText(int64_t error) {
  // The C locale's texts are English whatever locale the program runs in (the
  // window's toolkit sets the user's); made once and kept for the process.
  static const locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (english == static_cast<locale_t>(0)) return {};
  const char* text = strerror_l(static_cast<int>(error), english);
  return text != nullptr ? InlineErrorText(text) : std::string();
}

}  // namespace zentor
