/*
 * Sends named notifications as D-Bus signals and hands incoming ones to the observers registered
 * under that name. A signal enters through receive, which checks its shape. For observers that
 * name a sender, judge then compares the sending connection with that name's current owner and,
 * once trusted programs are set, judgeProgram compares the executable behind it. Owner and
 * executable are learnt asynchronously, so notifications that come too early wait in a pending
 * list and are judged when the answer arrives. What passes ends in deliverChecked, which runs the
 * handler on the main thread; a failed check is reported through rejected.
 */
#include "tessra/ipc/DistributedNotificationCenter.h"

#include "tessra/ipc/BusPeers.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include <vector>

namespace tessra::ipc {

namespace {

const QString kPost = QStringLiteral("post");
const QString kReceive = QStringLiteral("receive notification");

// Whether the bus can carry the value, and where it cannot.
QString unsupportedValuePath(const QVariant& value, const QString& path)
{
    // An empty result means the value can be sent. Containers are searched depth first and the
    // first bad element ends the search: with user info { "a": [1, QPoint] } the path grows from
    // "" to ".a" to ".a[1]", and ".a[1]" is returned.
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return {};
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (qsizetype index = 0; index < list.size(); ++index) {
            const QString inner = unsupportedValuePath(list[index], QStringLiteral("%1[%2]").arg(path).arg(index));
            if (!inner.isEmpty()) {
                return inner;
            }
        }
        return {};
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            const QString inner = unsupportedValuePath(entry.value(), path + QLatin1Char('.') + entry.key());
            if (!inner.isEmpty()) {
                return inner;
            }
        }
        return {};
    }
    default:
        // An empty path means the outermost value itself is unsupported; it still needs a
        // non-empty text, because callers read an empty one as success.
        return path.isEmpty() ? QStringLiteral("(value)") : path;
    }
}

// Bus containers arrive as QDBusArgument and variants as QDBusVariant; turn
// them into plain lists and maps so observers see ordinary values.
QVariant plainValue(const QVariant& value)
{
    // A variant may hold another variant or a container, so the unwrapped value goes through the
    // function again.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return plainValue(value.value<QDBusVariant>().variant());
    }
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return value;
    }
    // A QDBusArgument is read as a stream: each asVariant() moves on to the next element, and
    // every begin call needs its matching end call. That is why key and entry are read in this
    // order, one time each.
    const QDBusArgument argument = value.value<QDBusArgument>();
    switch (argument.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QVariant key = plainValue(argument.asVariant());
            const QVariant entry = plainValue(argument.asVariant());
            argument.endMapEntry();
            map.insert(key.toString(), entry);
        }
        argument.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        argument.beginArray();
        while (!argument.atEnd()) {
            list.append(plainValue(argument.asVariant()));
        }
        argument.endArray();
        return list;
    }
    // A structure becomes a plain list of its fields in order, so after conversion it looks the
    // same as an array.
    case QDBusArgument::StructureType: {
        QVariantList fields;
        argument.beginStructure();
        while (!argument.atEnd()) {
            fields.append(plainValue(argument.asVariant()));
        }
        argument.endStructure();
        return fields;
    }
    default:
        return plainValue(argument.asVariant());
    }
}

} // namespace

DistributedNotificationCenter::DistributedNotificationCenter(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection))
{
    // A slot taking only the message receives the signal whatever its
    // signature, so that malformed ones can be reported rather than dropped.
    listening_ = connection_.isConnected()
        && connection_.connect(QString(), QLatin1String(kDistributedNotificationPath),
            QLatin1String(kDistributedNotificationInterface), QLatin1String(kDistributedNotificationSignal), this,
            SLOT(receive(QDBusMessage)));
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // Undoes the subscription with the same arguments it was made with; if connecting failed there
    // is nothing to undo.
    if (listening_) {
        connection_.disconnect(QString(), QLatin1String(kDistributedNotificationPath),
            QLatin1String(kDistributedNotificationInterface), QLatin1String(kDistributedNotificationSignal), this,
            SLOT(receive(QDBusMessage)));
    }
}

IpcStatus DistributedNotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    // Refused here because receive rejects a signal with an empty name, so no observer could get
    // it.
    if (name.isEmpty()) {
        return IpcError { IpcErrorKind::InvalidArgument, kPost, QStringLiteral("empty notification name"), {} };
    }
    // Checked before a message is built, so that the error can name the offending entry. User info
    // is passed as a map, which makes the reported path start with a dot, such as ".size".
    const QString unsupported = unsupportedValuePath(QVariant(userInfo), QString());
    if (!unsupported.isEmpty()) {
        return IpcError { IpcErrorKind::InvalidArgument, kPost,
            QStringLiteral("user info value %1 of %2 cannot be sent").arg(unsupported, name), {} };
    }
    if (!connection_.isConnected()) {
        return IpcError { IpcErrorKind::NotConnected, kPost, name, {} };
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kDistributedNotificationPath),
        QLatin1String(kDistributedNotificationInterface), QLatin1String(kDistributedNotificationSignal));
    // A string followed by a variant map gives the signature "sa{sv}", which receive expects;
    // changing the order or the types here means changing the check there.
    signal << name << userInfo;
    if (!connection_.send(signal)) {
        return BusPeers::errorFromBus(kPost, connection_.lastError());
    }
    return IpcDone {};
}

void DistributedNotificationCenter::flush()
{
    // Blocks the calling thread for up to 2000 ms. The answer is not looked at, so returning does
    // not tell whether the daemon replied.
    if (!connection_.isConnected()) {
        return;
    }
    // Messages leave in order: the answer to this comes after the daemon had the earlier ones.
    connection_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                         QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
                         QStringLiteral("Ping")),
        QDBus::Block, 2000);
}

DistributedNotificationCenter::ObserverId DistributedNotificationCenter::addObserver(
    const QString& name, QObject* context, Handler handler)
{
    return addObserver(name, QString(), context, std::move(handler));
}

DistributedNotificationCenter::ObserverId DistributedNotificationCenter::addObserver(
    const QString& name, const QString& senderName, QObject* context, Handler handler)
{
    const ObserverId id = nextId_++;
    // Stored before tracking starts, so the observer is already findable when the first owner
    // answer is handled.
    observers_.emplace(id, Observer { name, senderName, context, std::move(handler) });
    if (!senderName.isEmpty()) {
        track(senderName);
    }
    // The centre as its own context: the observer goes with the centre, whose
    // map is gone by the time QObject announces the end.
    if (context && context != this) {
        connect(context, &QObject::destroyed, this, [this, id] { removeObserver(id); });
    }
    return id;
}

void DistributedNotificationCenter::removeObserver(ObserverId id)
{
    // An id that is unknown or already removed is ignored. Notifications still pending for it are
    // dropped later, when judge or judgeProgram fails to find the observer. The owner entry of its
    // sender name stays.
    observers_.erase(id);
}

void DistributedNotificationCenter::trustOnlyPrograms(TrustedPrograms programs)
{
    programs_ = std::move(programs);
    // Owners learnt before this call had no executable read, since ownerChanged skips that while
    // no programs are set; their reading starts here. Owners not yet known are covered when their
    // answer or change signal arrives.
    for (const auto& [name, tracker] : owners_) {
        if (tracker.known && !tracker.owner.isEmpty()) {
            learnProgram(tracker.owner);
        }
    }
}

void DistributedNotificationCenter::receive(const QDBusMessage& message)
{
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    // Both accepted signatures start with a string, so the name below can be read without further
    // type checks. With plain "s" the user info stays an empty map.
    if (signature != QLatin1String("sa{sv}") && signature != QLatin1String("s")) {
        Q_EMIT rejected(IpcError { IpcErrorKind::MalformedMessage, kReceive,
            QStringLiteral("signal from %1 has signature '%2', expected 'sa{sv}'").arg(message.service(), signature),
            {} });
        return;
    }
    DistributedNotification notification;
    notification.name = arguments.value(0).toString();
    notification.sender = message.service();
    if (notification.name.isEmpty()) {
        Q_EMIT rejected(IpcError { IpcErrorKind::MalformedMessage, kReceive,
            QStringLiteral("signal from %1 has an empty name").arg(message.service()), {} });
        return;
    }
    if (arguments.size() > 1) {
        notification.userInfo = plainValue(arguments[1]).toMap();
    }

    // Observers may add or remove observers while they run.
    std::vector<ObserverId> matching;
    for (const auto& [id, observer] : observers_) {
        if (observer.name == notification.name) {
            matching.push_back(id);
        }
    }
    for (const ObserverId id : matching) {
        // Looked up again by id because an earlier handler in this loop may have removed it. An
        // observer added by a handler is not in the list and does not get this notification.
        const auto found = observers_.find(id);
        if (found == observers_.end()) {
            continue;
        }
        if (found->second.senderName.isEmpty()) {
            deliverChecked(found->second, notification);
            continue;
        }
        OwnerTracker& tracker = owners_[found->second.senderName];
        // While the owner is unknown the notification can be neither accepted nor refused, so it
        // is kept together with the observer it was meant for.
        if (tracker.known) {
            judge(id, notification, tracker.owner);
        } else {
            tracker.pending.emplace_back(id, notification);
        }
    }
}

void DistributedNotificationCenter::track(const QString& senderName)
{
    // One entry serves all observers of the same sender name, so the match rule and the question
    // are made once per name.
    if (owners_.count(senderName) != 0) {
        return;
    }
    owners_.emplace(senderName, OwnerTracker {});
    // The match rule goes in before the question, so that every later change
    // of owner comes as a signal after the answer or before it, in bus order.
    connection_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), { senderName }, QString(), this,
        SLOT(nameOwnerChanged(QString, QString, QString)));
    BusPeers::queryNameOwner(connection_, senderName, this, [this, senderName](const IpcResult<QString>& owner) {
        const auto found = owners_.find(senderName);
        if (found == owners_.end()) {
            return;
        }
        OwnerTracker& tracker = found->second;
        // A failed query counts as nobody owning the name, so what waited is rejected rather than
        // delivered.
        const QString current = owner ? owner.value() : QString();
        // A change signal may have come before this answer; it has then settled the owner and the
        // pending notifications already, and only the stored owner is written again.
        if (!tracker.known) {
            // Called before the pending ones are judged, so that reading the executable starts as
            // early as possible.
            ownerChanged(QString(), current);
            resolvePending(tracker, current);
        }
        tracker.known = true;
        tracker.owner = current;
    });
}

void DistributedNotificationCenter::nameOwnerChanged(
    const QString& name, const QString& oldOwner, const QString& newOwner)
{
    // Entries are found by name, so a signal about a name that is not tracked changes nothing.
    const auto found = owners_.find(name);
    if (found == owners_.end()) {
        return;
    }
    OwnerTracker& tracker = found->second;
    ownerChanged(oldOwner, newOwner);
    // What came before this change was posted while the old owner held the name.
    if (!tracker.known) {
        resolvePending(tracker, oldOwner);
    }
    tracker.known = true;
    tracker.owner = newOwner;
}

void DistributedNotificationCenter::ownerChanged(const QString& oldOwner, const QString& newOwner)
{
    // Executables are read only once a set of trusted programs exists; until then owning the
    // sender name is enough.
    if (!programs_) {
        return;
    }
    // Read now, while the new owner surely runs: it may post and leave at once.
    if (!newOwner.isEmpty()) {
        learnProgram(newOwner);
    }
    // A unique name is never given again; one still being read is kept for
    // what waits on it.
    if (!oldOwner.isEmpty() && oldOwner != newOwner) {
        const auto old = posterPrograms_.find(oldOwner);
        if (old != posterPrograms_.end() && old->second.known) {
            posterPrograms_.erase(old);
        }
    }
}

void DistributedNotificationCenter::learnProgram(const QString& uniqueName)
{
    // An entry exists from the moment the question is asked, so each connection is asked about
    // once while its entry lives, and later callers wait on the same answer.
    if (posterPrograms_.count(uniqueName) != 0) {
        return;
    }
    posterPrograms_.emplace(uniqueName, PosterProgram {});
    queryExecutable(connection_, uniqueName, this, [this, uniqueName](const IpcResult<QString>& executable) {
        const auto found = posterPrograms_.find(uniqueName);
        if (found == posterPrograms_.end()) {
            return;
        }
        PosterProgram& program = found->second;
        program.known = true;
        if (executable) {
            program.executable = executable.value();
        } else {
            program.failure = executable.error().description();
        }
        // The list is taken out and the result copied before any handler runs: a handler may cause
        // the map to change, which would leave a reference into it dangling.
        std::vector<std::pair<ObserverId, DistributedNotification>> pending;
        pending.swap(program.pending);
        const PosterProgram judged = program;
        for (const auto& [id, notification] : pending) {
            judgeProgram(id, notification, judged);
        }
    });
}

void DistributedNotificationCenter::judgeProgram(
    ObserverId id, const DistributedNotification& notification, const PosterProgram& program)
{
    // The observer may have been removed while its notification waited for the answer.
    const auto observer = observers_.find(id);
    if (observer == observers_.end()) {
        return;
    }
    // Needs programs_ to be set, which holds on the paths that lead here. An executable that could
    // not be read is an empty string, which contains() refuses, so failing to learn the program
    // ends in rejection.
    if (programs_->contains(program.executable)) {
        deliverChecked(observer->second, notification);
        return;
    }
    const QString why = program.executable.isEmpty()
        ? QStringLiteral("which program it runs cannot be told (%1)").arg(program.failure)
        : QStringLiteral("it runs %1, not one of the suite's programs").arg(program.executable);
    Q_EMIT rejected(IpcError { IpcErrorKind::AccessDenied, kReceive,
        QStringLiteral("%1 from %2, owner of %3: %4")
            .arg(notification.name, notification.sender, observer->second.senderName, why),
        {} });
}

void DistributedNotificationCenter::resolvePending(OwnerTracker& tracker, const QString& owner)
{
    std::vector<std::pair<ObserverId, DistributedNotification>> pending;
    // Swapped into a local list first, so handlers run by judge cannot alter the list being
    // walked.
    pending.swap(tracker.pending);
    for (const auto& [id, notification] : pending) {
        judge(id, notification, owner);
    }
}

void DistributedNotificationCenter::judge(ObserverId id, const DistributedNotification& notification, const QString& owner)
{
    const auto observer = observers_.find(id);
    if (observer == observers_.end()) {
        return;
    }
    // The sender is the unique name of the posting connection, filled in by the bus daemon. If the
    // name is owned by ":1.7", a notification from ":1.9" is rejected, as is any when the owner is
    // empty.
    if (!owner.isEmpty() && owner == notification.sender) {
        if (!programs_) {
            deliverChecked(observer->second, notification);
            return;
        }
        // Makes sure an entry exists, so the lookup below finds one that has either its result or
        // a question under way.
        learnProgram(owner);
        PosterProgram& program = posterPrograms_[owner];
        if (program.known) {
            const PosterProgram known = program; // the handler may change the map
            judgeProgram(id, notification, known);
        } else {
            // The learnProgram callback empties this list once the executable is known or the
            // reading has failed.
            program.pending.emplace_back(id, notification);
        }
        return;
    }
    Q_EMIT rejected(IpcError { IpcErrorKind::AccessDenied, kReceive,
        QStringLiteral("%1 from %2, which does not own %3")
            .arg(notification.name, notification.sender, observer->second.senderName),
        {} });
}

void DistributedNotificationCenter::deliverChecked(
    const Observer& observer, const DistributedNotification& notification)
{
    QPointer<QObject> context = observer.context;
    // Tells an observer registered without a context, whose handler runs regardless, from one
    // whose context dies while the call is queued and whose handler must then not run.
    const bool hadContext = !context.isNull();
    // Handler and notification are captured by value, since the observer may be removed before the
    // queued call runs, or by the handler itself.
    auto run = [context, hadContext, handler = observer.handler, notification] {
        if (hadContext && !context) {
            return;
        }
        handler(notification);
    };
    QObject* mainThreadObject = QCoreApplication::instance();
    // On the main thread, or with no application object, the handler runs before this returns;
    // from another thread it is queued to the main one.
    if (!mainThreadObject || QThread::currentThread() == mainThreadObject->thread()) {
        run();
    } else {
        QMetaObject::invokeMethod(mainThreadObject, std::move(run), Qt::QueuedConnection);
    }
}

} // namespace tessra::ipc
