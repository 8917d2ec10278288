/*
 * Tests the desktop address book from the libebook source up to the address book window, with real
 * services on a private bus. Each fixture test first points the process at a bus with startPeer or
 * useBus, and only then makes a libebook call, which settles the bus for the process. One test
 * seeds contacts and follows them to the chosen address; the parameterised one checks what the
 * window shows when the services cannot be reached. The last covers the fallback source and needs
 * no bus. Answers arrive through the event loop, so the tests run it until a condition holds.
 */
#include "EdsPeer.h"

#include <tessra/classic_actions_contacts/EdsContactsSource.h>
#include <tessra/classic_actions_views/QRVAddressBookWindowController.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTemporaryDir>

// After the Qt headers: glib uses names that Qt's keywords would take.
#include <libebook/libebook.h>

#include <optional>

using namespace std::chrono_literals;

namespace tessra::classic_actions_contacts {
namespace {

using classic_actions_views::QRVAddressBookWindowController;
using classic_records::QRVAddress;
using Contacts = DesktopContactsSource::Contacts;
using testing::processEventsUntil;

// libebook stays on the session bus it first used for the whole process, so
// a test that brings its own bus runs alone in its process (as under ctest).
QString& processBus()
{
    static QString address;
    return address;
}

struct Person {
    const char* name; // none: a contact without a name
    std::vector<const char*> emails;
};

// Adds the people to the built-in address book through libebook; an error text or nothing.
QString seed(const std::vector<Person>& people)
{
    GError* error = nullptr;
    // Looks at `error` only when called, so the steps can share it, and frees it, which suits a
    // seed that ends at its first failure.
    const auto failure = [&](const char* step) {
        const QString text = QStringLiteral("%1: %2").arg(step, error ? error->message : "no reason");
        g_clear_error(&error);
        return text;
    };
    // Blocks while the bus starts the registry. The process must already be on the test's bus, or
    // the contacts would land in the user's own book.
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (registry == nullptr) {
        return failure("no source registry");
    }
    ESource* book = e_source_registry_ref_source(registry, "system-address-book");
    g_object_unref(registry);
    if (book == nullptr) {
        return QStringLiteral("the registry has no built-in address book");
    }
    EClient* client = e_book_client_connect_sync(book, static_cast<guint32>(-1), nullptr, &error);
    g_object_unref(book);
    if (client == nullptr) {
        return failure("cannot open the address book");
    }
    GSList* contacts = nullptr;
    for (const Person& person : people) {
        EContact* contact = e_contact_new();
        if (person.name != nullptr) {
            e_contact_set(contact, E_CONTACT_FULL_NAME, person.name);
        }
        GList* emails = nullptr;
        for (const char* email : person.emails) {
            // Borrows the person's strings: e_contact_set copies them, so only the list's nodes
            // are freed below.
            emails = g_list_append(emails, const_cast<char*>(email));
        }
        if (emails != nullptr) {
            e_contact_set(contact, E_CONTACT_EMAIL, emails);
        }
        g_list_free(emails);
        // The list takes over the reference from e_contact_new; unreferencing its entries below
        // frees the contacts.
        contacts = g_slist_append(contacts, contact);
    }
    const bool added = e_book_client_add_contacts_sync(
                           E_BOOK_CLIENT(client), contacts, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error)
        != FALSE;
    g_slist_free_full(contacts, g_object_unref);
    g_object_unref(client);
    return added ? QString() : failure("cannot add the contacts");
}

// Records what the window hands on. A call with no value means that nothing was picked, which
// differs from no call at all.
class Selection : public classic_actions_views::QRVAddressBookWindowControllerDelegate {
public:
    void addressBookWindowControllerDidCancel(QRVAddressBookWindowController*) override { }
    void addressBookWindowControllerDidSelectAddresses(
        QRVAddressBookWindowController*, const std::optional<std::vector<QRVAddress>>& picked) override
    {
        ++calls;
        addresses = picked;
    }
    int calls = 0;
    std::optional<std::vector<QRVAddress>> addresses;
};

class DesktopContactsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QRVAddress cached;
        cached.email = QStringLiteral("cached@example.com");
        // A cached service address book: the window never asks the service.
        addresses.setAddresses(std::vector<QRVAddress> { cached });
    }

    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the bus is still up. g_bus_get_sync
        // returns the process's shared connection, whose default is to end the process when the
        // bus closes it.
        if (peer) {
            // The bus goes with the peer: that must not end this process.
            if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(bus, FALSE);
                g_object_unref(bus);
            }
        }
    }

    // This process (and the services it starts) on a bus of the test's own.
    void useBus(const QString& address, const QProcessEnvironment& environment)
    {
        // A fatal assertion only leaves this method, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(processBus().isEmpty() || processBus() == address)
            << "libebook keeps the first session bus of a process: run one test per process (ctest does)";
        processBus() = address;
        // libebook runs inside this process, so it needs the peer's folders and settings as well.
        // A test without a peer passes an empty environment and changes only the bus address.
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                 "GSETTINGS_BACKEND", "GIO_USE_VFS" }) {
            if (environment.contains(name)) {
                qputenv(name, environment.value(name).toLocal8Bit());
            }
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    }

    void startPeer(EdsPeer::Services services)
    {
        QString error;
        peer = EdsPeer::start(folder.path(), services, &error);
        ASSERT_TRUE(peer) << error.toStdString();
        useBus(peer->address(), peer->environment());
    }

    // The address book window on the cached service addresses and, unless
    // given another, the desktop's address book it chooses itself.
    std::unique_ptr<QRVAddressBookWindowController> addressBook(std::shared_ptr<DesktopContactsSource> contacts = nullptr)
    {
        // Hands out plain pointers to the fixture's members, which outlive the controller as long
        // as it stays local to the test.
        auto controller
            = std::make_unique<QRVAddressBookWindowController>(&client, &addresses, &accounts, std::move(contacts));
        controller->setDelegate(&selection);
        controller->window();
        return controller;
    }

    static QStringList rows(QRVAddressBookWindowController& book)
    {
        QStringList texts;
        for (int row = 0; row < book.peoplePickerView()->count(); ++row) {
            texts << book.peoplePickerView()->item(row)->text();
        }
        return texts;
    }

    std::string busOutput() const { return peer ? peer->output().toStdString() : std::string(); }

    // Declared before the peer, so destroyed after it: the services are gone before their folders
    // are removed.
    QTemporaryDir folder;
    std::optional<EdsPeer> peer;
    zvwsdk::ZVWRestClient client { std::make_shared<security::MemoryKeychain>() };
    classic_records::QRVUsersManager accounts;
    classic_actions::QRVAddressesManager addresses { accounts };
    Selection selection;
};

TEST_F(DesktopContactsTest, ListsThePeopleWithAnEmailAndTheWindowHandsOnTheChosenAddress)
{
    ASSERT_NO_FATAL_FAILURE(startPeer(EdsPeer::Services::evolution));
    // One case each: two addresses in a fixed order, a lower-case name that a plain comparison
    // would put after the capitals, no address, and no name. That makes four entries: two for Bo,
    // one for ann, none for Cy and one for the nameless contact.
    const QString seeded = seed({ { "Bo Brand", { "bo@work.example", "bo@home.example" } },
        { "ann Archer", { "ann@example.org" } }, { "Cy Nomail", {} }, { nullptr, { "dee@example.org" } } });
    ASSERT_TRUE(seeded.isEmpty()) << seeded.toStdString() << busOutput();

    std::optional<foundation::Result<Contacts>> answer;
    EdsContactsSource source;
    source.loadContacts([&](const foundation::Result<Contacts>& contacts) { answer = contacts; });
    EXPECT_FALSE(answer) << "the answer comes later, through the main queue";
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }, 60s)) << busOutput();
    ASSERT_TRUE(answer->ok()) << answer->error().description().toStdString() << busOutput();
    // Sorted by name without regard to case, a person's addresses in order,
    // the person without an address left out.
    EXPECT_EQ(answer->value(),
        (Contacts { { "ann Archer", "ann@example.org" }, { "Bo Brand", "bo@work.example" },
            { "Bo Brand", "bo@home.example" }, { "", "dee@example.org" } }));

    // A source that goes while it reads tells nobody, and nothing is left to crash.
    bool told = false;
    {
        // Its destructor cancels the load at the end of this block, before the event loop has
        // delivered a callback.
        EdsContactsSource gone;
        gone.loadContacts([&](const foundation::Result<Contacts>&) { told = true; });
    }
    // The loop still has to run: the cancelled callback arrives here and frees its load. The whole
    // 2 seconds pass when the test succeeds.
    EXPECT_FALSE(processEventsUntil([&] { return told; }, 2s));

    // The window reads the desktop's address book by default.
    auto book = addressBook();
    book->segmentedControlAction(1);
    ASSERT_TRUE(processEventsUntil([&] { return !book->isLoadingContacts(); }, 60s)) << busOutput();
    EXPECT_TRUE(book->contactsUnavailableLabel()->isHidden()) << book->contactsErrorLabel()->text().toStdString();
    EXPECT_EQ(rows(*book),
        (QStringList { "ann Archer <ann@example.org>", "Bo Brand <bo@work.example>", "Bo Brand <bo@home.example>",
            "dee@example.org" }));
    // Rows count from 0, so after ann and Bo's first address, 2 is Bo's second: picking it shows
    // that the row decides, not just the person.
    book->peoplePickerView()->setCurrentRow(2);
    book->selectButton()->click();
    ASSERT_EQ(selection.calls, 1);
    ASSERT_TRUE(selection.addresses.has_value());
    ASSERT_EQ(selection.addresses->size(), 1u);
    const QRVAddress& picked = selection.addresses->front();
    EXPECT_EQ(picked.email, QStringLiteral("bo@home.example"));
    EXPECT_FALSE(picked.familyName || picked.firstName || picked.company) << "only the e-mail address is handed on";

    // Back to the service's address book and again: read once per window.
    book->segmentedControlAction(0);
    book->segmentedControlAction(1);
    // Checked without running the loop, so a second load could not have ended unseen.
    EXPECT_FALSE(book->isLoadingContacts());
    EXPECT_EQ(book->peoplePickerView()->count(), 4);
}

// Three ways to miss the services: no socket at the address, a bus that can start nothing, and a
// bus whose registry program fails.
enum class Reach { noBus, noService, brokenRegistry };

class UnreachableContactsTest : public DesktopContactsTest, public ::testing::WithParamInterface<Reach> { };

TEST_P(UnreachableContactsTest, TheSegmentSaysTheDesktopAddressBookIsUnavailable)
{
    switch (GetParam()) {
    case Reach::noBus:
        // Nothing creates this socket, so connecting to it fails; no peer exists, and TearDown
        // leaves the bus alone.
        ASSERT_NO_FATAL_FAILURE(useBus("unix:path=" + folder.filePath("no-bus"), {}));
        break;
    case Reach::noService:
        ASSERT_NO_FATAL_FAILURE(startPeer(EdsPeer::Services::none));
        break;
    case Reach::brokenRegistry:
        ASSERT_NO_FATAL_FAILURE(startPeer(EdsPeer::Services::brokenRegistry));
        break;
    }
    auto book = addressBook();
    book->segmentedControlAction(1);
    ASSERT_TRUE(processEventsUntil([&] { return !book->isLoadingContacts(); }, 60s)) << "the load hangs" << busOutput();
    EXPECT_FALSE(book->contactsUnavailableLabel()->isHidden());
    EXPECT_EQ(book->contactsUnavailableLabel()->text(), QStringLiteral("The desktop address book is unavailable."));
    EXPECT_FALSE(book->contactsErrorLabel()->isHidden());
    // Only the start is fixed, because the load may fail at the registry call or find no address
    // book, and both messages begin this way. The one about a missing GLib loop begins otherwise
    // and would fail the test.
    EXPECT_TRUE(book->contactsErrorLabel()->text().startsWith("Evolution Data Server "))
        << book->contactsErrorLabel()->text().toStdString();
    EXPECT_EQ(book->peoplePickerView()->count(), 0);
    book->selectButton()->click();
    EXPECT_EQ(selection.calls, 1);
    EXPECT_FALSE(selection.addresses.has_value()) << "nothing picked, nothing handed on";
}

INSTANTIATE_TEST_SUITE_P(Buses, UnreachableContactsTest,
    ::testing::Values(Reach::noBus, Reach::noService, Reach::brokenRegistry),
    [](const ::testing::TestParamInfo<Reach>& info) {
        // These become part of the test names, so they must be unique and hold no spaces.
        switch (info.param) {
        case Reach::noBus:
            return std::string("NoSessionBus");
        case Reach::noService:
            return std::string("NoServiceOnTheBus");
        case Reach::brokenRegistry:
            return std::string("RegistryCannotStart");
        }
        return std::string();
    });

TEST(UnavailableContactsSourceTest, FailsThroughTheMainQueue)
{
    std::optional<foundation::Result<Contacts>> answer;
    // The source is a temporary, gone at the end of this statement, so the later answer must not
    // lean on it.
    UnavailableContactsSource("no address book here").loadContacts([&](const auto& contacts) { answer = contacts; });
    EXPECT_FALSE(answer);
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().domain(), desktopContactsErrorDomain);
    EXPECT_EQ(answer->error().localizedDescription(), QStringLiteral("no address book here"));
}

} // namespace
} // namespace tessra::classic_actions_contacts
