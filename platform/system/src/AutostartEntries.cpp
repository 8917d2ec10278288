/*
 * Creates, deletes and reads the desktop files in one folder that make a desktop session start a
 * program at login. install() builds the text with GLib's key file and saves it, remove() deletes
 * it, and isEnabled() reads it back and judges it by its keys. Each of them checks the desktop id
 * first, because the id becomes the file name. Only the folder is remembered, so every call works
 * on what is on disk at that moment.
 */
#include "tessra/system/AutostartEntries.h"

#include <gio/gio.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace tessra::system {
namespace {

const char* const group = "Desktop Entry";

bool isDesktopId(const QString& id)
{
    // The id can hold no slash and can't begin with a dot, so it names a file directly in the
    // folder: "org.example.App.desktop" passes, "../App.desktop" does not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.desktop$"));
    return pattern.match(id).hasMatch();
}

// The Exec key's own quoting; the key file adds its escaping on top.
QString quotedArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar character : argument) {
        // Inside double quotes these four need a backslash. The path /opt/a$b becomes "/opt/a\$b"
        // here, and the key file then doubles that backslash on disk.
        if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$')
            || character == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += character;
    }
    return quoted + QLatin1Char('"');
}

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A key that is missing or is no boolean matches neither value, so isEnabled() treats it as if it
// were not there.
bool booleanIs(GKeyFile* file, const char* key, bool value)
{
    GError* error = nullptr;
    const gboolean read = g_key_file_get_boolean(file, group, key, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return static_cast<bool>(read) == value;
}

} // namespace

AutostartEntries::AutostartEntries(QString folder)
    : folder_(std::move(folder))
{
}

QString AutostartEntries::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntries::filePath(const QString& desktopId) const
{
    return QDir(folder_).filePath(desktopId);
}

bool AutostartEntries::install(const Entry& entry) const
{
    const QFileInfo program(entry.program);
    // mkpath() stands last, so a rejected entry creates no folder.
    if (!isDesktopId(entry.desktopId) || entry.name.isEmpty() || !program.isAbsolute() || !program.isFile()
        || !program.isExecutable() || !QDir().mkpath(folder_)) {
        return false;
    }
    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), group, "Type", "Application");
    g_key_file_set_string(file.get(), group, "Name", entry.name.toUtf8().constData());
    g_key_file_set_string(file.get(), group, "Exec", quotedArgument(entry.program).toUtf8().constData());
    g_key_file_set_boolean(file.get(), group, "NoDisplay", TRUE);
    g_key_file_set_boolean(file.get(), group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    const QByteArray text(data, static_cast<qsizetype>(length));
    g_free(data);
    QSaveFile output(filePath(entry.desktopId));
    // QSaveFile replaces the target only in commit(); after a failed write an earlier entry is
    // still whole.
    return output.open(QIODevice::WriteOnly) && output.write(text) == text.size() && output.commit();
}

bool AutostartEntries::remove(const QString& desktopId) const
{
    if (!isDesktopId(desktopId)) {
        return false;
    }
    const QString path = filePath(desktopId);
    // A file that is already gone counts as removed.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool AutostartEntries::isEnabled(const QString& desktopId) const
{
    if (!isDesktopId(desktopId) || !QFileInfo(filePath(desktopId)).isFile()) {
        return false;
    }
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(
            file.get(), QFile::encodeName(filePath(desktopId)).constData(), G_KEY_FILE_NONE, &error)) {
        g_error_free(error);
        return false;
    }
    // Without either key the entry is on. Hidden=true or X-GNOME-Autostart-enabled=false alone
    // turns it off.
    return g_key_file_has_group(file.get(), group) && !booleanIs(file.get(), "Hidden", true)
        && !booleanIs(file.get(), "X-GNOME-Autostart-enabled", false);
}

} // namespace tessra::system
