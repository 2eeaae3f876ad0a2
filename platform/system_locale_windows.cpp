#include "platform/system_locale.h"

#include <clocale>

namespace zentor {

void UseSystemLocale() {
  std::setlocale(LC_TIME, "");
  std::setlocale(LC_CTYPE, "");
}

}  // namespace zentor
