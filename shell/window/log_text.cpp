#include "shell/window/log_text.h"

namespace zentor {

QString LongTimeFormat(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  // Drop the unquoted time zone letters ('t') and the blanks that joined them.
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) {
      while (!result.isEmpty() && result.back() == QLatin1Char(' ')) result.chop(1);
      while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t')) ++i;
      continue;
    }
    result += c;
  }
  return result.trimmed();
}

QString FormatLogDateTime(const QDateTime& when, const QLocale& locale) {
  return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(when.time(), LongTimeFormat(locale));
}

}  // namespace zentor
