/*
 * Recognises --help, -h and --version among a program's arguments and prints the matching text to
 * standard output. answerStandardOption() decodes argv, lets standardOption() choose, and returns
 * exit code 0 after printing. Without such an option it prints nothing and returns none, so the
 * caller can carry on.
 */
#include "tessra/system/CommandLineUsage.h"

#include <cstdio>

namespace tessra::system {

StandardOption standardOption(const QStringList& arguments)
{
    // mid(1) skips the program's own name. The first match wins, so "--version --help" gives the
    // version.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            break;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return StandardOption::help;
        }
        if (argument == QLatin1String("--version")) {
            return StandardOption::version;
        }
    }
    return StandardOption::none;
}

QString helpText(const ProgramUsage& usage)
{
    QString text = usage.program + QStringLiteral(": ") + usage.summary + QLatin1Char('\n');
    for (const QString& form : usage.usage) {
        // An empty form would leave a blank after the program's name; trimmed() takes it off.
        text += (QStringLiteral("Usage: ") + usage.program + QLatin1Char(' ') + form).trimmed() + QLatin1Char('\n');
    }
    QStringList options = usage.options;
    options << QStringLiteral("--help") << QStringLiteral("this text") << QStringLiteral("--version")
            << QStringLiteral("the program's version");
    qsizetype width = 0;
    // The list alternates option and description. The bound index + 1 leaves out a last option
    // that has no description.
    for (qsizetype index = 0; index + 1 < options.size(); index += 2) {
        width = std::max(width, options.at(index).size());
    }
    text += QStringLiteral("Options:\n");
    for (qsizetype index = 0; index + 1 < options.size(); index += 2) {
        // With "--version" (9 characters) as the longest, descriptions start 11 characters after
        // the indent, so "--help" gets five blanks.
        text += QStringLiteral("  ") + options.at(index).leftJustified(width + 2) + options.at(index + 1)
            + QLatin1Char('\n');
    }
    return text;
}

QString versionText(const QString& program)
{
    return program + QLatin1Char(' ') + QStringLiteral(TESSRA_SUITE_VERSION);
}

std::optional<int> answerStandardOption(int argc, char** argv, const ProgramUsage& usage)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const StandardOption option = standardOption(arguments);
    if (option == StandardOption::none) {
        return std::nullopt;
    }
    const QString text = option == StandardOption::help ? helpText(usage) : versionText(usage.program) + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace tessra::system
