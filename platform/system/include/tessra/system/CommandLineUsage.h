#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::system {

// What a program says about itself for --help.
struct ProgramUsage {
    QString program;        // its name, as started
    QString summary;        // one line: what it is
    QStringList usage;      // the forms of its command line, without the name
    QStringList options;    // "--name=VALUE", "what it does" pairs, flattened
};

enum class StandardOption { none, help, version };

// --help (or -h) or --version among the arguments (program name first); the
// first one given counts, and nothing after "--" is an option.
StandardOption standardOption(const QStringList& arguments);
QString helpText(const ProgramUsage& usage);
// "<program> <the suite's version>".
QString versionText(const QString& program);

// For main, before any QApplication (so without a display): answers --help
// and --version on standard output and gives the exit status 0; none when
// neither was asked for.
std::optional<int> answerStandardOption(int argc, char** argv, const ProgramUsage& usage);

} // namespace tessra::system
