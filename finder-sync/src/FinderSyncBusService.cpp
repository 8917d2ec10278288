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
    const QString base = QDir::cleanPath(folder);
    return path == base || path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}
} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const FinderSyncMenuItem& item)
{
    argument.beginStructure();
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

std::optional<QStringList> FinderSyncBusService::decodePaths(const QList<QByteArray>& paths)
{
    QStringList decoded;
    for (const QByteArray& path : paths) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(path);
        if (utf8.hasError() || path.contains('\0') || !path.startsWith('/')) {
            return std::nullopt;
        }
        decoded.append(std::move(text));
    }
    return decoded;
}

FinderSyncBusService::FinderSyncBusService(
    FinderSync& finderSync, std::function<void()> quit, QDBusConnection connection)
    : finderSync_(finderSync)
    , service_(std::move(connection), objectPath, interfaceName)
{
    registerTypes();
    service_.addMethod(
        QStringLiteral("GetMenu"), QStringLiteral("aay"), QStringLiteral("a(ssss)"),
        [this](const ipc::BusRequest& request) {
            const std::optional<QStringList> paths
                = decodePaths(qdbus_cast<QList<QByteArray>>(request.arguments().value(0)));
            if (!paths) {
                TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("A selected path is not UTF-8; no menu"));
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
            const std::optional<QStringList> paths
                = decodePaths(qdbus_cast<QList<QByteArray>>(request.arguments().value(1)));
            if (!paths) {
                TESSRA_LOG_INFO(logger(), "_passMessageWithCommand", QStringLiteral("A selected path is not UTF-8; nothing sent"));
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs), QStringLiteral("a path is not UTF-8"));
                return;
            }
            switch (finderSync_.perform(action, *paths)) {
            case FinderSync::PerformOutcome::performed:
                request.reply();
                return;
            case FinderSync::PerformOutcome::unknownAction:
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs), QStringLiteral("no action %1").arg(action));
                return;
            case FinderSync::PerformOutcome::outsideVolumes:
                request.replyError(QLatin1String(ipc::kErrorInvalidArgs),
                    QStringLiteral("%1 works only on paths on a mounted TESSRA volume").arg(action));
                return;
            }
        },
        { QStringLiteral("action"), QStringLiteral("paths") });
    service_.addMethod(classic_volumes::kExtensionQuitMethod, QString(), QString(), [quit = std::move(quit)](const ipc::BusRequest& request) {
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
    for (const QString& path : paths) {
        const QString cleaned = QDir::cleanPath(path);
        if (std::none_of(observed.begin(), observed.end(), [&](const QString& folder) { return isInside(cleaned, folder); })) {
            return {};
        }
    }
    return finderSync_.menuForSelection(paths);
}

} // namespace tessra::finder_sync
