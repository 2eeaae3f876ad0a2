#pragma once

// Texts of the log file that depend on the user's locale.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zentor {

// The locale's long time format without its time zone part: hours, minutes
// and seconds as the user writes them.
QString LongTimeFormat(const QLocale& locale);

// The date and time line of a run: the locale's short date, one blank, its
// long time.
QString FormatLogDateTime(const QDateTime& when, const QLocale& locale);

}  // namespace zentor
