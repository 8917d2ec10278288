/*
 * Reads the desktop's address book through a chain of libebook calls and turns the contacts into
 * name and address entries. loadContacts starts the chain; onRegistry picks a book, onConnected
 * asks for its contacts and onContacts converts them. One heap-allocated Load travels through the
 * callbacks as their user data, so it has one owner at a time. An answer, good or bad, goes out
 * through the main queue, while a cancelled load ends silently. The loads of one source share its
 * cancellable, which the destructor cancels.
 */
#include "tessra/classic_actions_contacts/EdsContactsSource.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QAbstractEventDispatcher>
#include <QCollator>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>

// After the Qt headers: glib uses names that Qt's keywords would take.
#include <libebook/libebook.h>

#include <algorithm>

namespace tessra::classic_actions_contacts {

namespace {

using Contacts = DesktopContactsSource::Contacts;

// Spares the service from sending contacts without an address; contactsFrom still drops those
// whose addresses are blank once trimmed.
constexpr const char* kEmailQuery = "(exists \"email\")";
// Open the book at once instead of waiting for its backend to report
// "connected": a local book answers anyway, and a wait only adds its time.
constexpr guint32 kDoNotWaitForConnected = static_cast<guint32>(-1);
constexpr const char* kBuiltinAddressBook = "system-address-book";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes a gpointer so that one deleter serves every GObject type; unique_ptr skips it for null,
// which g_object_unref does not accept.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8 != nullptr ? utf8 : "").trimmed();
}

foundation::Error contactsError(DesktopContactsErrorCode code, const QString& description)
{
    return foundation::Error::withDescription(desktopContactsErrorDomain, static_cast<qint64>(code), description);
}

// One load in flight: each step hands it to the next, the last frees it.
struct Load {
    DesktopContactsSource::Completion completion;
    // A reference of the load's own: the callbacks still ask it after the source has gone.
    ObjectPtr<GCancellable> cancellable;
    ObjectPtr<ESourceRegistry> registry;
    ObjectPtr<ESource> book;
    ObjectPtr<EClient> client;

    // Whether the source went (or the step was cut short): then nobody is told.
    bool cutShort(const GError* error) const
    {
        // Both tests are needed: the source can go after a step has succeeded but before its
        // callback runs, and then there is no error to match. A null error matches nothing.
        return g_cancellable_is_cancelled(cancellable.get()) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }

    void finish(foundation::Result<Contacts> result)
    {
        // Moves the completion out, so a load can finish only once. Posting keeps the completion
        // from running inside loadContacts, even when that fails at once.
        foundation::mainQueue().post(
            [completion = std::move(completion), result = std::move(result)] { completion(result); });
    }

    // Needs the book, which onRegistry sets before the later steps run.
    QString bookName() const { return text(e_source_get_display_name(book.get())); }
};

// The default address book; the built-in one when none is chosen. A
// registry without the built-in one (no service behind it) has no default.
ObjectPtr<ESource> defaultAddressBook(ESourceRegistry* registry)
{
    GList* enabled = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    // GLib's empty list is a null pointer, so there is nothing to free here.
    if (enabled == nullptr) {
        return nullptr;
    }
    ObjectPtr<ESource> chosen;
    if (ObjectPtr<ESource> builtin { e_source_registry_ref_source(registry, kBuiltinAddressBook) }) {
        chosen.reset(e_source_registry_ref_default_address_book(registry));
    }
    // Takes the first enabled book; the extra reference keeps it alive when the list drops its own
    // below.
    if (!chosen) {
        chosen.reset(E_SOURCE(g_object_ref(enabled->data)));
    }
    g_list_free_full(enabled, g_object_unref);
    return chosen;
}

// One entry per address, people sorted by name (their first address when
// they have none), a person's addresses in their own order.
Contacts contactsFrom(GSList* found)
{
    struct Person {
        QString name;
        QStringList emails;
        // first() needs a non-empty list: only people with an address get into the vector.
        QString sortKey() const { return name.isEmpty() ? emails.first() : name; }
    };
    std::vector<Person> people;
    for (GSList* node = found; node != nullptr; node = node->next) {
        EContact* contact = E_CONTACT(node->data);
        Person person;
        person.name = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FULL_NAME)));
        if (person.name.isEmpty()) {
            person.name = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FILE_AS)));
        }
        // Unlike the names above, which the contact keeps, this list and its strings belong to the
        // caller.
        auto* emails = static_cast<GList*>(e_contact_get(contact, E_CONTACT_EMAIL));
        for (GList* email = emails; email != nullptr; email = email->next) {
            const QString address = text(static_cast<const char*>(email->data));
            if (!address.isEmpty()) {
                person.emails << address;
            }
        }
        g_list_free_full(emails, g_free);
        if (!person.emails.isEmpty()) {
            people.push_back(std::move(person));
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // “ann Archer” comes before “Bo Brand”, as case does not count. A nameless person sorts by
    // address but keeps an empty name in the entries. Equal keys keep the order the book gave.
    std::stable_sort(people.begin(), people.end(),
        [&](const Person& a, const Person& b) { return collator.compare(a.sortKey(), b.sortKey()) < 0; });
    Contacts contacts;
    for (const Person& person : people) {
        for (const QString& email : person.emails) {
            contacts.push_back({ person.name, email });
        }
    }
    return contacts;
}

// The last step: it owns the load again, so every return frees it.
void onContacts(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Load> load(static_cast<Load*>(data));
    GSList* found = nullptr;
    GError* raw = nullptr;
    const bool read = e_book_client_get_contacts_finish(E_BOOK_CLIENT(source), result, &found, &raw) != FALSE;
    const ErrorPtr error(raw);
    // Frees the contacts on each way out; contactsFrom has copied what it needs into QStrings by
    // then.
    const auto freeFound = qScopeGuard([&] { g_slist_free_full(found, g_object_unref); });
    if (load->cutShort(error.get())) {
        return;
    }
    if (!read) {
        load->finish(contactsError(DesktopContactsErrorCode::failed,
            QStringLiteral("The address book “%1” cannot be read: %2")
                .arg(load->bookName(), error ? QString::fromUtf8(error->message) : QString())));
        return;
    }
    load->finish(contactsFrom(found));
}

void onConnected(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Load> load(static_cast<Load*>(data));
    GError* raw = nullptr;
    load->client.reset(e_book_client_connect_finish(result, &raw));
    const ErrorPtr error(raw);
    if (load->cutShort(error.get())) {
        return;
    }
    if (!load->client) {
        load->finish(contactsError(DesktopContactsErrorCode::failed,
            QStringLiteral("The address book “%1” cannot be opened: %2")
                .arg(load->bookName(), error ? QString::fromUtf8(error->message) : QString())));
        return;
    }
    // Released before the call, as onContacts will own the load; from here only the raw pointer is
    // used.
    Load* next = load.release();
    e_book_client_get_contacts(
        E_BOOK_CLIENT(next->client.get()), kEmailQuery, next->cancellable.get(), &onContacts, next);
}

void onRegistry(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Load> load(static_cast<Load*>(data));
    GError* raw = nullptr;
    load->registry.reset(e_source_registry_new_finish(result, &raw));
    const ErrorPtr error(raw);
    if (load->cutShort(error.get())) {
        return;
    }
    if (!load->registry) {
        load->finish(contactsError(DesktopContactsErrorCode::unavailable,
            QStringLiteral("Evolution Data Server cannot be reached: %1")
                .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("no source registry"))));
        return;
    }
    load->book = defaultAddressBook(load->registry.get());
    if (!load->book) {
        load->finish(contactsError(DesktopContactsErrorCode::noAddressBook,
            QStringLiteral("Evolution Data Server has no address book (is its source registry running?).")));
        return;
    }
    Load* next = load.release();
    e_book_client_connect(next->book.get(), kDoNotWaitForConnected, next->cancellable.get(), &onConnected, next);
}

} // namespace

// Keeps GLib's types out of the public header.
struct EdsContactsSource::Cancellable {
    ObjectPtr<GCancellable> object { g_cancellable_new() };
};

EdsContactsSource::EdsContactsSource()
    : m_cancellable(std::make_unique<Cancellable>())
{
}

EdsContactsSource::~EdsContactsSource()
{
    // Frees no load: a pending call still reaches its callback, which sees the cancellation, tells
    // nobody and frees its load.
    g_cancellable_cancel(m_cancellable->object.get());
}

bool EdsContactsSource::mainLoopRunsGlib()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return false;
    }
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Compared by name, since Qt keeps this class private; inherits() also accepts the platform
    // dispatchers derived from it.
    return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

void EdsContactsSource::loadContacts(Completion completion)
{
    auto load = std::make_unique<Load>();
    load->completion = std::move(completion);
    load->cancellable.reset(G_CANCELLABLE(g_object_ref(m_cancellable->object.get())));
    if (!mainLoopRunsGlib()) {
        // Without it libebook's answers would never arrive.
        load->finish(contactsError(DesktopContactsErrorCode::unavailable,
            QStringLiteral("The desktop address book needs the GLib main loop, which this application does not run.")));
        return;
    }
    // Fetched first: the order in which arguments are evaluated is unspecified, and after
    // release() the load pointer is null.
    GCancellable* cancellable = load->cancellable.get();
    e_source_registry_new(cancellable, &onRegistry, load.release());
}

} // namespace tessra::classic_actions_contacts
