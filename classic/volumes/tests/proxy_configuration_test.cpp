#include <tessra/testing/LogCapture.h>

#include <tessra/classic_volumes/QRVProxyConfiguration.h>
#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gio/gio.h>
#include <gtest/gtest.h>


using namespace tessra;
using namespace tessra::classic_volumes;
using tessra::testing::LogCapture;

namespace {

const QString kTarget = "https://files.example";
const QString kMissingSchema = "org.tessra.test.NoSuchSchema";

QUrl writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    return QUrl::fromLocalFile(file.fileName());
}

QByteArray answering(const QByteArray& answer)
{
    return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n";
}

ProxyLookupSettings environmentOnly(const QStringList& variables)
{
    ProxyLookupSettings settings;
    settings.proxySchema = kMissingSchema;
    settings.environment = QProcessEnvironment();
    for (const QString& variable : variables) {
        settings.environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    }
    return settings;
}

} // namespace

TEST(ProxyScript, KeepsHttpAndHttpsProxiesInOrderAndRefusesBadScripts)
{
    QTemporaryDir dir;
    LogCapture log;
    struct Case {
        const char* name;
        QByteArray script;
        std::optional<QStringList> expected;
        const char* logged; // an error line's start, or nothing
    };
    const Case cases[] = {
        { "direct only", answering("DIRECT"), QStringList {}, nullptr },
        { "several", answering("PROXY a.example:8080; SOCKS s.example:1080; HTTPS h.example:443; DIRECT; PROXY b:3128"),
            QStringList { "http://a.example:8080", "https://h.example:443", "http://b:3128" }, nullptr },
        { "https first", answering("HTTPS secure.example:8443; PROXY a.example:8080"),
            QStringList { "https://secure.example:8443", "http://a.example:8080" }, nullptr },
        { "syntax error", "function FindProxyForURL(url, host) { return \"PROXY a:1\" ",
            std::nullopt, "[ProxyConfiguration] Get proxies from PAC file error: " },
        { "empty answer", answering(""), std::nullopt, "[ProxyConfiguration] Get proxies from PAC file error: (null)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.sink().clear();
        const QRVProxyConfiguration configuration { QUrl(kTarget) };
        EXPECT_EQ(configuration.proxiesWithPACScriptURL(writeScript(dir, "proxy.pac", c.script)), c.expected);
        const QStringList errors = log.texts(logging::Level::Error);
        if (c.logged) {
            ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
            EXPECT_TRUE(errors.first().startsWith(c.logged)) << errors.first().toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        }
    }
}

TEST(ProxyScript, EndsAnEndlessScriptAndRefusesMissingOrOversizedOnes)
{
    QTemporaryDir dir;
    LogCapture log;
    ProxyLookupSettings settings;
    settings.evaluationTimeout = std::chrono::milliseconds(300);
    settings.scriptMaxBytes = 256;
    const QRVProxyConfiguration configuration(QUrl(kTarget), settings);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(
                  writeScript(dir, "loop.pac", "function FindProxyForURL(url, host) { for (;;) {} }")),
        std::nullopt);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(log.texts(logging::Level::Error).value(0),
        "[ProxyConfiguration] Get proxies from PAC file error: the script did not answer within 300 ms");

    log.sink().clear();
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(writeScript(dir, "big.pac", QByteArray(257, ' ') + answering("DIRECT"))),
        std::nullopt);
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(QUrl::fromLocalFile(dir.filePath("missing.pac"))), std::nullopt);
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(QUrl("ftp://example.com/proxy.pac")), std::nullopt);
    const QStringList errors = log.texts(logging::Level::Error);
    ASSERT_EQ(errors.size(), 3);
    for (const QString& error : errors) {
        EXPECT_TRUE(error.startsWith("[ProxyConfiguration] Load PAC file error: ")) << error.toStdString();
    }
    EXPECT_EQ(QRVProxyConfiguration(QUrl()).proxiesWithPACScriptURL(writeScript(dir, "ok.pac", answering("PROXY a:1"))),
        std::nullopt);
}

TEST(ProxyScript, LoadsAScriptOverHttp)
{
    QTemporaryDir dir;
    writeScript(dir, "proxy.pac", answering("PROXY relay.example:3128"));
    const quint16 port = tessra::testing::freeLoopbackPort().value_or(0);
    QString error;
    auto server = tessra::testing::BackgroundChild::start("/usr/bin/python3",
        { "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path(), QString::number(port) }, {},
        QProcessEnvironment::systemEnvironment(), &error);
    ASSERT_TRUE(server && server->waitForPort(port)) << "python3 http.server did not start: " << error.toStdString();

    zvwsdk::ZVWRestClient client;
    ProxyLookupSettings settings;
    settings.client = &client;
    const QRVProxyConfiguration configuration(QUrl(kTarget), settings);
    const QString base = QString("http://127.0.0.1:%1/").arg(port);
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(QUrl(base + "proxy.pac")),
        QStringList { "http://relay.example:3128" });
    EXPECT_EQ(configuration.proxiesWithPACScriptURL(QUrl(base + "missing.pac")), std::nullopt);

    settings.scriptMaxBytes = 8;
    EXPECT_EQ(QRVProxyConfiguration(QUrl(kTarget), settings).proxiesWithPACScriptURL(QUrl(base + "proxy.pac")),
        std::nullopt);
}

TEST(SystemProxy, EnvironmentGivesHttpsBeforeHttpAndOnlyHostAndPort)
{
    struct Case {
        QStringList variables;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        { {}, std::nullopt },
        { { "http_proxy=http://user:secret@proxy.example:8080/" }, QStringList { "http://proxy.example:8080" } },
        { { "http_proxy=plain.example:3128", "HTTPS_PROXY=https://secure.example:8443" },
            QStringList { "https://secure.example:8443" } },
        { { "HTTP_PROXY=noport.example" }, QStringList { "http://noport.example" } },
        { { "https_proxy=::::", "http_proxy=fallback.example:80" }, QStringList { "http://fallback.example:80" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables.join(' ').toStdString());
        EXPECT_EQ(QRVProxyConfiguration(QUrl(kTarget), environmentOnly(c.variables)).proxiesOfSystemConfiguration(),
            c.expected);
    }
}

namespace {

// GNOME's proxy settings in the test binary's memory backend
// (gsettings_sandbox.cpp), reset before each test.
class GnomeProxySettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qgetenv("GSETTINGS_BACKEND"), "memory") << "GSettings must not write the user's own settings";
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
        ASSERT_NE(schema, nullptr) << "the schema org.gnome.system.proxy (gsettings-desktop-schemas) is not installed";
        g_settings_schema_unref(schema);
        m_settings = g_settings_new("org.gnome.system.proxy");
        g_settings_reset(m_settings, "mode");
        g_settings_reset(m_settings, "autoconfig-url");
        for (const char* kind : { "http", "https" }) {
            GSettings* child = g_settings_get_child(m_settings, kind);
            g_settings_reset(child, "host");
            g_settings_reset(child, "port");
            g_object_unref(child);
        }
    }
    void TearDown() override
    {
        if (m_settings) {
            g_settings_reset(m_settings, "mode");
            g_settings_sync();
            g_object_unref(m_settings);
        }
    }
    void set(const char* kind, const char* host, int port)
    {
        GSettings* child = g_settings_get_child(m_settings, kind);
        g_settings_set_string(child, "host", host);
        g_settings_set_int(child, "port", port);
        g_object_unref(child);
    }

    GSettings* m_settings = nullptr;
};

} // namespace

TEST_F(GnomeProxySettings, ManualGivesHttpsThenHttpAndAutoUsesOnlyTheScript)
{
    QTemporaryDir dir;
    ProxyLookupSettings lookup;
    lookup.environment = QProcessEnvironment();
    lookup.environment.insert("http_proxy", "ignored.example:1");
    const QRVProxyConfiguration configuration(QUrl(kTarget), lookup);

    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), std::nullopt); // mode "none"; the variable is not read

    g_settings_set_string(m_settings, "mode", "manual");
    set("http", "web.example", 8080);
    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), QStringList { "http://web.example:8080" });
    set("https", "secure.example", 8443);
    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), QStringList { "https://secure.example:8443" });

    g_settings_set_string(m_settings, "mode", "auto");
    g_settings_set_string(
        m_settings, "autoconfig-url", writeScript(dir, "a.pac", answering("PROXY pac.example:3128")).toString().toUtf8());
    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), QStringList { "http://pac.example:3128" });
    g_settings_set_string(m_settings, "autoconfig-url", writeScript(dir, "d.pac", answering("DIRECT")).toString().toUtf8());
    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), QStringList {});
    g_settings_set_string(m_settings, "autoconfig-url", "http://bad host/x.pac");
    EXPECT_EQ(configuration.proxiesOfSystemConfiguration(), std::nullopt);
}

namespace {

struct ArgumentsCase {
    const char* name;
    std::optional<qint64> type;
    QString scriptAddress;
    QStringList variables;
    QString host;
    QStringList expected; // empty: the direct vector
    bool errorLogged = false;
};

} // namespace

TEST(StoneArguments, DirectOrThroughTheFirstProxy)
{
    QTemporaryDir dir;
    const QUrl direct = writeScript(dir, "direct.pac", answering("DIRECT"));
    const QUrl proxied = writeScript(dir, "proxied.pac", answering("PROXY pac.example:3128; PROXY second.example:1"));
    const QUrl secure = writeScript(dir, "secure.pac", answering("SOCKS s.example:1080; HTTPS pac.example:3128"));
    const QStringList viaProxy { "127.0.0.1:25557/ssl", "127.0.0.1:10548", "--", "proxy.example:8080/http",
        "127.0.0.1:25557", "CONNECT files.example:443 HTTP/1.0" };
    const ArgumentsCase cases[] = {
        { "no type", std::nullopt, {}, { "http_proxy=proxy.example:8080" }, "files.example:443/ssl", {} },
        { "type 0", 0, {}, { "http_proxy=proxy.example:8080" }, "files.example:443/ssl", {} },
        { "system", 1, {}, { "http_proxy=http://user:secret@proxy.example:8080" }, "files.example:443/ssl", viaProxy },
        { "https proxy, still /http", 7, {}, { "https_proxy=proxy.example:8080" }, "files.example:443/ssl", viaProxy },
        { "script address empty: system", 2, {}, { "http_proxy=proxy.example:8080" }, "files.example:443/ssl",
            viaProxy },
        { "script", 2, proxied.toString(), { "http_proxy=other.example:1" }, "files.example:443/ssl",
            { "127.0.0.1:25557/ssl", "127.0.0.1:10548", "--", "pac.example:3128/http", "127.0.0.1:25557",
                "CONNECT files.example:443 HTTP/1.0" } },
        { "script's https proxy, still /http", 2, secure.toString(), { "http_proxy=other.example:1" },
            "files.example:443/ssl",
            { "127.0.0.1:25557/ssl", "127.0.0.1:10548", "--", "pac.example:3128/http", "127.0.0.1:25557",
                "CONNECT files.example:443 HTTP/1.0" } },
        { "script answers direct", 2, direct.toString(), { "http_proxy=other.example:1" }, "files.example:443/ssl", {} },
        { "no proxy set", 1, {}, {}, "files.example:443/ssl", {} },
        { "destination without port", 1, {}, { "http_proxy=proxy.example:8080" }, "files.example", {}, true },
        { "proxy without port", 1, {}, { "http_proxy=proxy.example" }, "files.example:443", {}, true },
    };
    LogCapture log;
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.sink().clear();
        QTemporaryDir defaultsDir;
        foundation::UserDefaults defaults(defaultsDir.filePath("defaults.ini"));
        if (c.type) {
            defaults.setInteger(kProxySelectedTypeKey, *c.type);
        }
        defaults.setString(kProxyPACURLStringKey, c.scriptAddress);
        StoneExecutorSettings settings;
        settings.defaults = &defaults;
        settings.runtimeFolder = dir.path();
        settings.proxyLookup = environmentOnly(c.variables);
        QRVStoneExecutor executor(settings);
        executor.setHost(c.host);
        executor.setSport("10548");
        QStringList expected = c.expected;
        if (expected.isEmpty()) {
            expected = QStringList { c.host, "127.0.0.1:10548" };
        }
        EXPECT_EQ(executor.stoneArguments(), expected);
        EXPECT_EQ(log.texts(logging::Level::Error).size(), c.errorLogged ? 1 : 0);
        EXPECT_FALSE(log.anyContains("secret"));
    }
}

TEST(StoneArguments, LaunchChecksTheCertificateAndNameAndCarriesTheMarker)
{
    QTemporaryDir dir;
    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    StoneExecutorSettings settings;
    settings.defaults = &defaults;
    settings.runtimeFolder = dir.path() + "/run";
    settings.caFile = "/etc/ssl/certs/ca-certificates.crt";
    QRVStoneExecutor executor(settings);
    executor.setHost("files.example:443/ssl");
    executor.setSport("10548");
    EXPECT_EQ(executor.launchArguments(),
        QStringList({ "-i", dir.path() + "/run/stone.pid", "-q", "verify", "-q",
            "CAfile=/etc/ssl/certs/ca-certificates.crt", "-q", "servername=files.example", "files.example:443/ssl",
            "127.0.0.1:10548" }));
}
