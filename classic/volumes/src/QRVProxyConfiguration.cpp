/*
 * Works out which proxies apply to one intended address. The desktop's proxy settings are used
 * when their schema is installed, the environment variables otherwise; an automatic configuration
 * leads to a PAC script, which is loaded with a size limit and run by an external evaluator. All
 * routes deliver entries of scheme, host and optional port. Calls block until the answer is there,
 * including the download and the evaluation.
 */
#include "tessra/classic_volumes/QRVProxyConfiguration.h"

#include "VolumesLog.h"

#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QFile>
#include <QProcess>

#include <gio/gio.h>

#include <memory>

namespace tessra::classic_volumes {
namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("ProxyConfiguration"));
    return instance;
}

// "scheme://host:port", or without the port when there is none.
QString proxyEntry(const QString& scheme, const QString& host, int port)
{
    QString entry = scheme + QStringLiteral("://") + host;
    // A missing port arrives as -1 from QUrl or as 0 from the desktop settings; both leave the
    // port out.
    if (port > 0) {
        entry += QLatin1Char(':') + QString::number(port);
    }
    return entry;
}

// Releases the reference that g_settings_new() and g_settings_get_child() hand to their caller, on
// early returns as well.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsHandle = std::unique_ptr<GSettings, GObjectUnref>;

// The key must exist in the schema, since GLib aborts the program on an unknown one. The returned
// string belongs to the caller, hence the copy and g_free().
QString stringSetting(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

} // namespace

QRVProxyConfiguration::QRVProxyConfiguration(QUrl intendedURL, ProxyLookupSettings settings)
    : m_intendedURL(std::move(intendedURL))
    , m_settings(std::move(settings))
{
}

// Expects upper case, which the caller provides. Other PAC keywords, such as DIRECT or SOCKS, give
// no value and the caller skips them.
std::optional<QString> QRVProxyConfiguration::protcolWithProxyType(const QString& type)
{
    if (type == QLatin1String("PROXY")) {
        return QStringLiteral("http");
    }
    if (type == QLatin1String("HTTPS")) {
        return QStringLiteral("https");
    }
    return std::nullopt;
}

std::optional<QStringList> QRVProxyConfiguration::proxiesOfSystemConfiguration() const
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // The schema is looked up first because g_settings_new() aborts the process when it is not
    // installed. TRUE extends the search to the parent sources.
    GSettingsSchema* schema = source
        ? g_settings_schema_source_lookup(source, m_settings.proxySchema.toUtf8().constData(), TRUE)
        : nullptr;
    if (!schema) {
        return proxiesOfEnvironment();
    }
    // The lookup returned a reference of its own. Just the schema's presence mattered, so it can
    // be released before the settings are opened.
    g_settings_schema_unref(schema);
    return proxiesOfGSettings();
}

// Follows the desktop's mode: "auto" hands over to the PAC script, "manual" reads the host
// entries, and other modes mean no proxy.
std::optional<QStringList> QRVProxyConfiguration::proxiesOfGSettings() const
{
    const QByteArray id = m_settings.proxySchema.toUtf8();
    const SettingsHandle settings(g_settings_new(id.constData()));
    const QString mode = stringSetting(settings.get(), "mode");
    if (mode == QLatin1String("auto")) {
        const QUrl scriptURL(stringSetting(settings.get(), "autoconfig-url"), QUrl::StrictMode);
        if (!scriptURL.isValid() || scriptURL.isEmpty()) {
            return std::nullopt;
        }
        TESSRA_LOG_INFO(logger(), "pacScriptURL:",
            QStringLiteral("[ProxyConfiguration][pacScriptURL:] pacScriptURL: %1")
                .arg(scriptURL.toDisplayString(QUrl::RemoveUserInfo)));
        return proxiesWithPACScriptURL(scriptURL);
    }
    if (mode != QLatin1String("manual")) {
        return std::nullopt;
    }
    // The https entry takes precedence, and http is consulted when its host is empty. One proxy at
    // most is returned.
    for (const char* kind : { "https", "http" }) {
        const SettingsHandle child(g_settings_get_child(settings.get(), kind));
        const QString host = stringSetting(child.get(), "host");
        if (!host.isEmpty()) {
            return QStringList { proxyEntry(QString::fromLatin1(kind), host, g_settings_get_int(child.get(), "port")) };
        }
    }
    return std::nullopt;
}

// Takes the first usable variable: https before http, and lower case before upper case within
// each. The entry's scheme comes from the kind of variable, not from its value, so https_proxy set
// to "p:3128" gives an https entry for host p and port 3128.
std::optional<QStringList> QRVProxyConfiguration::proxiesOfEnvironment() const
{
    const std::pair<const char*, QStringList> variables[] = {
        { "https", { QStringLiteral("https_proxy"), QStringLiteral("HTTPS_PROXY") } },
        { "http", { QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY") } },
    };
    for (const auto& [scheme, names] : variables) {
        for (const QString& name : names) {
            QString value = m_settings.environment.value(name).trimmed();
            if (value.isEmpty()) {
                continue;
            }
            // Without a scheme, "p:3128" would be parsed with "p" as the scheme and no host would
            // be found.
            if (!value.contains(QStringLiteral("://"))) {
                value.prepend(QStringLiteral("http://"));
            }
            // Only host and port are taken: credentials in the variable stay out of argv and logs.
            const QUrl url(value, QUrl::StrictMode);
            // A value that does not parse or names no host is passed over, and the search goes on
            // with the next variable.
            if (url.isValid() && !url.host().isEmpty()) {
                return QStringList { proxyEntry(QString::fromLatin1(scheme), url.host(), url.port()) };
            }
        }
    }
    return std::nullopt;
}

// Fetches the script over http or https, or from a local file, and refuses other schemes. Failures
// are logged here, so the caller just stops on no value.
std::optional<QByteArray> QRVProxyConfiguration::loadScript(const QUrl& scriptURL) const
{
    const QString scheme = scriptURL.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // A client given in the settings replaces the shared one.
        zvwsdk::ZVWRestClient& client = m_settings.client ? *m_settings.client : zvwsdk::ZVWRestClient::sharedClient();
        foundation::Result<QByteArray> body
            = client.synchronousResource(scriptURL, m_settings.scriptMaxBytes, m_settings.scriptLoadTimeout);
        if (!body.ok()) {
            TESSRA_LOG_ERROR(logger(), "proxiesWithPACScriptURL:",
                QStringLiteral("[ProxyConfiguration] Load PAC file error: %1 %2")
                    .arg(body.error().domain(), QString::number(body.error().code())));
            return std::nullopt;
        }
        return body.value();
    }
    if (!scriptURL.isLocalFile()) {
        TESSRA_LOG_ERROR(logger(), "proxiesWithPACScriptURL:",
            QStringLiteral("[ProxyConfiguration] Load PAC file error: unsupported address scheme \"%1\"").arg(scheme));
        return std::nullopt;
    }
    QFile file(scriptURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        TESSRA_LOG_ERROR(logger(), "proxiesWithPACScriptURL:",
            QStringLiteral("[ProxyConfiguration] Load PAC file error: %1").arg(file.errorString()));
        return std::nullopt;
    }
    // Reading one byte past the limit tells a file that just fits from one that is too large: with
    // a limit of 100, a size of 100 passes and a read of 101 is refused, without loading the
    // remainder.
    QByteArray bytes = file.read(m_settings.scriptMaxBytes + 1);
    if (bytes.size() > m_settings.scriptMaxBytes) {
        TESSRA_LOG_ERROR(logger(), "proxiesWithPACScriptURL:",
            QStringLiteral("[ProxyConfiguration] Load PAC file error: larger than %1 bytes")
                .arg(m_settings.scriptMaxBytes));
        return std::nullopt;
    }
    return bytes;
}

// No value means that the script could not be loaded or evaluated. An empty list means it answered
// but named no usable proxy, as with a plain "DIRECT". Callers must handle both.
std::optional<QStringList> QRVProxyConfiguration::proxiesWithPACScriptURL(const QUrl& scriptURL) const
{
    if (scriptURL.isEmpty() || !scriptURL.isValid() || m_intendedURL.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> script = loadScript(scriptURL);
    if (!script) {
        return std::nullopt;
    }
    // Logs the reason and returns nullopt, so each failing step can report and leave in one
    // statement.
    const auto evaluationError = [](const QString& reason) {
        TESSRA_LOG_ERROR(logger(), "proxiesWithPACScriptURL:",
            QStringLiteral("[ProxyConfiguration] Get proxies from PAC file error: %1").arg(reason));
        return std::nullopt;
    };
    // The script goes in on standard input: no file, no shell.
    QProcess evaluator;
    evaluator.setProgram(m_settings.pactester);
    // The "-" after "-p" makes the evaluator read the script from standard input. The address is
    // passed as a separate argument in encoded form, so it needs no quoting.
    evaluator.setArguments({ QStringLiteral("-p"), QStringLiteral("-"), QStringLiteral("-u"),
        m_intendedURL.toString(QUrl::FullyEncoded) });
    evaluator.start();
    if (!evaluator.waitForStarted()) {
        return evaluationError(evaluator.errorString());
    }
    evaluator.write(*script);
    // Signals the end of the script; without it the evaluator would keep waiting for more input.
    // Data still buffered is written first.
    evaluator.closeWriteChannel();
    const int timeout = static_cast<int>(m_settings.evaluationTimeout.count());
    // The limit also covers handing over the script, because the pending writes are carried out
    // during this wait.
    if (!evaluator.waitForFinished(timeout)) {
        evaluator.kill();
        // Collects the killed process, so that the QProcess is not destroyed while still running.
        evaluator.waitForFinished();
        return evaluationError(QStringLiteral("the script did not answer within %1 ms").arg(timeout));
    }
    if (evaluator.exitStatus() != QProcess::NormalExit || evaluator.exitCode() != 0) {
        return evaluationError(QString::fromUtf8(evaluator.readAllStandardError()).simplified());
    }
    const QString answer = QString::fromUtf8(evaluator.readAllStandardOutput()).trimmed();
    if (answer.isEmpty()) {
        return evaluationError(QStringLiteral("(null)"));
    }
    QStringList proxies;
    // The answer is a list in order of preference, and that order is kept. "PROXY p:8080; DIRECT;
    // HTTPS q:443" gives http with p and 8080, then https with q and 443; DIRECT has no scheme and
    // is skipped.
    for (const QString& item : answer.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.simplified().split(QLatin1Char(' '));
        const std::optional<QString> scheme = protcolWithProxyType(parts.value(0).toUpper());
        if (!scheme || parts.size() != 2) {
            continue;
        }
        // The http scheme serves just to let QUrl split host and port; the entry gets its scheme
        // from the keyword.
        const QUrl proxy(QStringLiteral("http://") + parts.at(1), QUrl::StrictMode);
        if (proxy.isValid() && !proxy.host().isEmpty()) {
            proxies << proxyEntry(*scheme, proxy.host(), proxy.port());
        }
    }
    return proxies;
}

} // namespace tessra::classic_volumes
