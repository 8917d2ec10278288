/*
 * Mounts, lists and unmounts GVFS locations by calling the gvfs services over D-Bus.
 * mountLocation() is asynchronous: it publishes an Operation object on our connection, then sends
 * its path along with the request, so that gvfs can call back for a password while the mount is
 * under way. The reply ends the operation and reaches `done`. listMounts() and unmount() block
 * until the answer or the timeout. The stream operators convert between the structs and gvfs's
 * wire format, and the constructor registers them with Qt because the calls depend on it.
 */
#include "tessra/system/GvfsMountTracker.h"

#include <tessra/ipc/BusPeers.h>
#include <tessra/ipc/BusService.h>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>

#include <gio/gio.h>

#include <mutex>

namespace tessra::system {
namespace {

constexpr char kTrackerInterface[] = "org.gtk.vfs.MountTracker";
constexpr char kMountInterface[] = "org.gtk.vfs.Mount";
constexpr char kOperationInterface[] = "org.gtk.vfs.MountOperation";

// Where our mount operations sit on the bus; the caller reaches them by our
// unique name only.
constexpr char kOperationPath[] = "/com/harrowfield/tessra/MountOperation/";

// gvfs asks for a mount operation by (bus name, object path).
struct MountSource {
    QString dbusId;
    QDBusObjectPath objectPath;
};

// The wire type is (so), so the order of the fields is fixed.
QDBusArgument& operator<<(QDBusArgument& argument, const MountSource& source)
{
    argument.beginStructure();
    argument << source.dbusId << source.objectPath;
    argument.endStructure();
    return argument;
}

// Only sending is needed here, but Qt registers a type only with both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, MountSource& source)
{
    argument.beginStructure();
    argument >> source.dbusId >> source.objectPath;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace tessra::system

// The macro has to stand in the global namespace, so the namespaces are closed before it and
// opened again after.
Q_DECLARE_METATYPE(tessra::system::MountSource)

namespace tessra::system {
namespace {

// gvfs reads its byte strings as C strings: without the closing NUL a value
// reads as empty.
QByteArray withNul(QByteArray bytes)
{
    // An empty value becomes a single NUL; one that is already closed stays as it is.
    if (!bytes.endsWith('\0')) {
        bytes.append('\0');
    }
    return bytes;
}

QByteArray withoutNul(QByteArray bytes)
{
    while (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    return bytes;
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<GvfsMountSpec>();
        qDBusRegisterMetaType<GvfsMount>();
        qDBusRegisterMetaType<MountSource>();
    });
}

QString busyErrorName()
{
    // GLib is asked for the D-Bus name of its "busy" error by encoding a throwaway error of that
    // code. The name then matches what a GDBus service sends for the same code.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_BUSY, "");
    gchar* name = g_dbus_error_encode_gerror(error);
    const QString text = QString::fromUtf8(name);
    g_free(name);
    g_error_free(error);
    return text;
}

} // namespace

QString GvfsMountSpec::value(const QString& key) const
{
    const auto found = items.find(key);
    // A missing key reads like one with an empty value.
    return found == items.end() ? QString() : found->second;
}

QDBusArgument& operator<<(QDBusArgument& argument, const GvfsMountSpec& mountSpec)
{
    argument.beginStructure();
    // The wire type is (aya{sv}): the prefix, then the items.
    argument << withNul(mountSpec.prefix);
    argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (const auto& [key, value] : mountSpec.items) {
        argument.beginMapEntry();
        // The variant holds a byte array, not a string: "smb-share" goes out as 10 bytes, its 9
        // characters and the NUL.
        argument << key << QDBusVariant(QVariant(withNul(value.toUtf8())));
        argument.endMapEntry();
    }
    argument.endMap();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, GvfsMountSpec& mountSpec)
{
    QByteArray prefix;
    argument.beginStructure();
    argument >> prefix;
    mountSpec.prefix = withoutNul(prefix);
    // The target may hold items from an earlier use, which would otherwise mix with the ones read.
    mountSpec.items.clear();
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        mountSpec.items[key] = QString::fromUtf8(withoutNul(value.variant().toByteArray()));
    }
    argument.endMap();
    argument.endStructure();
    return argument;
}

// (sossssssbay(aya{sv})ay): id, path, display name, stable name, content
// types, icon, symbolic icon, file-name encoding, user visible, FUSE mount
// point, mountSpec, default location.
const QDBusArgument& operator>>(const QDBusArgument& argument, GvfsMount& mount)
{
    QDBusObjectPath path;
    QString ignored;
    QByteArray fuse;
    QByteArray defaultLocation;
    argument.beginStructure();
    // A structure can only be read in order, so the unwanted fields are read too. The five ignored
    // strings run from the stable name to the file-name encoding.
    argument >> mount.dbusId >> path >> mount.displayName >> ignored >> ignored >> ignored >> ignored >> ignored
        >> mount.userVisible >> fuse >> mount.mountSpec >> defaultLocation;
    argument.endStructure();
    mount.objectPath = path.path();
    mount.fuseMountPoint = QFile::decodeName(withoutNul(fuse));
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const GvfsMount& mount)
{
    argument.beginStructure();
    // Fields that GvfsMount does not keep go out empty, so a mount that is read and written again
    // loses them. The last one, the default location, is an empty C string.
    argument << mount.dbusId << QDBusObjectPath(mount.objectPath) << mount.displayName << QString() << QString()
             << QString() << QString() << QString() << mount.userVisible
             << withNul(QFile::encodeName(mount.fuseMountPoint)) << mount.mountSpec << QByteArray(1, '\0');
    argument.endStructure();
    return argument;
}

// Our answers to gvfs's questions during one mount.
class GvfsMountTracker::Operation {
public:
    Operation(const QDBusConnection& connection, const QString& path, std::optional<GvfsCredentials> credentials)
        : m_service(connection, path, QLatin1String(kOperationInterface))
        , m_credentials(std::move(credentials))
    {
        m_service.addMethod(QStringLiteral("AskPassword"), QStringLiteral("sssu"), QStringLiteral("bbsssbu"),
            [this](const ipc::BusRequest& request) { askPassword(request); });
        const auto refuse = [](const ipc::BusRequest& request) {
            // Not handled, aborted, choice 0: no question is passed on to the user.
            request.reply({ false, true, QVariant::fromValue(0u) });
        };
        m_service.addMethod(QStringLiteral("AskQuestion"), QStringLiteral("sas"), QStringLiteral("bbu"), refuse);
        m_service.addMethod(QStringLiteral("ShowProcesses"), QStringLiteral("sasai"), QStringLiteral("bbu"), refuse);
        // These calls return no values, but the caller still gets its reply.
        const auto acknowledge = [](const ipc::BusRequest& request) { request.reply(); };
        m_service.addMethod(QStringLiteral("ShowUnmountProgress"), QStringLiteral("sxx"), QString(), acknowledge);
        m_service.addMethod(QStringLiteral("Aborted"), QString(), QString(), acknowledge);
    }

    ipc::IpcStatus publish() { return m_service.publish(QString()); }

private:
    // Once: a second question means the login was refused, and asking the
    // same again would only repeat the refusal.
    void askPassword(const ipc::BusRequest& request)
    {
        if (!m_credentials) {
            // Handled and aborted, with empty login fields: there were no credentials, or they
            // were already given.
            request.reply({ true, true, QString(), QString(), QString(), false, QVariant::fromValue(0u) });
            return;
        }
        const GvfsCredentials credentials = std::move(*m_credentials);
        // Moving from the value leaves the optional engaged, so without the reset a second
        // question would pass the check above and be answered with moved-from strings.
        m_credentials.reset();
        // Never saved: the password stays in our own keychain item only.
        request.reply(
            { true, false, credentials.password, credentials.user, QString(), false, QVariant::fromValue(0u) });
    }

    ipc::BusService m_service;
    std::optional<GvfsCredentials> m_credentials;
};

GvfsMountTracker::GvfsMountTracker(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    registerTypes();
}

// Defined here because destroying the operations needs the complete Operation type.
GvfsMountTracker::~GvfsMountTracker() = default;

void GvfsMountTracker::mountLocation(const GvfsMountSpec& mountSpec, std::optional<GvfsCredentials> credentials,
    std::function<void(const ipc::IpcStatus&)> done, std::chrono::milliseconds timeout)
{
    // Each mount gets its own number and so its own path, such as one ending in "/3", which lets
    // several mounts of this tracker run at once.
    const quint64 number = m_nextOperation++;
    const QString path = QLatin1String(kOperationPath) + QString::number(number);
    auto operation = std::make_unique<Operation>(m_connection, path, std::move(credentials));
    // Published before the request goes out, as gvfs may ask for the password before it answers.
    // On failure nothing is sent and `done` runs before mountLocation() returns.
    if (const ipc::IpcStatus published = operation->publish(); !published) {
        done(published);
        return;
    }
    // Keeps the operation alive to answer gvfs until the reply arrives.
    m_operations.emplace(number, std::move(operation));

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(trackerPath),
        QLatin1String(kTrackerInterface), QStringLiteral("MountLocation"));
    call << QVariant::fromValue(mountSpec)
         << QVariant::fromValue(MountSource { m_connection.baseService(), QDBusObjectPath(path) });
    // The watcher is our child and the slot is bound to us, so destroying the tracker during a
    // mount means `done` is not called.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, static_cast<int>(timeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, number, done = std::move(done)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            // A timeout also ends here, as an error reply. The operation, with any password gvfs
            // did not ask for, is gone before `done` runs, and `done` may start another mount.
            m_operations.erase(number);
            const QDBusMessage reply = finished->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                done(ipc::BusPeers::errorFromBus(QStringLiteral("MountLocation"), finished->error()));
                return;
            }
            done(ipc::IpcDone {});
        });
}

ipc::IpcResult<std::vector<GvfsMount>> GvfsMountTracker::listMounts(std::chrono::milliseconds timeout) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(trackerPath),
        QLatin1String(kTrackerInterface), QStringLiteral("ListMounts2"));
    // False asks for the mounts hidden from the user as well; userVisible tells them apart.
    call << false;
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return ipc::BusPeers::errorFromBus(QStringLiteral("ListMounts2"), QDBusError(reply));
    }
    // The operator reads the fields by position, so the signature has to match exactly before
    // anything is unpacked. An empty list has the same signature and gives an empty vector.
    if (reply.signature() != QLatin1String("a(sossssssbay(aya{sv})ay)") || reply.arguments().size() != 1) {
        return ipc::IpcError { ipc::IpcErrorKind::MalformedMessage, QStringLiteral("ListMounts2"),
            QStringLiteral("an answer of signature '%1'").arg(reply.signature()), {} };
    }
    std::vector<GvfsMount> mounts;
    // Qt delivers an array of structures still packed, so it is walked by hand.
    const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        GvfsMount mount;
        list >> mount;
        mounts.push_back(std::move(mount));
    }
    list.endArray();
    return mounts;
}

GvfsUnmountResult GvfsMountTracker::unmount(
    const GvfsMount& mount, QString* message, std::chrono::milliseconds timeout) const
{
    // Goes to the service that owns the mount, not to the tracker. D-Bus has no empty object path,
    // so "/" stands for none, and flags 0 do not force the unmount.
    QDBusMessage call = QDBusMessage::createMethodCall(
        mount.dbusId, mount.objectPath, QLatin1String(kMountInterface), QStringLiteral("Unmount"));
    // No mount operation: gvfs then refuses rather than asking about open files.
    call << QString() << QDBusObjectPath(QStringLiteral("/")) << 0u;
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return GvfsUnmountResult::done;
    }
    // Written only on failure; after a success the caller's string is as it was.
    if (message) {
        *message = reply.errorMessage();
    }
    static const QString busy = busyErrorName();
    // Only the busy error is told apart. A timeout or a service that has gone away counts as
    // failed.
    return reply.errorName() == busy ? GvfsUnmountResult::busy : GvfsUnmountResult::failed;
}

} // namespace tessra::system
