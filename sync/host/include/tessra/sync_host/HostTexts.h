#pragma once

#include <tessra/classic_texts/LocalizedBundle.h>

#include <QString>

namespace tessra::sync_host {

// A text of the program's table, keyed by its English wording (the default too).
inline QString hostText(const QString& english)
{
    return classic_texts::localizedString(classic_texts::LocalizedBundle::table(), english, english);
}

} // namespace tessra::sync_host
