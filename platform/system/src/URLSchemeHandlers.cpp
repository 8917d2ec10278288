/*
 * Reads and changes the desktop's default program for a URL scheme by running a command-line tool
 * and parsing its output. Scheme names and desktop ids are checked before they become arguments,
 * and the id read back is checked too. Separate helpers read the schemes a bundle declares and
 * compare a handler with a bundle identifier.
 */
#include "tessra/system/URLSchemeHandlers.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace tessra::system {
namespace {

bool isSchemeName(const QString& scheme)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}

// The first character cannot be a dash, so the tool does not take an id for an option.
bool isDesktopId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.desktop$"));
    return pattern.match(id).hasMatch();
}

struct ToolRun {
    bool ok = false;
    QString output;
};

// Blocks for up to ten seconds. A tool that cannot start, hangs or crashes gives the default
// ToolRun, with ok false and no output.
ToolRun run(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // defaultHandler() matches English wording, so the tool must not translate its output.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        // A process still running has to be ended and reaped before the QProcess is destroyed.
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return { process.exitCode() == 0, QString::fromUtf8(process.readAllStandardOutput()) };
}

} // namespace

GioURLSchemeHandlers::GioURLSchemeHandlers(QString tool)
    : tool_(std::move(tool))
{
}

std::optional<QString> GioURLSchemeHandlers::defaultHandler(const QString& scheme)
{
    if (!isSchemeName(scheme)) {
        return std::nullopt;
    }
    const ToolRun answer = run(tool_, { QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + scheme });
    if (!answer.ok) {
        return std::nullopt;
    }
    // "Default application for “x-scheme-handler/<scheme>”: <id>.desktop"
    const QString first = answer.output.section(QLatin1Char('\n'), 0, 0);
    if (!first.startsWith(QLatin1String("Default application for"))) {
        return std::nullopt;
    }
    // The id is whatever follows the last colon and space, so the quoted scheme before it needs no
    // parsing.
    const QString id = first.section(QStringLiteral(": "), -1).trimmed();
    return isDesktopId(id) ? std::optional<QString>(id) : std::nullopt;
}

bool GioURLSchemeHandlers::setDefaultHandler(const QString& scheme, const QString& desktopId)
{
    if (!isSchemeName(scheme) || !isDesktopId(desktopId)) {
        return false;
    }
    return run(tool_, { QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + scheme, desktopId }).ok;
}

std::optional<BundleURLSchemes> firstBundleURLSchemes(const foundation::BundleInfo& bundle)
{
    const std::optional<foundation::Value> types = bundle.object(QStringLiteral("CFBundleURLTypes"));
    if (!types || !types->isArray()) {
        return std::nullopt;
    }
    // One entry that is no dictionary voids the whole list, so this is checked before any scheme
    // is collected.
    for (const foundation::Value& type : *types->asArray()) {
        if (!type.isDictionary()) {
            return std::nullopt;
        }
    }
    BundleURLSchemes result;
    for (const foundation::Value& type : *types->asArray()) {
        const foundation::Value* list = type.asDictionary()->find(QStringLiteral("CFBundleURLSchemes"));
        // Only the first scheme of an entry counts. Entries listing [a, b], [] and [c] give the
        // schemes a and c, and entriesWithoutScheme 1.
        const foundation::Value* first
            = list && list->isArray() && !list->asArray()->isEmpty() ? &list->asArray()->at(0) : nullptr;
        if (first && first->isString()) {
            result.schemes << *first->asString();
        } else {
            ++result.entriesWithoutScheme;
        }
    }
    return result;
}

bool isDefaultHandler(URLSchemeHandlers& handlers, const QString& scheme, const QString& bundleIdentifier)
{
    const std::optional<QString> current = handlers.defaultHandler(scheme);
    if (!current) {
        return false;
    }
    QString id = *current;
    if (id.endsWith(QLatin1String(".desktop"))) {
        // The suffix has 8 characters. Letter case is ignored below, so com.example.app.desktop
        // matches the bundle com.example.App.
        id.chop(8);
    }
    return id.toLower() == bundleIdentifier.toLower();
}

} // namespace tessra::system
