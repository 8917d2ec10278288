/*
 * Registers a launcher program to start at login, removes it again, and offers this as a 0 or 1
 * state. Control runs from QRVLoginItemStatus through LoginItemProxy, which supplies the
 * application's name and directory, to LoginItem, which changes the autostart entry and logs the
 * outcome.
 */
#include "tessra/classic_app/LoginItem.h"

#include "ClassicLog.h"

#include <QCoreApplication>
#include <QDir>

namespace tessra::classic_app {
namespace {

logging::Logger loginItemLogger()
{
    return classicLogger(QStringLiteral("LoginItem"));
}

void logOutcome(const char* function, bool succeeded)
{
    TESSRA_LOG_INFO(loginItemLogger(), function, succeeded ? QStringLiteral("success") : QStringLiteral("failure"));
}

} // namespace

// An empty launcherProgram selects TessraOSXLauncher beside the running executable, a lookup that
// needs QCoreApplication to exist already.
LoginItem::LoginItem(system::AutostartEntries entries, QString launcherProgram)
    : entries_(std::move(entries))
    , launcherProgram_(launcherProgram.isEmpty()
              ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TessraOSXLauncher"))
              : std::move(launcherProgram))
{
}

// Both arguments are ignored: the entry is keyed by launcherDesktopId, and disable() must use the
// same key to find it.
void LoginItem::enable(const QString& /*appName*/, const QString& /*appPath*/) const
{
    logOutcome("enable(withAppName:appPath:)",
        entries_.install({ .desktopId = launcherDesktopId,
            .name = QStringLiteral("TessraOSXLauncher"),
            .program = launcherProgram_ }));
}

void LoginItem::disable(const QString& /*appName*/) const
{
    logOutcome("disable(withAppName:)", entries_.remove(launcherDesktopId));
}

LoginItemProxy::LoginItemProxy(const LoginItem& item)
    : item_(item)
{
}

void LoginItemProxy::enable() const
{
    item_.enable(QCoreApplication::applicationName(), QCoreApplication::applicationDirPath());
}

void LoginItemProxy::disable() const
{
    item_.disable(QCoreApplication::applicationName());
}

QRVLoginItemStatus::QRVLoginItemStatus(const LoginItemProxy& proxy)
    : proxy_(proxy)
{
}

int QRVLoginItemStatus::registered() const
{
    return proxy_.isEnable() ? 1 : 0;
}

// Acts only on a change: 1 while enabled and 0 while disabled do nothing, and neither does another
// value such as 2.
void QRVLoginItemStatus::setRegistered(int state) const
{
    if (state == 1 && !proxy_.isEnable()) {
        proxy_.enable();
    } else if (state == 0 && proxy_.isEnable()) {
        proxy_.disable();
    }
}

} // namespace tessra::classic_app
