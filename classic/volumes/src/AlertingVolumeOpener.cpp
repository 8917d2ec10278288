/*
 * Wraps another VolumeOpener and adds a warning to the user when opening fails, then passes the
 * outcome on to the caller unchanged.
 */
#include "tessra/classic_volumes/AlertingVolumeOpener.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QApplication>

namespace tessra::classic_volumes {
namespace texts = classic_texts::LocalizedStrings;

AlertingVolumeOpener::AlertingVolumeOpener(VolumeOpener& opener)
    : m_opener(opener)
{
}

void AlertingVolumeOpener::openVolume(const classic_records::QRVVolume& volume, const QUrl& address, Done done)
{
    // Taken now and copied into the callback, which may run after the volume reference has gone.
    const QString name = volume.displayName().value_or(QString());
    m_opener.openVolume(volume, address, [name, done = std::move(done)](const std::optional<QString>& error) {
        if (error) {
            appkit::Alert alert;
            alert.style = appkit::AlertStyle::Warning;
            alert.messageText = texts::finderAlertMountFailureMessage(name);
            alert.informativeText = *error;
            appkit::alertPresenter().beginSheet(alert, QApplication::activeWindow(), [alert](const appkit::AlertResult& result) {
                // If the sheet could not be shown, the same alert runs as a modal one, so the
                // failure is still seen.
                if (!result.shown) {
                    appkit::alertPresenter().runModal(alert);
                }
            });
        }
        // Called for success and failure alike; the caller may pass an empty callback.
        if (done) {
            done(error);
        }
    });
}

} // namespace tessra::classic_volumes
