/*
 * Starts the extension through Extension::make with good and bad surroundings, then checks the log
 * lines and the object that came back. A failed start still hands out an object, but one that does
 * not cast to Extension and refuses its calls. A start reads the current user, the backend for the
 * domain, the manager and the temporary folder, and every one of these is made to fail once here.
 * Defaults, log sink and request counter are shared by the fixture, so they are reset or noted
 * before each start that is judged.
 */
#include "ExtensionFixture.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/ipc/DistributedNotificationCenter.h>

#include <QDBusConnection>
#include <QFile>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::processEventsUntil;

namespace {

// Tests ok() first, so that error() is read only from a failed result; a successful answer gives
// false.
bool isNotAuthenticated(const foundation::Result<fp::ItemPtr>& result)
{
    return !result.ok() && fp::errors::is(result.error(), fp::errors::FileProviderCode::NotAuthenticated);
}

} // namespace

using ExtensionStart = ExtensionFixture;

// Each failed start logs its one fault line; the domain is then answered
// "not authenticated" everywhere and nothing reaches the service.
TEST_F(ExtensionStart, EachFaultLineLeavesAnExtensionThatRefusesEveryEntryPoint)
{
    struct Case {
        const char* name;
        std::function<void(ExtensionStart&)> arrange;
        std::optional<QString> domainIdentifier; // none: the backend's
        QString faultLine;
    };
    const std::vector<Case> cases {
        { "no user", [](ExtensionStart& test) { test.defaults->setCurrentUser(std::nullopt); }, std::nullopt,
            s("Could not get current user") },
        { "unreadable user",
            [](ExtensionStart& test) {
                // A user record is present here but its id is text, so reading the user fails with
                // the same line as having none.
                test.defaults->setCurrentUser(foundation::Dictionary(
                    foundation::Dictionary::Storage { { s("id"), foundation::Value(s("not a number")) } }));
            },
            std::nullopt, s("Could not get current user") },
        { "unknown backend", [](ExtensionStart&) {}, QString(s("nowhere.example")), common::tessraBackendError().localizedDescription() },
        { "empty domain identifier", [](ExtensionStart&) {}, QString(), common::tessraBackendError().localizedDescription() },
    };
    // Credential and domain are in order for every case, which leaves the case's own change as the
    // reason for the refusal.
    signIn();
    registerDomain();
    // The manager of the registered domain, whatever the identifier tried.
    ExtensionEnvironment testEnvironment = environment();
    testEnvironment.managerForDomain
        = [this](const fp::Domain&) { return std::make_shared<fp::Manager>(fp::Domain(host, s("Tessra"))); };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The first two cases overwrite the user, so a good record goes back before each arrange;
        // otherwise the backend cases would start with the unreadable user.
        defaults->setCurrentUser(userRecord());
        test.arrange(*this);
        logs.sink().clear();
        // Taken before make, so that a request sent during the start would show in the comparison
        // at the end too.
        const qint64 before = service.requestLog().receivedCount();
        // Only a missing optional falls back to host. The last case holds a QString, if an empty
        // one, so value_or passes it on and the start sees no identifier.
        const QString identifier = test.domainIdentifier.value_or(host);
        auto extension = Extension::make(fp::Domain(identifier, s("Tessra")), testEnvironment);
        EXPECT_EQ(lines(logging::Level::Error), QStringList { test.faultLine });
        ASSERT_TRUE(extension);
        foundation::Result<fp::ItemPtr> answer = await<fp::ItemPtr>([&](fp::Handler<fp::ItemPtr> done) {
            extension->item(fp::ItemIdentifier(report), {}, done);
        });
        EXPECT_TRUE(isNotAuthenticated(answer));
        // A started extension answers the root without any request, so this refusal cannot come
        // from the service.
        answer = await<fp::ItemPtr>([&](fp::Handler<fp::ItemPtr> done) {
            extension->item(fp::ItemIdentifier::rootContainer(), {}, done);
        });
        EXPECT_TRUE(isNotAuthenticated(answer));
        const auto enumerator = extension->enumerator(fp::ItemIdentifier::rootContainer(), {});
        ASSERT_FALSE(enumerator.ok());
        EXPECT_TRUE(fp::errors::is(enumerator.error(), fp::errors::FileProviderCode::NotAuthenticated));
        EXPECT_EQ(service.requestLog().receivedCount(), before);
    }
}

TEST_F(ExtensionStart, NoManagerOrNoTemporaryFolderStopsTheStart)
{
    auto environmentWithoutManager = environment();
    // Changes a copy only; the second half calls environment() again and gets the usual manager
    // lookup back.
    environmentWithoutManager.managerForDomain = [](const fp::Domain&) { return std::shared_ptr<fp::Manager>(); };
    auto extension = Extension::make(fp::Domain(host, s("Tessra")), environmentWithoutManager);
    EXPECT_EQ(lines(logging::Level::Error), QStringList { s("Could not get manager") });
    EXPECT_FALSE(std::dynamic_pointer_cast<Extension>(extension));

    // The domain is not registered: the system gives no temporary folder.
    logs.sink().clear();
    extension = Extension::make(fp::Domain(host, s("Tessra")), environment());
    const QStringList errors = lines(logging::Level::Error);
    // Stops here unless there is exactly one line, since front() needs a list that is not empty.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().startsWith(s("Failed to get temporary directory "))) << errors.front().toStdString();
    EXPECT_FALSE(std::dynamic_pointer_cast<Extension>(extension));
}

TEST_F(ExtensionStart, StartsForItsBackendWithOrWithoutADeviceIdentity)
{
    // The start needs a temporary folder, which the system gives only for a registered domain.
    registerDomain();
    // Without an identity the process's device settings stay as they were.
    auto made = Extension::make(fp::Domain(host, s("Tessra")), environment());
    auto extension = std::dynamic_pointer_cast<Extension>(made);
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->backend(), common::TessraBackend::local);
    EXPECT_EQ(extension->connection().baseURL(), common::baseURL(common::TessraBackend::local));
    EXPECT_EQ(extension->user().id, alice);
    EXPECT_FALSE(extension->tempDir().isEmpty());
    // Both values are static to WebConnection and so outlive an extension. The start without an
    // identity must therefore be checked first; after the second one, digest-1 would be found
    // here.
    EXPECT_FALSE(common::WebConnection::deviceDigest());
    EXPECT_FALSE(common::WebConnection::deviceUUID());
    const QStringList info = lines(logging::Level::Info);
    // With fewer than two lines, front and back would be the same line or none at all.
    ASSERT_GE(info.size(), 2);
    EXPECT_EQ(info.front(), s("domain: ") + host);
    EXPECT_TRUE(info.back().startsWith(s("🕐 ")) && info.back().endsWith(s(" sec"))) << info.back().toStdString();

    defaults->setDeviceIdentifier(common::DeviceIdentifier { s("digest-1"), s("SERIAL-9") });
    made = Extension::make(fp::Domain(host, s("Tessra")), environment());
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(made));
    EXPECT_EQ(common::WebConnection::deviceDigest(), s("digest-1"));
    EXPECT_EQ(common::WebConnection::deviceUUID(), s("SERIAL-9"));
}

