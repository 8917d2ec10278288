/*
 * Checks how a host is looked up in an enciphered JSON file and turned into the settings a client
 * runs with. The fixture's tests have AppConfigFile decipher and parse a file, usually one just
 * written to a temporary directory, and look at the resolved host and the environment built from
 * it. The tests after them skip the file: they hand dictionaries straight to the make functions,
 * follow the settings into a fake client, and check which host name is chosen. Failures are told
 * apart by counting exact log messages, so the wording and the number of messages are part of what
 * is tested.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/AppConfigFile.h"
#include "tessra/classic_auth/Authenticator.h"
#include "tessra/classic_auth/ClassicKeychain.h"

#include <tessra/classic_util/LocalCipher.h>
#include <tessra/security/Cipher.h>
#include <tessra/security/MemoryKeychain.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_auth {
namespace {

using logging::Level;
using testing::CollectingExecutor;
using testing::FakeBackendClient;
using tessra::testing::LogCapture;

// The build's AES key, handed to the openssl tool.
QString keyHex()
{
    // The tool's -K option takes hex digits, not raw bytes, so a 16-byte key becomes 32 digits
    // here.
    return QString::fromLatin1(classic_util::localCipherKey().toByteArray().toHex());
}

// Each entry serves one case. The second host has a numeric stone_sport, which the relay settings
// refuse, and the third a numeric client_id, which the API settings refuse. "both" is a host and
// an alias at once, and "dangling" points to a host that has no entry. Changing an entry shifts
// the log counts in the tests below.
const char* hostsJson = R"({
  "api.example.com": {
    "scheme": "https", "host": "api.example.com", "client_id": "cid", "client_secret": "TOP-SECRET",
    "allow_invalid_ssl_certificate": true,
    "stone_host_port": "afp.example.com:10548", "stone_sport": "25558", "stone_health_check": false
  },
  "port.example.com": {
    "scheme": "https", "host": "port.example.com:8443", "client_id": "c", "client_secret": "s",
    "stone_host_port": "x:1", "stone_sport": 25558
  },
  "bad-api.example.com": { "scheme": "https", "host": "h", "client_id": 5, "client_secret": "s",
    "stone_host_port": "x:1", "stone_sport": "1" },
  "both": { "scheme": "https", "host": "both", "client_id": "c", "client_secret": "s",
    "stone_host_port": "x:1", "stone_sport": "1" },
  "not-an-object": "api.example.com",
  "alias": { "short": "api.example.com", "both": "api.example.com", "dangling": "gone.example.com",
    "number": 3, "alias": "api.example.com" }
})";

// Gives each test its own directory, cipher and log capture. GoogleTest builds a new fixture
// object per test, so log counts start at zero and files written by one test are not seen by the
// next.
class AppConfigFileTest : public ::testing::Test {
protected:
    // Enciphers with the openssl tool, independently of our cipher.
    QString writeHostsFile(const QByteArray& plain, const char* name = "hosts.dat")
    {
        const QString plainPath = dir.filePath("plain.json");
        QFile plainFile(plainPath);
        EXPECT_TRUE(plainFile.open(QIODevice::WriteOnly));
        plainFile.write(plain);
        // Closing flushes QFile's buffer; without it the tool, a separate process, could read an
        // empty or partial file.
        plainFile.close();
        const QString path = dir.filePath(QString::fromLatin1(name));
        QProcess openssl;
        // ECB takes no initialisation vector and -nosalt keeps a salt header out of the output, so
        // the file holds nothing but the padded ciphertext. An existing file at the output path is
        // overwritten, which FileFailuresAreLoggedAndNotKept relies on.
        openssl.start("openssl", { "enc", "-aes-128-ecb", "-K", keyHex(), "-nosalt", "-in", plainPath, "-out", path });
        // start() returns at once, so the wait is what guarantees a finished output file before
        // the path is returned. It also fails when the tool could not be started at all.
        EXPECT_TRUE(openssl.waitForFinished(30000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        return path;
    }

    QTemporaryDir dir;
    LocalStringCipher cipher;
    LogCapture log;
};

TEST_F(AppConfigFileTest, ReadsAFileMadeWithOpenssl)
{
    AppConfigFile config(writeHostsFile(hostsJson), cipher);
    const std::optional<AppEnvironment> environment = config.prepareAppEnvironment("api.example.com");
    // An ASSERT, because the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->apiSettings->scheme(), "https");
    EXPECT_EQ(environment->apiSettings->host(), "api.example.com");
    EXPECT_EQ(environment->apiSettings->clientID(), "cid");
    EXPECT_EQ(environment->apiSettings->clientSecret(), "TOP-SECRET");
    EXPECT_TRUE(environment->apiSettings->allowInvalidSSLCertificate());
    EXPECT_EQ(environment->afpSettings->stoneHostPort(), "afp.example.com:10548");
    // The file holds the port as the string "25558"; securePort() gives it as a number.
    EXPECT_EQ(environment->afpSettings->securePort(), 25558);
    EXPECT_EQ(log.count(Level::Info, "[AppConfigFile] host name: api.example.com"), 1);
    // The log must not show the client secret, even though the host name is logged while the
    // environment is built.
    EXPECT_FALSE(log.anyContains("TOP-SECRET"));
}

TEST_F(AppConfigFileTest, ResolvesHostsAndOneLevelOfAliases)
{
    AppConfigFile config(writeHostsFile(hostsJson), cipher);
    // A name is matched exactly: another letter case or a leading space finds nothing. An alias
    // gives its target without a check that the target is configured, so "dangling" still
    // resolves, and a target that is not a string counts as no alias.
    const std::vector<std::pair<QString, std::optional<QString>>> cases {
        { "api.example.com", "api.example.com" },
        { "short", "api.example.com" },
        { "both", "both" }, // a configured host wins over its alias
        { "dangling", "gone.example.com" },
        { "alias", std::nullopt }, // the alias map is no host, and its own key is no alias
        { "number", std::nullopt },
        { "not-an-object", std::nullopt },
        { "API.example.com", std::nullopt },
        { " api.example.com", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(config.resolveHostname(name), expected) << name.toStdString();
    }
}

TEST_F(AppConfigFileTest, UnusableHostsBuildNoEnvironment)
{
    AppConfigFile config(writeHostsFile(hostsJson), cipher);
    // "short" is a valid alias and yet fails here: prepareAppEnvironment does not follow aliases,
    // so a caller has to pass the name through resolveHostname first.
    for (const char* host :
        { "gone.example.com", "short", "alias", "not-an-object", "port.example.com", "bad-api.example.com", "" }) {
        EXPECT_FALSE(config.prepareAppEnvironment(host)) << host;
        // The name is part of the message, so a count of one per host shows that each refusal is
        // logged once and under its own name.
        EXPECT_EQ(log.count(Level::Error,
                      QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: %1)")
                          .arg(QString::fromUtf8(host))),
            1)
            << host;
    }
    // Only two of the seven names get as far as a settings object, one failing in each class. The
    // alias map adds to neither count, so it is turned away before its missing fields are looked
    // at.
    EXPECT_EQ(log.count(Level::Error, "[AFPClientSettings] Invalid dictionary format"), 1); // port.example.com
    EXPECT_EQ(log.count(Level::Error, "[APIClientSettings] Invalid dictionary format"), 1);
}

TEST_F(AppConfigFileTest, FileFailuresAreLoggedAndNotKept)
{
    AppConfigFile missing(dir.filePath("nothing.dat"), cipher);
    EXPECT_EQ(missing.resolveHostname("api.example.com"), std::nullopt);
    // Both messages are counted before the next lookup, because later failures in this test may
    // log again into the same capture.
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] hosts.dat does not exist."), 1);
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] Could not load json."), 1);
    // Without a path there is nothing to open, and the result is the same empty optional as for a
    // missing file.
    EXPECT_EQ(AppConfigFile(std::nullopt, cipher).loadJSON(), std::nullopt);

    const QString wrongKey = dir.filePath("wrong.dat");
    {
        // The inner scope destroys the QFile, which flushes and closes it before AppConfigFile
        // reads the same path.
        QFile file(wrongKey);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The key is exactly 16 bytes, as AES-128 needs, so enciphering succeeds and only the
        // later deciphering with the build's key goes wrong. Key and text are fixed, which makes
        // the outcome the same on every run.
        file.write(*security::aes128EcbEncrypt("another-16-b-key", QByteArray(hostsJson)));
    }
    EXPECT_FALSE(AppConfigFile(wrongKey, cipher).loadJSON());
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] Error: decrypt data."), 1);

    // Valid JSON under the right key, but with an array at the top. It passes the deciphering step
    // and is refused at the next one, so the two error messages can be told apart.
    const QString arrayPath = writeHostsFile("[1, 2]", "array.dat");
    AppConfigFile array(arrayPath, cipher);
    EXPECT_FALSE(array.prepareAppEnvironment("api.example.com"));
    EXPECT_EQ(log.count(Level::Error, "[AppConfigFile] Error: json serialization."), 1);

    // Not kept: once the file is right, the same object reads it; once read,
    // the file is not read again.
    writeHostsFile(hostsJson, "array.dat");
    EXPECT_TRUE(array.prepareAppEnvironment("api.example.com"));
    // With the file gone, the lookup below can succeed only from the JSON the object kept after
    // its first good read.
    ASSERT_TRUE(QFile::remove(arrayPath));
    EXPECT_EQ(array.resolveHostname("short"), "api.example.com");
}

TEST_F(AppConfigFileTest, ReadsTheBuiltHostsFile)
{
    // HOSTS_DAT_PATH must expand to a string literal, since QStringLiteral accepts nothing else.
    AppConfigFile config(QStringLiteral(HOSTS_DAT_PATH), cipher);
    EXPECT_EQ(config.resolveHostname("127.0.0.1:8080"), "localhost");
    const std::optional<AppEnvironment> environment = config.prepareAppEnvironment("localhost");
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->apiSettings->host(), "127.0.0.1:8080");
    // The fake service's own push server, as the fake names it.
    EXPECT_EQ(environment->apiSettings->pushServer(), (PushServerSettings { "127.0.0.1", 6001, false }));
}

TEST(ClientSettingsTest, FlagRule)
{
    // A number counts as true only when it equals one: 1 and 1.0 pass, 2 does not. The text
    // "true", null and an empty array are false rather than errors.
    const std::vector<std::pair<foundation::Value, bool>> cases {
        { foundation::Value::boolean(true), true },
        { foundation::Value::boolean(false), false },
        { foundation::Value::integer(1), true },
        { foundation::Value::real(1.0), true },
        { foundation::Value::integer(0), false },
        { foundation::Value::integer(2), false },
        { foundation::Value("true"), false },
        { foundation::Value(), false },
        { foundation::Value(foundation::Array {}), false },
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(configurationFlag(&value), expected) << value.description().toStdString();
    }
    // A null pointer is accepted and read as false, so a lookup that found no key needs no check
    // of its own.
    EXPECT_FALSE(configurationFlag(nullptr));
}

// The smallest entry APIClientSettings::make accepts. Tests add or replace keys with inserting(),
// which returns a new dictionary and leaves this one as it was.
foundation::Dictionary apiEntry(const QString& host)
{
    return { { "scheme", "https" }, { "host", host }, { "client_id", "c" }, { "client_secret", "sekret" } };
}

TEST(ClientSettingsTest, ApiSettingsNeedTheFourStringsInOrder)
{
    LogCapture log;
    // The four keys must be there and hold strings, but empty strings are good enough.
    EXPECT_TRUE(
        APIClientSettings::make({ { "scheme", "" }, { "host", "" }, { "client_id", "" }, { "client_secret", "" } }));
    EXPECT_FALSE(APIClientSettings::make({}));
    for (const char* key : { "scheme", "host", "client_id", "client_secret" }) {
        foundation::Dictionary missing;
        // Copies the entry without the key under test, leaving the other three in place, so a
        // refusal can come only from that gap.
        for (const auto& [name, value] : apiEntry("h")) {
            if (name != QLatin1String(key)) {
                missing = missing.inserting(name, value);
            }
        }
        EXPECT_FALSE(APIClientSettings::make(missing)) << key;
        EXPECT_FALSE(APIClientSettings::make(apiEntry("h").inserting(key, foundation::Value::integer(1)))) << key;
    }
    // One message for the empty dictionary, four for a missing key and four for a key of the wrong
    // type make nine.
    EXPECT_EQ(log.count(Level::Error, "[APIClientSettings] Invalid dictionary format"), 9);
    // The stone_ keys belong to the relay settings. Even a wrongly typed one must not make the API
    // settings fail.
    const auto relayKeys
        = apiEntry("h").inserting("stone_sport", "1").inserting("stone_host_port", foundation::Value::integer(3));
    EXPECT_TRUE(APIClientSettings::make(relayKeys));
}

TEST(ClientSettingsTest, WebHostNameAndDescription)
{
    // A port stays in the name while a path is cut off. Text that does not form a valid host comes
    // back unchanged instead of empty.
    const std::vector<std::pair<QString, QString>> cases {
        { "api.example.com", "api.example.com" },
        { "api.example.com:8443", "api.example.com:8443" },
        { "api.example.com/v2/path", "api.example.com" },
        { "bad host^name", "bad host^name" },
        { "", "" },
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(APIClientSettings::make(apiEntry(host))->webFQDN(), expected) << host.toStdString();
    }
    const QString text = APIClientSettings::make(apiEntry("h"))->description();
    // The mask has eight characters while the secret has six, so the text does not give away the
    // length either.
    EXPECT_EQ(text,
        "<APIClientSettings :{ scheme=https, host=h, clientID=c, clientSecret=********, "
        "allowInvalidSSLCertificate=false}>");
    EXPECT_FALSE(text.contains("sekret"));
}

TEST(ClientSettingsTest, PushServerIsTheHostsOwnOrTheBuiltOne)
{
    LogCapture log;
    // The default value stands for the built-in server, and the cases below fall back to it
    // whenever the entry cannot be used.
    const PushServerSettings built;
    struct Case {
        const char* what;
        foundation::Dictionary entry;
        PushServerSettings expected;
    };
    // The expected values are host, port and whether TLS is used. Without push_scheme TLS is on
    // and the port is 443; with "ws" it is off and the port is 80. An IPv6 address loses its
    // brackets once the port is split off.
    const std::vector<Case> cases {
        { "none named", apiEntry("h"), built },
        { "host and port", apiEntry("h").inserting("push_host", "push.example.com:6443"),
            { "push.example.com", 6443, true } },
        { "default port over TLS", apiEntry("h").inserting("push_host", "push.example.com"),
            { "push.example.com", 443, true } },
        { "without TLS", apiEntry("h").inserting("push_host", "127.0.0.1").inserting("push_scheme", "ws"),
            { "127.0.0.1", 80, false } },
        { "an address", apiEntry("h").inserting("push_host", "[::1]:6001").inserting("push_scheme", "wss"),
            { "::1", 6001, true } },
        { "a path", apiEntry("h").inserting("push_host", "push.example.com/app"), built },
        { "credentials", apiEntry("h").inserting("push_host", "user@push.example.com"), built },
        { "a bad port", apiEntry("h").inserting("push_host", "push.example.com:http"), built },
        { "not a string", apiEntry("h").inserting("push_host", foundation::Value::integer(1)), built },
        { "an unknown scheme", apiEntry("h").inserting("push_host", "p").inserting("push_scheme", "http"), built },
        { "plain to the built server", apiEntry("h").inserting("push_scheme", "ws"), built },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(APIClientSettings::make(c.entry)->pushServer(), c.expected) << c.what;
    }
    // Six cases log a fallback: the path, the credentials, the bad port, the non-string, the
    // unknown scheme and a scheme without a host. An entry that names no push server gets the same
    // default silently.
    EXPECT_EQ(log.texts(Level::Error).filter("the default push server is used").size(), 6);
}

TEST(ClientSettingsTest, RelaySettings)
{
    LogCapture log;
    // Only these two keys are required. The plus sign is accepted when the number is read, yet the
    // stored text keeps it, as the description below shows.
    const foundation::Dictionary minimal { { "stone_host_port", "afp:548" }, { "stone_sport", "+25558" } };
    const auto settings = AFPClientSettings::make(minimal);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->stoneEnableHelthCheck());
    EXPECT_EQ(settings->stoneHelthCheckPort(), "");
    EXPECT_EQ(settings->securePort(), 25558);
    EXPECT_EQ(settings->description(),
        "<AFPClientSettings :{ stoneHostPort=afp:548, stoneSPort=+25558, stoneEnableHelthCheck=false, "
        "stoneHelthCheckPort=}>");
    // The port is checked for being an integer, not for its range, so -1 goes through.
    EXPECT_EQ(AFPClientSettings::make(minimal.inserting("stone_sport", "-1"))->securePort(), -1);
    // Stricter than configurationFlag: the integer 1 is true there but false here.
    for (const auto& [flag, expected] : std::vector<std::pair<foundation::Value, bool>> {
             { foundation::Value("true"), false },
             { foundation::Value::integer(1), false }, // a boolean only
             { foundation::Value::boolean(true), true },
         }) {
        EXPECT_EQ(AFPClientSettings::make(minimal.inserting("stone_health_check", flag))->stoneEnableHelthCheck(), expected)
            << flag.description().toStdString();
    }
    // The whole text must be a decimal integer that fits. Inner spaces, a hex prefix, a lone sign
    // and line breaks at either end are refused, and the twenty-digit number is too large even for
    // 64 bits.
    for (const char* port : { "25 558", "0x10", "", "+", "99999999999999999999", "25558\n", "\n25558" }) {
        EXPECT_FALSE(AFPClientSettings::make(minimal.inserting("stone_sport", port))) << port;
    }
    EXPECT_EQ(log.count(Level::Error, "[AFPClientSettings] stoneSPort is nil. You should set a stone_sport."), 7);
    // A port given as a number fails the type check instead of the parsing, so it logs the other
    // message, together with the empty dictionary below.
    EXPECT_FALSE(AFPClientSettings::make(minimal.inserting("stone_sport", foundation::Value::integer(25558))));
    EXPECT_FALSE(AFPClientSettings::make({}));
    EXPECT_EQ(log.count(Level::Error, "[AFPClientSettings] Invalid dictionary format"), 2);
}

TEST(ClientSettingsTest, ConfigureRestClientPointsTheClientAtTheHost)
{
    // The order of these locals matters: the timer, the secret store and the authenticator take
    // the objects declared above them, and destruction in reverse order removes the users first.
    QTemporaryDir dir;
    foundation::ManualClock clock;
    CollectingExecutor queue;
    FakeBackendClient client;
    CredentialTimer timer(
        client, queue, [] {}, clock);
    foundation::UserDefaults defaults(dir.filePath("d.ini"));
    security::MemoryKeychain keychain(classicAccessGroup);
    LocalStringCipher cipher;
    UserSecretStore userSecrets(defaults, keychain, cipher);
    device::DeviceSecretRepogitory deviceSecrets(keychain);
    device::SystemInfoSources sources;
    {
        QFile serial(dir.filePath("product_serial"));
        ASSERT_TRUE(serial.open(QIODevice::WriteOnly));
        serial.write("MID\n");
    }
    sources.productSerialPath = dir.filePath("product_serial");
    const device::SystemInfo systemInfo(sources);
    Authenticator authenticator(client, timer, userSecrets, deviceSecrets, systemInfo);
    // The flag is the integer 1 on purpose, so this also shows that the API settings read it by
    // the looser rule of configurationFlag.
    const auto settings = APIClientSettings::make(
        apiEntry("h").inserting("allow_invalid_ssl_certificate", foundation::Value::integer(1)));

    settings->configureRestClient(client, userSecrets, authenticator);
    // A second call repeats the same three steps in the same order. With no login stored yet,
    // neither call ends in a device secret.
    settings->configureRestClient(client, userSecrets, authenticator);
    const std::vector<QString> once { "setSettings", "setNeedsToPersistentCredential:1",
        "prepareCredentialFromKeychain" };
    EXPECT_EQ(client.calls, (std::vector<QString> { once[0], once[1], once[2], once[0], once[1], once[2] }));
    ASSERT_TRUE(client.settings);
    EXPECT_EQ(client.settings->clientSecret, "sekret");
    EXPECT_TRUE(client.settings->allowInvalidCertificates);

    client.calls.clear();
    userSecrets.save("alice", "pw");
    // Host "h" and login "alice" match the settings and the login saved above, which lets the
    // secret be found. The serial reaches the client as "MID", without the line break in the file.
    deviceSecrets.add(std::make_shared<const device::DeviceSecret>("dg", "h", "alice"));
    settings->configureRestClient(client, userSecrets, authenticator);
    EXPECT_EQ(client.calls.back(), "setDeviceSecret:dg:MID");
}

TEST(CurrentHostnameTest, LastUsedThenBundleThenBuildDefault)
{
    QTemporaryDir dir;
    foundation::UserDefaults defaults(dir.filePath("d.ini"));
    const foundation::BundleInfo bundle(
        foundation::Dictionary { { "QRVDefaultHostDomainName", "bundle.example.com" } });
    // Nothing is stored and the bundle is empty, so the choice falls through to the last source.
    EXPECT_EQ(currentHostname(defaults, foundation::BundleInfo(foundation::Dictionary {})), defaultHostname());
    EXPECT_EQ(currentHostname(defaults, bundle), "bundle.example.com");
    // An empty stored name still counts as stored and hides the bundle's name; only a missing key
    // moves on to the next source.
    defaults.setString("LastHostname", "");
    EXPECT_EQ(currentHostname(defaults, bundle), "");
    defaults.setString("LastHostname", "last.example.com");
    EXPECT_EQ(currentHostname(defaults, bundle), "last.example.com");
}

} // namespace
} // namespace tessra::classic_auth
