/*
 * Stores keychain items in the desktop's Secret Service through libsecret, with service, account
 * and access group as the searchable attributes. Reads and removals go through Connection::search,
 * which opens the shared connection when needed and returns matching items; doSet takes the
 * connection directly and writes to the default collection. Failures arrive as GError, are mapped
 * to a KeychainErrorKind, and are passed to noteError so that a lost service is dropped and
 * reopened by a later call. Locked items are reported as Locked; no unlocking is requested here.
 */
#include "tessra/security/LibsecretKeychain.h"

#include <QMutex>
#include <QMutexLocker>

// After the Qt headers: glib uses names that Qt's keywords would take.
#include <libsecret/secret.h>

#include <memory>

namespace tessra::security {

namespace {

constexpr const char* kSchemaName = "com.harrowfield.tessra.GenericPassword";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccessGroupAttribute = "access-group";
constexpr const char* kContentType = "application/octet-stream";

// Built once on first use and kept for the life of the process, so the returned pointer stays
// valid. The value-initialised result leaves the unused attribute slots null, which marks the end
// of the list.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema result {};
        result.name = kSchemaName;
        // With no flags set, the schema name takes part in matching, so items stored under another
        // schema are not found even when their attributes are equal.
        result.flags = SECRET_SCHEMA_NONE;
        result.attributes[0] = { kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        result.attributes[1] = { kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        result.attributes[2] = { kAccessGroupAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return result;
    }();
    return &schema;
}

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Frees the list nodes and also drops the reference held on each item, so an item needed beyond
// the list's lifetime must be referenced separately.
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Attribute values as UTF-8, kept alive as long as the table that points into them.
class Attributes {
public:
    // The table gets no destroy functions because it owns nothing: names are static constants and
    // values belong to values_.
    Attributes()
        : table_(g_hash_table_new(g_str_hash, g_str_equal))
    {
    }
    // The attributes of one item.
    explicit Attributes(const KeychainItemAddress& address)
        : Attributes()
    {
        add(kServiceAttribute, address.service);
        add(kAccountAttribute, address.key);
        add(kAccessGroupAttribute, address.accessGroup);
    }
    ~Attributes() { g_hash_table_unref(table_); }
    // A copy would share the raw table pointer, unreference it twice, and leave entries pointing
    // into the other object's byte arrays.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // Takes at most three calls per object, the size of values_. The UTF-8 bytes are stored in the
    // member first because the table keeps only a pointer; a temporary would be gone before the
    // search reads it.
    void add(const char* name, const QString& value)
    {
        values_[count_] = value.toUtf8();
        g_hash_table_insert(table_, const_cast<char*>(name), values_[count_].data());
        ++count_;
    }
    GHashTable* table() const { return table_; }

private:
    GHashTable* table_;
    QByteArray values_[3];
    int count_ = 0;
};

// Needs a non-null error. The domain is compared before the code is read, since the same number
// means different things in different GLib error domains.
KeychainErrorKind kindOf(const GError* error)
{
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return KeychainErrorKind::Locked;
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        return KeychainErrorKind::NotFound;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // These codes mean that the bus or the service behind it cannot be reached or started.
        // NoService matters beyond the message: it makes noteError drop the connection.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return KeychainErrorKind::NoService;
        default:
            break;
        }
    }
    return KeychainErrorKind::Failed;
}

KeychainError errorFrom(KeychainOperation operation, const GError* error)
{
    // The messages of libsecret and the bus name objects and reasons, never values.
    return KeychainError { operation, kindOf(error), QString::fromUtf8(error->message) };
}

bool anyLocked(GList* items)
{
    for (GList* node = items; node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) {
            return true;
        }
    }
    return false;
}

// Locks are checked over the whole list before the first deletion, so one locked item leaves all
// of them in place. A failure later on is different: the loop stops there, and items already
// deleted stay deleted. An empty list counts as success.
KeychainStatus deleteItems(KeychainOperation operation, GList* items)
{
    if (anyLocked(items)) {
        return KeychainError { operation, KeychainErrorKind::Locked, {} };
    }
    for (GList* node = items; node; node = node->next) {
        GError* rawError = nullptr;
        secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &rawError);
        const ErrorPtr error(rawError);
        // An item that vanished between the search and this call is already in the wanted state,
        // so the loop goes on.
        if (error && !g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
            return errorFrom(operation, error.get());
        }
    }
    return KeychainDone {};
}

} // namespace

// The connection to the Secret Service, opened on first use and opened again
// after the service went away.
class LibsecretKeychain::Connection {
public:
    // Each caller holds its own reference: another thread may drop the
    // connection while this one still uses it.
    using ServicePtr = std::shared_ptr<SecretService>;

    KeychainResult<ServicePtr> service(KeychainOperation operation)
    {
        // Held while opening as well, so threads that arrive together on first use wait for one
        // connection instead of opening several.
        const QMutexLocker lock(&mutex_);
        if (service_) {
            return service_;
        }
        GError* rawError = nullptr;
        // The session is opened along with the service because secrets are transferred to and from
        // the service through it.
        SecretService* opened
            = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
        const ErrorPtr error(rawError);
        if (!opened) {
            KeychainError result = error ? errorFrom(operation, error.get())
                                         : KeychainError { operation, KeychainErrorKind::NoService, {} };
            if (result.kind == KeychainErrorKind::Failed) {
                // Whatever keeps us from reaching the service, there is none to use.
                result.kind = KeychainErrorKind::NoService;
            }
            return result;
        }
        // Takes over the reference returned by the open call; g_object_unref runs when the last
        // holder lets go.
        service_ = ServicePtr(opened, g_object_unref);
        return service_;
    }

    // Forget a service that stopped answering, so that the next call opens it again.
    void noteError(const KeychainError& error)
    {
        // Other kinds, such as Locked or NotFound, come from a service that still answers, so the
        // connection is kept. The mutex is taken here, so this must not be called with it already
        // held.
        if (error.kind == KeychainErrorKind::NoService) {
            const QMutexLocker lock(&mutex_);
            service_.reset();
        }
    }

    // Items of our schema matching the attributes, locked ones included;
    // secrets are loaded for the unlocked ones when asked.
    KeychainStatus search(KeychainOperation operation, const Attributes& attributes, bool loadSecrets, ItemList& items)
    {
        const auto opened = service(operation);
        if (!opened) {
            return opened.error();
        }
        GError* rawError = nullptr;
        // Without SECRET_SEARCH_ALL only one match would come back, and removals could leave
        // others behind. The unlock flag is not passed, so locked items are returned still locked.
        const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
        // A null list means either no match or a failure, which is why the error is examined
        // before success is returned.
        items.reset(secret_service_search_sync(opened.value().get(), itemSchema(), attributes.table(),
            static_cast<SecretSearchFlags>(flags), nullptr, &rawError));
        const ErrorPtr error(rawError);
        if (error) {
            const KeychainError result = errorFrom(operation, error.get());
            noteError(result);
            return result;
        }
        return KeychainDone {};
    }

    // Deletes the matching items; none is NotFound or success as the caller says.
    KeychainStatus removeMatching(KeychainOperation operation, const Attributes& attributes, bool noneIsNotFound)
    {
        ItemList items;
        if (const auto found = search(operation, attributes, false, items); !found) {
            return found.error();
        }
        // GLib represents the empty list as null, so this tests for no matches. When
        // noneIsNotFound is false, the null list goes on to deleteItems, which succeeds without
        // doing anything.
        if (!items && noneIsNotFound) {
            return KeychainError { operation, KeychainErrorKind::NotFound, {} };
        }
        auto result = deleteItems(operation, items.get());
        if (!result) {
            noteError(result.error());
        }
        return result;
    }

private:
    // Guards service_ itself, not the calls made through it: searches run after the lock is
    // released, on the caller's own reference.
    QMutex mutex_;
    ServicePtr service_;
};

LibsecretKeychain::LibsecretKeychain(QString defaultAccessGroup)
    : Keychain(std::move(defaultAccessGroup))
    , connection_(std::make_unique<Connection>())
{
}

LibsecretKeychain::~LibsecretKeychain() = default;

// Returns the value of the first match that can be read. With a locked match followed by an
// unlocked one, the loop skips the first and returns the second; Locked is reported only when no
// match was readable and at least one was locked.
KeychainResult<QByteArray> LibsecretKeychain::doGet(const KeychainItemAddress& address) const
{
    constexpr auto operation = KeychainOperation::Get;
    ItemList items;
    if (const auto found = connection_->search(operation, Attributes(address), true, items); !found) {
        return found.error();
    }
    if (!items) {
        return KeychainError { operation, KeychainErrorKind::NotFound, {} };
    }
    bool sawLocked = false;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        if (secret_item_get_locked(item)) {
            sawLocked = true;
            continue;
        }
        const ValuePtr value(secret_item_get_secret(item));
        // An unlocked item can still lack a loaded secret, so the search continues with the next
        // match.
        if (!value) {
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // Copies the bytes while the ValuePtr still holds them. The explicit length keeps zero
        // bytes inside the value.
        return QByteArray(bytes, static_cast<qsizetype>(length));
    }
    if (sawLocked) {
        return KeychainError { operation, KeychainErrorKind::Locked, {} };
    }
    return KeychainError { operation, KeychainErrorKind::Failed, QStringLiteral("the item's value could not be read") };
}

KeychainStatus LibsecretKeychain::doSet(const KeychainItemAddress& address, const QByteArray& value)
{
    constexpr auto operation = KeychainOperation::Set;
    const auto service = connection_->service(operation);
    if (!service) {
        return service.error();
    }
    GError* rawError = nullptr;
    const ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.value().get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (error) {
        KeychainError result = errorFrom(operation, error.get());
        connection_->noteError(result);
        return result;
    }
    // A null collection without an error means that the service answered but nothing is assigned
    // to the default alias. The connection still works, so noteError is not called.
    if (!collection) {
        return KeychainError { operation, KeychainErrorKind::NoService, QStringLiteral("no default keyring") };
    }
    if (secret_collection_get_locked(collection.get())) {
        return KeychainError { operation, KeychainErrorKind::Locked, {} };
    }

    const Attributes attributes(address);
    // Service "mail" and key "bob" give "mail (bob)". Both go into a single arg call, so a "%2"
    // inside the service name is not replaced by the key. The label is for display; lookups use
    // the attributes.
    const QByteArray label = QStringLiteral("%1 (%2)").arg(address.service, address.key).toUtf8();
    const ValuePtr secret(secret_value_new(value.constData(), value.size(), kContentType));
    // GLib expects the error pointer to be null on entry to a call.
    rawError = nullptr;
    // The replace flag overwrites an item with the same attributes, so setting a key twice leaves
    // one item instead of two.
    const ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), itemSchema(), attributes.table(),
        label.constData(), secret.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &rawError));
    error.reset(rawError);
    if (error) {
        KeychainError result = errorFrom(operation, error.get());
        connection_->noteError(result);
        return result;
    }
    return KeychainDone {};
}

KeychainStatus LibsecretKeychain::doRemove(const KeychainItemAddress& address)
{
    return connection_->removeMatching(KeychainOperation::Delete, Attributes(address), true);
}

KeychainStatus LibsecretKeychain::doRemoveAll(const QString& serviceName, const std::optional<QString>& accessGroup)
{
    Attributes attributes;
    attributes.add(kServiceAttribute, serviceName);
    // Attributes left out of the table do not restrict the search. Without a group, items of the
    // service in every group match; with an empty string as group, only items stored with an empty
    // group do.
    if (accessGroup) {
        attributes.add(kAccessGroupAttribute, *accessGroup);
    }
    return connection_->removeMatching(KeychainOperation::DeleteAll, attributes, false);
}

} // namespace tessra::security
