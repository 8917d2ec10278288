/*
 * Asks the user to turn on the desktop setting that shows network volumes when it is off, and
 * changes it through GSettings if they agree. The check ends quietly when the user has earlier
 * chosen not to be asked, when the desktop lacks the schema or key, or when the setting is already
 * on. That refusal is kept in the application's own defaults, not in the desktop's settings.
 */
#include "tessra/classic_volumes/FinderPreferences.h"

#include "VolumesLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/ModalResponse.h>
#include <tessra/classic_util/QRVLocalizedString.h>

#include <QApplication>
#include <QWidget>

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace tessra::classic_volumes {

namespace {
using Texts = classic_util::QRVLocalizedString;

logging::Logger logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("FinderPreferences"));
    return instance;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

// The desktop's settings when its schema is installed and has the key;
// looking it up first keeps GSettings from aborting on a missing schema.
SettingsPtr desktopSettings(const QString& schemaId)
{
    // Null when the system has no compiled schemas at all.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return nullptr;
    }
    // TRUE also searches the parent sources, so a schema installed in another data directory is
    // found.
    const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
        g_settings_schema_source_lookup(source, schemaId.toUtf8().constData(), TRUE));
    // The key is checked as well, since reading a key that the schema lacks aborts the program
    // just as a missing schema does.
    if (!schema
        || !g_settings_schema_has_key(schema.get(), FinderPreferences::showNetworkVolumesKey.toUtf8().constData())) {
        return nullptr;
    }
    // The null arguments select the default backend and the schema's own path. The returned
    // pointer owns the reference.
    return SettingsPtr(g_settings_new_full(schema.get(), nullptr, nullptr));
}
} // namespace

FinderPreferences::FinderPreferences(foundation::UserDefaults& defaults, QString schemaId)
    : defaults_(defaults)
    , schemaId_(std::move(schemaId))
{
}

void FinderPreferences::checkShowMountedServersOnDesktop()
{
    if (defaults_.boolValue(neverChangesKey)) {
        return;
    }
    const SettingsPtr settings = desktopSettings(schemaId_);
    if (!settings) {
        return;
    }
    const QByteArray key = showNetworkVolumesKey.toUtf8();
    if (g_settings_get_boolean(settings.get(), key.constData())) {
        return;
    }
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
    }
    appkit::Alert alert;
    alert.messageText = Texts::localizedStringWithKey(QStringLiteral("finder_settings.alert.title"));
    alert.informativeText
        = Texts::localizedStringWithKey(QStringLiteral("finder_settings.alert.connected_servers_message"));
    alert.buttonTitles = { Texts::localizedStringWithKey(QStringLiteral("finder_settings.alert.change")),
        Texts::localizedStringWithKey(QStringLiteral("Cancel")),
        Texts::localizedStringWithKey(QStringLiteral("finder_settings.alert.never_changes")) };
    const appkit::AlertResult result = appkit::alertPresenter().runModal(alert);
    if (result.response == appkit::ModalResponse::FirstButton) {
        // Fails when the key is not writable, for example when an administrator has locked it.
        if (!g_settings_set_boolean(settings.get(), key.constData(), TRUE)) {
            TESSRA_LOG_ERROR(logger(), "checkShowMountedServersOnDesktop",
                QStringLiteral("Cannot change %1 of %2").arg(showNetworkVolumesKey, schemaId_));
        }
        // GSettings writes asynchronously; this waits until the change has reached the backend.
        g_settings_sync();
    } else if (result.response == appkit::ModalResponse::ThirdButton) {
        // Only this button stores a refusal. Cancel changes nothing, so the question returns at
        // the next check.
        defaults_.setBool(neverChangesKey, true);
        if (const foundation::Result<void> written = defaults_.synchronize(); !written) {
            TESSRA_LOG_ERROR(logger(), "checkShowMountedServersOnDesktop", written.error().localizedDescription());
        }
    }
}

} // namespace tessra::classic_volumes
