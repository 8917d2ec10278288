/*
 * Checks how an entry of the enciphered hosts file becomes an AppEnvironment and how that
 * environment configures the REST client. Each test writes a hosts file with the openssl tool,
 * opens it as an AppConfigFile, resolves a name where aliases matter, and prepares the
 * environment. Failures show in two ways, an empty result and an exact log message, so the
 * captured log is checked along with the return values. The tests need the openssl program on the
 * path.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>

#include <tessra/authenticator/AppEnvironment.h>
#include <tessra/classic_util/LocalCipher.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

using classic_auth::testing::FakeBackendClient;
using tessra::testing::LogCapture;
using logging::Level;

// Only the API keys: the authenticator never reads the relay keys.
const char* hostsJson = R"({
  "files.example.com": {
    "scheme": "https", "host": "api.files.example.com", "client_id": "auth-client", "client_secret": "TOP-SECRET",
    "allow_invalid_ssl_certificate": true
  },
  "no-secret.example.com": { "scheme": "https", "host": "h", "client_id": "c" },
  "alias": { "web.example.com": "files.example.com", "dangling.example.com": "gone.example.com" }
})";

// Files live in a temporary directory of each test's own, and the log capture is a member, so it
// is in place before the test body runs.
class AppEnvironmentTest : public ::testing::Test {
protected:
    // Enciphered by the openssl tool with the build's key, independently of our cipher.
    QString writeHostsFile(const QByteArray& plain, const QByteArray& key = classic_util::localCipherKey().toByteArray())
    {
        const QString plainPath = dir.filePath("plain.json");
        QFile plainFile(plainPath);
        EXPECT_TRUE(plainFile.open(QIODevice::WriteOnly));
        plainFile.write(plain);
        // Flushes the text to disk; openssl is another process and would otherwise read an
        // incomplete file.
        plainFile.close();
        // The name is the same on each call, so a later call overwrites the file that an existing
        // AppConfigFile points to. The test of unreadable files relies on this.
        const QString path = dir.filePath("hosts.dat");
        QProcess openssl;
        openssl.start("openssl",
            { "enc", "-aes-128-ecb", "-K", QString::fromLatin1(key.toHex()), "-nosalt", "-in", plainPath, "-out", path });
        // Reports the missing tool by name. The helper returns a value, so it cannot stop the test
        // with a fatal assertion.
        if (!openssl.waitForStarted(10000)) {
            ADD_FAILURE() << "the openssl tool cannot be started";
        }
        EXPECT_TRUE(openssl.waitForFinished(30000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        return path;
    }

    QTemporaryDir dir;
    classic_auth::LocalStringCipher cipher;
    LogCapture log;
};

TEST_F(AppEnvironmentTest, AliasAndHostWithoutRelayKeysGiveAnEnvironmentThatStoresNoCredential)
{
    classic_auth::AppConfigFile config(writeHostsFile(hostsJson), cipher);
    // Resolving gives the key of the entry, not its API host: web.example.com becomes
    // files.example.com, and only the settings below lead to api.files.example.com.
    const std::optional<QString> host = config.resolveHostname("web.example.com");
    ASSERT_EQ(host, "files.example.com");
    std::optional<AppEnvironment> environment = prepareAppEnvironment(config, *host);
    ASSERT_TRUE(environment);
    EXPECT_FALSE(environment->authContext);
    EXPECT_EQ(environment->apiSettings()->host(), "api.files.example.com");
    EXPECT_EQ(log.count(Level::Info, "[AppConfigFile] host name: files.example.com"), 1);

    FakeBackendClient client;
    environment->configureRestClient(client);
    // The trailing 0 is false: the client is told to store no credential, and this is said after
    // the settings are in place.
    EXPECT_EQ(client.calls, (std::vector<QString> { "setSettings", "setNeedsToPersistentCredential:0" }));
    ASSERT_TRUE(client.settings);
    EXPECT_EQ(client.settings->scheme, "https");
    EXPECT_EQ(client.settings->clientID, "auth-client");
    EXPECT_EQ(client.settings->clientSecret, "TOP-SECRET");
    EXPECT_TRUE(client.settings->allowInvalidCertificates);
    // The secret reaches the client's settings but must not appear in a message, although
    // preparing the environment logs the host name.
    EXPECT_FALSE(log.anyContains("TOP-SECRET"));
}

TEST_F(AppEnvironmentTest, UnknownHostsAndUnusableEntriesGiveNoEnvironment)
{
    classic_auth::AppConfigFile config(writeHostsFile(hostsJson), cipher);
    // An alias whose target has no entry resolves, then fails to prepare.
    ASSERT_EQ(config.resolveHostname("dangling.example.com"), "gone.example.com");
    EXPECT_FALSE(prepareAppEnvironment(config, "gone.example.com"));
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] Invalid environment JSON format. (hostname: gone.example.com)"), 1);
    EXPECT_FALSE(config.resolveHostname("unknown.example.com"));
    EXPECT_FALSE(config.resolveHostname("alias")); // the alias map is no host
    // The entry lacks only client_secret, which is enough to make it unusable.
    EXPECT_FALSE(prepareAppEnvironment(config, "no-secret.example.com"));
    EXPECT_EQ(log.count(Level::Error, "[APIClientSettings] Invalid dictionary format"), 1);
}

TEST_F(AppEnvironmentTest, UnreadableFilesAreLoggedAndReadAgainNextTime)
{
    // The wrong key has 16 characters, the length aes-128 needs, so openssl accepts it and the
    // failure appears in our decryption. The other two rows decrypt well and fail as JSON: one is
    // an array at the top level, the other is no JSON at all.
    const struct {
        const char* name;
        QByteArray plain;
        QByteArray key;
        const char* message;
    } cases[] = {
        { "wrong key", hostsJson, "0123456789abcdef", "[AppConfigFile] Error: decrypt data." },
        { "top-level array", R"([{"scheme": "https"}])", classic_util::localCipherKey().toByteArray(),
            "[AppConfigFile] Error: json serialization." },
        { "not JSON", "files.example.com", classic_util::localCipherKey().toByteArray(),
            "[AppConfigFile] Error: json serialization." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by all rows, so it is emptied to let each row count exactly one
        // message.
        log.sink().clear();
        const QString path = writeHostsFile(c.plain, c.key);
        classic_auth::AppConfigFile config(path, cipher);
        EXPECT_FALSE(prepareAppEnvironment(config, "files.example.com"));
        EXPECT_EQ(log.count(Level::Error, c.message), 1);
        // Follows the message that names the cause, so each failed load writes two errors.
        EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] Could not load json."), 1);
        // Nothing was kept: a repaired file is read on the next call.
        writeHostsFile(hostsJson);
        // Uses the same config object on purpose: a failed load must not be remembered as an empty
        // result.
        EXPECT_TRUE(prepareAppEnvironment(config, "files.example.com"));
    }
    classic_auth::AppConfigFile missing(dir.filePath("none.dat"), cipher);
    EXPECT_FALSE(prepareAppEnvironment(missing, "files.example.com"));
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] hosts.dat does not exist."), 1);
}

} // namespace
} // namespace tessra::authenticator
