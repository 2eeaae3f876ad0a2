#include "platform/system_locale.h"

#include <clocale>

namespace zentor {

void UseSystemLocale() { std::setlocale(LC_TIME, ""); }

}  // namespace zentor
