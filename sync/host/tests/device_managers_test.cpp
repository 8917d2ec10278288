// The device restriction's calls against the fake service, and the device
// secrets in the test's keychain.
#include "CommonFixture.h"

#include "tessra/sync_host/DeviceRestrictionManager.h"
#include "tessra/sync_host/DeviceSecretManager.h"

#include <tessra/common/TessraError.h>

#include <QFile>

namespace tessra::sync_host {
namespace {

using common::DeviceSecret;
using common::TessraError;
using common::TessraErrorCase;
using common::testing::Answer;
using common::testing::s;

// Covers both halves of a device restriction: registering this machine and asking whether it is
// admitted, and keeping the resulting secrets in the keychain. systemInfo() describes a made-up
// machine, and DeviceRestrictionManager sends that description to the service. A status check also
// puts the digest and UUID in force, in the defaults and in WebConnection, whose values are static
// and outlive the manager. DeviceSecretManager holds its list in memory, so the tests prove what
// was stored by building a second manager over the same keychain.
class DeviceRestrictionTest : public common::testing::CommonFixture {
protected:
    // Describes a machine from files in the test folder and fixed answers, so nothing of the real
    // one gets in. Without a serial file there is no other identity either, as the machine id file
    // is never written. Both variants share one path: a call with true also creates the file that
    // an earlier description points to, so the case without a serial has to be finished first.
    common::SystemInfo systemInfo(bool withSerial)
    {
        const QString serialPath = folder.filePath(s("product_serial"));
        if (withSerial) {
            QFile file(serialPath);
            // An assertion that returns early needs a void function, so this one only records the
            // failure.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("SERIAL-NEW\n");
        }
        return common::SystemInfo(device::SystemInfoSources { .productSerialPath = serialPath,
            .machineIdPath = folder.filePath(s("no-machine-id")),
            .productNamePath = folder.filePath(s("no-product-name")),
            .hostName = [] { return s("workstation"); },
            .userFullName = [] { return s("Rita Roe"); },
            .productVersion = [] { return s("12.1"); } });
    }
};

TEST_F(DeviceRestrictionTest, ARegistrationNamesTheMachineAndNeedsItsSerialNumber)
{
    signIn(rita, s("rita"));
    const common::SystemInfo withoutSerial = systemInfo(false);
    DeviceRestrictionManager unnamed(*defaults, withoutSerial, *oauth);
    Answer<common::ZVWUserDevice> refused;
    unnamed.requestPermission(refused.block());
    ASSERT_TRUE(refused.wait());
    ASSERT_FALSE(refused.ok());
    // The error comes from reading the machine, before any request is built; the empty request log
    // below confirms it.
    EXPECT_EQ(refused.result->error().domain(), common::systemInfoErrorDomain);
    EXPECT_TRUE(service.requestLog().matching("POST", s("/api/v1/users/me/devices")).isEmpty());

    const common::SystemInfo info = systemInfo(true);
    DeviceRestrictionManager manager(*defaults, info, *oauth);
    Answer<common::ZVWUserDevice> registered;
    manager.requestPermission(registered.block());
    ASSERT_TRUE(registered.wait());
    ASSERT_TRUE(registered.ok()) << registered.result->error().description().toStdString();
    EXPECT_FALSE(registered.result->value().digest.isEmpty());
    const QJsonObject body = service.requestLog().last("POST", s("/api/v1/users/me/devices"))->jsonBody();
    // The host name and the user's full name, joined by a comma and a space.
    EXPECT_EQ(body.value(s("description")).toString(), s("workstation, Rita Roe"));
    EXPECT_EQ(body.value(s("os")).toString(), s("macOS"));
    // The newline written to the serial file is gone.
    EXPECT_EQ(body.value(s("uuid")).toString(), s("SERIAL-NEW"));
    // The version "12.1" is filled up to three parts, "12.1.0".
    EXPECT_EQ(body.value(s("version")).toString(), s("12.1.0"));

    // Registering the same machine again is refused, and not sent twice.
    Answer<common::ZVWUserDevice> again;
    manager.requestPermission(again.block());
    ASSERT_TRUE(again.wait());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(TessraError::from(again.result->error())->kind, TessraErrorCase::deviceRequestInvalidated);
    // One accepted registration and one refused make 2; a retry after the refusal would make 3,
    // and the attempt without a serial number sent none.
    EXPECT_EQ(service.requestLog().matching("POST", s("/api/v1/users/me/devices")).size(), 2);
}

TEST_F(DeviceRestrictionTest, AStatusCheckPutsTheIdentityInForceEvenWithoutADigest)
{
    signIn(rita, s("rita"));
    const common::SystemInfo info = systemInfo(true);
    DeviceRestrictionManager manager(*defaults, info, *oauth);

    Answer<common::ZVWEnterprise> noDigest;
    // The service refuses for want of a digest, but the UUID is already in force by then and stays
    // so after the refusal.
    manager.checkDeviceAuthenticationStatus(std::nullopt, s("SERIAL-0001"), noDigest.block());
    ASSERT_TRUE(noDigest.wait());
    ASSERT_FALSE(noDigest.ok());
    EXPECT_EQ(TessraError::from(noDigest.result->error())->kind, TessraErrorCase::deviceDigestMissing);
    EXPECT_EQ(common::WebConnection::deviceDigest(), std::nullopt);
    EXPECT_EQ(common::WebConnection::deviceUUID(), s("SERIAL-0001"));
    // The defaults hold the same pair as WebConnection, with the digest absent and not empty.
    EXPECT_EQ(defaults->deviceIdentifier(), (common::DeviceIdentifier { std::nullopt, s("SERIAL-0001") }));

    Answer<common::ZVWEnterprise> admitted;
    // Same UUID as before, now with the digest: this is what turns the refusal into the
    // enterprise's record.
    manager.checkDeviceAuthenticationStatus(ritaDigest, s("SERIAL-0001"), admitted.block());
    ASSERT_TRUE(admitted.wait());
    ASSERT_TRUE(admitted.ok()) << admitted.result->error().description().toStdString();
    EXPECT_EQ(admitted.result->value().account, s("locked"));
    EXPECT_EQ(defaults->deviceIdentifier()->digest, ritaDigest);

    Answer<QString> page;
    // The variant for web pages answers with the address of a page instead of an enterprise.
    manager.checkDeviceAuthenticationStatusForWeb(ritaDigest, s("SERIAL-0001"), page.block());
    ASSERT_TRUE(page.wait());
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page.result->value().contains(s("/device_authentications/")));

    // Without a backend the check ends before it touches the identity, so the digest "other"
    // passed below must not replace rita's.
    defaults->setDomain(s("nowhere.example"));
    Answer<common::ZVWEnterprise> nowhere;
    manager.checkDeviceAuthenticationStatus(s("other"), s("OTHER"), nowhere.block());
    ASSERT_TRUE(nowhere.wait());
    EXPECT_EQ(nowhere.result->error().domain(), common::tessraBackendErrorDomain);
    EXPECT_EQ(common::WebConnection::deviceDigest(), ritaDigest) << "the identity is left as it was";
}

// Each call makes a separate record. The tests compare the shared pointers, so a match means the
// very same record and not merely one with equal fields.
std::shared_ptr<const DeviceSecret> secret(
    const char* digest, const char* host, const char* login, std::optional<QString> email = std::nullopt)
{
    return std::make_shared<const DeviceSecret>(s(digest), s(host), s(login), std::move(email));
}

TEST(DeviceSecretManagerTest, FindRemoveAndAddFollowLoginThenEmail)
{
    security::MemoryKeychain keychain(s("group"));
    DeviceSecretManager manager(keychain);
    // "rita" is the e-mail of this record but the login of the next one, so both match the same
    // search and their order in the list decides.
    const auto byEmail = secret("d1", "h", "other", s("rita"));
    const auto byLogin = secret("d2", "h", "rita");
    const auto noEmail = secret("d3", "h", "bob");
    manager.add(byEmail);
    manager.add(byLogin);
    manager.add(noEmail);
    // Adds the second record once more; the count stays at 3.
    manager.add(byLogin);
    EXPECT_EQ(manager.secrets().size(), 3u) << "the same record is added once";

    EXPECT_EQ(manager.find(s("h"), s("rita")), byEmail) << "the first match, by e-mail";
    EXPECT_EQ(manager.find(s("h"), s("bob")), noEmail);
    EXPECT_EQ(manager.find(s("other-host"), s("rita")), nullptr);
    // Two of the records have no e-mail, and a missing one must not match as if it were the text
    // "nil".
    EXPECT_EQ(manager.find(s("h"), s("nil")), nullptr);

    // Takes away the record found by e-mail, which uncovers the one found by login.
    manager.remove(s("h"), s("rita"));
    EXPECT_EQ(manager.secrets().size(), 2u) << "only the first match goes";
    EXPECT_EQ(manager.find(s("h"), s("rita")), byLogin);
    EXPECT_EQ(keychain.count(), 0) << "memory only";
}

TEST(DeviceSecretManagerTest, SaveReplacesTheSecretOfItsAccountAndStoresTheList)
{
    security::MemoryKeychain keychain(s("group"));
    DeviceSecretManager manager(keychain);
    manager.add(secret("old", "h", "rita"));
    manager.add(secret("d", "h", "bob"));
    const auto renewed = secret("new", "h", "rita");
    // The list goes from [old, bob] to [bob, new]: the record with the same host and login is
    // dropped and the new one appended. The whole list is written, including bob's record, which
    // had only been added in memory.
    ASSERT_TRUE(manager.save(renewed).ok());
    ASSERT_EQ(manager.secrets().size(), 2u);
    EXPECT_EQ(manager.secrets().back(), renewed) << "appended at the end";
    EXPECT_EQ(manager.find(s("h"), s("rita"))->digest(), s("new"));

    // A new manager reads the list when it is built, so it shows what the keychain holds and not
    // what the first one remembers.
    DeviceSecretManager next(keychain);
    ASSERT_EQ(next.secrets().size(), 2u);
    EXPECT_EQ(next.secrets()[0]->login(), s("bob"));
    EXPECT_EQ(next.secrets()[1]->digest(), s("new"));
}

TEST(DeviceSecretManagerTest, ALockedListIsReadAgainAndAnUndecodableOneReplaced)
{
    security::MemoryKeychain keychain(s("group"));
    // The place where the list is stored, needed below to overwrite it with bytes that are no
    // list.
    const security::KeychainItemAddress item { device::DeviceSecretRepogitory::serviceName,
        device::DeviceSecretRepogitory::key, {} };
    {
        DeviceSecretManager writer(keychain);
        ASSERT_TRUE(writer.save(secret("kept", "h", "bob")).ok());
    }
    // Locked at launch: the manager starts empty, and its save reads the item
    // again once it opens, keeping what is stored.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    // Has to be built while the keychain refuses, because the list is read on construction.
    DeviceSecretManager manager(keychain);
    EXPECT_TRUE(manager.secrets().empty());
    keychain.setFailure(std::nullopt);
    ASSERT_TRUE(manager.save(secret("d", "h", "rita")).ok());
    DeviceSecretManager next(keychain);
    // The manager's own list was empty at launch; writing only that plus the new record would have
    // left 1.
    ASSERT_EQ(next.secrets().size(), 2u) << "the stored record survives";
    EXPECT_EQ(next.find(s("h"), s("bob"))->digest(), s("kept"));

    // An item that does not read as a list gives way to the next save (its
    // bytes kept in the log folder), so a new registration is not stranded.
    ASSERT_TRUE(keychain.set(item, "not an archive").ok());
    DeviceSecretManager damaged(keychain);
    ASSERT_TRUE(damaged.save(secret("d2", "h", "rita")).ok());
    DeviceSecretManager reread(keychain);
    // Only the new record is left: the two stored before went with the overwritten bytes.
    ASSERT_EQ(reread.secrets().size(), 1u);
    EXPECT_EQ(reread.find(s("h"), s("rita"))->digest(), s("d2"));
}

} // namespace
} // namespace tessra::sync_host
