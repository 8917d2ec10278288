#pragma once

#include <QLocale>
#include <QString>

namespace tessra::sync_windows {

// A fraction in the locale's percent style without fraction digits (0.42 is
// "42%" in English), through ICU.
QString percentText(double fraction, const QLocale& locale = QLocale());

} // namespace tessra::sync_windows
