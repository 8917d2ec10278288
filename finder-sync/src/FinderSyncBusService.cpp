/*
 * Serves a FinderSync object on D-Bus. A caller's paths arrive as raw bytes, are decoded all or
 * none, and go on to the menu or command logic, whose result returns as a reply or an InvalidArgs
 * error. The constructor registers the marshalled types first, then limits Perform and the quit
 * method to the given programs, then adds the methods; GetMenu has no such limit. The handlers and
 * the targets callback hold this, so the service object must stay in place while they can be
 * called.
 */
#include "tessra/finder_sync/FinderSyncBusService.h"

#include "FinderSyncLog.h"

#include <QDBusMetaType>
#include <QDir>
#include <QStringDecoder>

namespace tessra::finder_sync {

namespace {
logging::Logger logger()
{
    static const logging::Logger instance = finderSyncLogger(QStringLiteral("FinderSyncBusService"));
    return instance;
}

bool isInside(const QString& path, const QString& folder)
{
    // Only the folder is cleaned here, so path must come in cleaned. The added slash keeps
    // "/Volumes/Proj2/a" out of "/Volumes/Proj"; the root already ends in one, and "//" would
    // match no cleaned path.
    const QString base = QDir::cleanPath(folder);
    return path == base || path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}
} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const FinderSyncMenuItem& item)
{
    argument.beginStructure();
    // The order is the wire form a(ssss). All four are strings, so D-Bus would not notice a swap
    // here that operator>> does not follow.
    argument << item.action << item.title << item.toolTip << item.icon;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FinderSyncMenuItem& item)
{
    argument.beginStructure();
    argument >> item.action >> item.title >> item.toolTip >> item.icon;
    argument.endStructure();
    return argument;
}

void FinderSyncBusService::registerTypes()
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<FinderSyncMenuItem>();
    qDBusRegisterMetaType<QList<FinderSyncMenuItem>>();
}

// The first bad path refuses the whole list, while an empty list decodes to an empty list. problem
// may be null and is written only on a refusal.
std::optional<QStringList> FinderSyncBusService::decodePaths(const QList<QByteArray>& paths, QString* problem)
{
    const auto refuse = [problem](const char* what) -> std::optional<QStringList> {
        if (problem) {
            *problem = QString::fromLatin1(what);
        }
        return std::nullopt;
    };
    QStringList decoded;
    for (const QByteArray& path : paths) {
        if (path.contains('\0')) {
            return refuse("a path holds a NUL byte");
        }
        if (!path.startsWith('/')) {
            return refuse("a path is not absolute");
        }
        // Stateless makes a sequence cut short at the end of the path an error.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() converts lazily: storing the result as a QString runs the conversion, and
        // hasError() has an answer only after that.
        QString text = utf8.decode(path);
        if (utf8.hasError()) {
            return refuse("a path is not UTF-8");
        }
        decoded.append(std::move(text));
    }
    return decoded;
}

QString FinderSyncBusService::quoted(const QString& text)
{
    constexpr qsizetype kLongest = 64;
    if (text.size() <= kLongest) {
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    // Not through the middle of a surrogate pair.
    qsizetype end = kLongest;
    // Example: a pair at indexes 63 and 64 has its first half at end - 1, so the cut moves from 64
    // to 63.
    if (text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return QLatin1Char('"') + text.left(end) + QStringLiteral("…\" (%1 characters)").arg(text.size());
}

FinderSyncBusService::FinderSyncBusService(
    FinderSync& finderSync, std::function<void()> quit, ipc::TrustedPrograms performers, QDBusConnection connection)
    : finderSync_(finderSync)
    , service_(std::move(connection), objectPath, interfaceName)
{
    registerTypes();
    // This call gets a copy because the next one moves performers away, so the order of the two
    // matters.
    service_.restrictToPrograms(QStringLiteral("Perform"), performers);
    service_.restrictToPrograms(classic_volumes::kExtensionQuitMethod, std::move(performers));
    service_.addMethod(
        QStringLiteral("GetMenu"), QStringLiteral("aay"), QStringLiteral("a(ssss)"),
        [this](const ipc::BusRequest& request) {
            const std::optional<QStringList> paths
                = decodePaths(qdbus_cast<QList<QByteArray>>(request.arguments().value(0)));
            if (!paths) {
                TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("A selected path is not UTF-8; no menu"));
                // The empty list keeps its type so that the reply still has the signature a(ssss).
                request.reply({ QVariant::fromValue(QList<FinderSyncMenuItem>()) });
                return;
            }
            const std::vector<FinderSyncMenuItem> menu = menuFor(*paths);
            request.reply({ QVariant::fromValue(QList<FinderSyncMenuItem>(menu.begin(), menu.end())) });
        },
        { QStringLiteral("paths"), QStringLiteral("items") });
    service_.addMethod(
        QStringLiteral("Perform"), QStringLiteral("saay"), QString(),
        [this](const ipc::BusRequest& request) {
            const QString action = request.arguments().value(0).toString();
            QString problem;
            const std::optional<QStringList> paths
                = decodePaths(qdbus_cast<QList<QByteArray>>(request.arguments().value(1)), &problem);
            if (!paths) {
                TESSRA_LOG_INFO(logger(), "_passMessageWithCommand", QStringLiteral("Refused: %1; nothing sent").arg(problem));
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs), problem);
                return;
            }
            switch (finderSync_.perform(action, *paths)) {
            case FinderSync::PerformOutcome::performed:
                request.reply();
                return;
            case FinderSync::PerformOutcome::unknownAction:
                // The name is the caller's own text, of any length, so quoted() shortens it.
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs), QStringLiteral("no action %1").arg(quoted(action)));
                return;
            case FinderSync::PerformOutcome::outsideVolumes:
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs),
                    QStringLiteral("%1 works only on paths on a mounted TESSRA volume").arg(action));
                return;
            case FinderSync::PerformOutcome::unreadableFiles:
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs),
                    QStringLiteral("%1 works only on files and folders you can read").arg(action));
                return;
            }
        },
        { QStringLiteral("action"), QStringLiteral("paths") });
    service_.addMethod(classic_volumes::kExtensionQuitMethod, QString(), QString(), [quit = std::move(quit)](const ipc::BusRequest& request) {
        // The reply comes before quit(), which may end the program. quit may be an empty function.
        request.reply();
        if (quit) {
            quit();
        }
    });
    service_.addProperty(QStringLiteral("ObservedDirectories"), QStringLiteral("as"),
        [this] { return QVariant(finderSync_.targetPaths()); });
    finderSync_.setTargetsChanged([this] { service_.notifyPropertyChanged(QStringLiteral("ObservedDirectories")); });
}

std::vector<FinderSyncMenuItem> FinderSyncBusService::menuFor(const QStringList& paths)
{
    // The file manager asks about any folder; only watched ones get a menu.
    const QStringList observed = finderSync_.targetPaths();
    // One path outside every watched folder empties the menu for the whole selection. An empty
    // selection skips the loop and is left to menuForSelection().
    for (const QString& path : paths) {
        const QString cleaned = QDir::cleanPath(path);
        if (std::none_of(observed.begin(), observed.end(), [&](const QString& folder) { return isInside(cleaned, folder); })) {
            return {};
        }
    }
    return finderSync_.menuForSelection(paths);
}

} // namespace tessra::finder_sync
