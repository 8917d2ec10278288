#pragma once

#include <tessra/foundation/NotificationCenter.h>
#include <tessra/ipc/BusService.h>

#include <QDBusConnection>
#include <QStringList>
#include <QTextStream>

#include <memory>

namespace tessra::sync_host {

// The host's "share these local files" entry: the file manager's Open With
// entry and the desktop action run `Tessra --publish-file-link %U`, which
// hands the URIs to the running host over its bus name. Valid file URLs go to
// the create-shared-link window through RequestDirectSharedLink on the
// in-process centre. Main thread.
class ServicesProvider {
public:
    static inline const QString objectPath = QStringLiteral("/com/harrowfield/tessra/macos/ServicesProvider");
    static inline const QString interfaceName = QStringLiteral("com.harrowfield.tessra.macos.ServicesProvider");
    // In: the URIs ("as"); out: nothing.
    static inline const QString publishFileLinkMethod = QStringLiteral("PublishFileLink");
    static inline const QString commandLineOption = QStringLiteral("--publish-file-link");

    // `center` and `output` must outlive the provider.
    explicit ServicesProvider(foundation::NotificationCenter& center, QTextStream& output);
    ~ServicesProvider();

    // Any entry that is not an absolute file URL: the line "No valid file
    // URLs found." and nothing posted; otherwise one notification with
    // the URLs in their order (an empty list included).
    void publishFileLink(const QStringList& uris);

    // Serves PublishFileLink on `connection` (which owns the host's name);
    // only callers of this user are served.
    ipc::IpcStatus publish(const QDBusConnection& connection);

private:
    foundation::NotificationCenter& center_;
    QTextStream& output_;
    std::unique_ptr<ipc::BusService> service_;
};

} // namespace tessra::sync_host
