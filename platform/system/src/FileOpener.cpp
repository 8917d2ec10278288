/*
 * Opens a file with the desktop's default application by turning its path into a file URI and
 * handing that to GIO.
 */
#include "tessra/system/FileOpener.h"

#include <QFile>

#include <gio/gio.h>

namespace tessra::system {

bool GioFileOpener::openFile(const QString& path, QString* error)
{
    const QByteArray local = QFile::encodeName(path);
    GFile* file = g_file_new_for_path(local.constData());
    gchar* uri = g_file_get_uri(file);
    GError* failure = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &failure);
    if (!launched && error) {
        *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("no application opened the file");
    }
    // The GError belongs to us even when the caller did not ask for its message.
    if (failure) {
        g_error_free(failure);
    }
    g_free(uri);
    g_object_unref(file);
    return launched;
}

} // namespace tessra::system
