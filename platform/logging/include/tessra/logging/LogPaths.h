#pragma once

#include <QString>

namespace tessra::logging {

// Where a program keeps its log files: "$XDG_STATE_HOME/<program>/logs"
// ("~/.local/state" when the variable is unset or not absolute). The folder
// is not created here.
QString programLogDirectory(const QString& program);

} // namespace tessra::logging
