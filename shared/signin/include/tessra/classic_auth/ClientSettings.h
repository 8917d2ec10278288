#pragma once

#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::classic_auth {

class Authenticator;
class UserSecretStore;

// A flag of the per-host configuration: a JSON boolean, or a number equal to
// 1 (true) or 0 (false); anything else, the string "true" included, is false.
bool configurationFlag(const foundation::Value* value);

// The push service's WebSocket endpoint for one host. An entry names its own
// with "push_host" ("name" or "name:port") and "push_scheme" ("wss", the
// default, or "ws" for a server without TLS); without "push_host" it is the
// build's endpoint.
struct PushServerSettings {
    static inline const QString defaultHost = QStringLiteral("ws.pusherapp.com");

    QString host = defaultHost;
    quint16 port = 443;
    bool encrypted = true;

    // The default, with an error logged, when "push_host" or "push_scheme" is
    // there but unusable.
    static PushServerSettings make(const foundation::Dictionary& dictionary);
    bool operator==(const PushServerSettings&) const = default;
};

// The API client settings of one host, from its entry of "hosts.dat".
// Immutable; shared by reference.
class APIClientSettings {
public:
    // None, with "[APIClientSettings] Invalid dictionary format" logged, when
    // "scheme", "host", "client_id" or "client_secret" is missing or not a
    // string (empty strings are accepted).
    static std::shared_ptr<const APIClientSettings> make(const foundation::Dictionary& dictionary);

    const QString& scheme() const { return scheme_; }
    const QString& host() const { return host_; }
    const QString& clientID() const { return clientID_; }
    const QString& clientSecret() const { return clientSecret_; }
    bool allowInvalidSSLCertificate() const { return allowInvalidSSLCertificate_; }
    const PushServerSettings& pushServer() const { return pushServer_; }

    // The web pages' host: `host` without what follows the host name, or
    // `host` unchanged when it carries a port or does not parse.
    QString webFQDN() const;
    // Points the client at this host with the credential and the device
    // secret stored for it.
    void configureRestClient(
        BackendClient& client, const UserSecretStore& userSecrets, Authenticator& authenticator) const;
    // The client secret is masked.
    QString description() const;

    RestClientSettings restClientSettings() const;

private:
    APIClientSettings() = default;

    QString scheme_;
    QString host_;
    QString clientID_;
    QString clientSecret_;
    bool allowInvalidSSLCertificate_ = false;
    PushServerSettings pushServer_;
};

// The relay settings of one host, from the same entry.
class AFPClientSettings {
public:
    // None when "stone_host_port" or "stone_sport" is missing or not a string
    // ("[AFPClientSettings] Invalid dictionary format"), or the port text is
    // not a decimal integer ("[AFPClientSettings] stoneSPort is nil. You
    // should set a stone_sport.").
    static std::shared_ptr<const AFPClientSettings> make(const foundation::Dictionary& dictionary);

    const QString& stoneHostPort() const { return stoneHostPort_; }
    const QString& stoneSPort() const { return stoneSPort_; }
    bool stoneEnableHelthCheck() const { return stoneEnableHelthCheck_; }
    const QString& stoneHelthCheckPort() const { return stoneHelthCheckPort_; }
    qint64 securePort() const;
    QString description() const;

private:
    AFPClientSettings() = default;

    QString stoneHostPort_;
    QString stoneSPort_;
    bool stoneEnableHelthCheck_ = false;
    QString stoneHelthCheckPort_;
};

// A decimal integer with an optional sign, fitting in 64 bits.
std::optional<qint64> parseDecimalPort(const QString& text);

// The settings of one host; both parts are always present.
struct AppEnvironment {
    std::shared_ptr<const APIClientSettings> apiSettings;
    std::shared_ptr<const AFPClientSettings> afpSettings;
};

} // namespace tessra::classic_auth
