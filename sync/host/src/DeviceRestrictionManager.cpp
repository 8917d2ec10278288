/*
 * Registers this Mac with the backend and asks the backend how a given device identity stands.
 * requestPermission() builds its request from the system information, while the two status checks
 * first pass through putIdentityInForce(), which sets the digest and serial number on
 * WebConnection and stores them in the defaults. The backend is looked up from the domain in the
 * defaults on each call, so a changed domain counts from the next call on. Failures found before a
 * request is sent reach the callback through the main queue, the same queue that is handed to
 * makeAPICall().
 */
#include "tessra/sync_host/DeviceRestrictionManager.h"

#include <tessra/common/Log.h>

#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

using foundation::Error;
using foundation::Result;

namespace {

// Posts the error instead of calling done directly, so the callback does not run inside the call
// that started the operation. Callers may finish their own state changes first. Both done and
// error are copied into the closure, so the references need not outlive this call.
template <class T> void failLater(const std::function<void(Result<T>)>& done, const Error& error)
{
    foundation::mainQueue().post([done, error] { done(error); });
}

} // namespace

DeviceRestrictionManager::DeviceRestrictionManager(
    common::SharedContainerDefaults& defaults, const common::SystemInfo& systemInfo, common::OAuthManager& oauth)
    : m_defaults(defaults)
    , m_systemInfo(systemInfo)
    , m_oauth(oauth)
    , m_logger(common::commonLogger(QStringLiteral("DeviceRestrictionManager")))
{
}

DeviceRestrictionManager& DeviceRestrictionManager::shared()
{
    // Declared before the manager because the manager keeps a reference to it. Statics are
    // destroyed in reverse order, so the reference holds for the manager's whole life.
    static const common::SystemInfo systemInfo;
    static DeviceRestrictionManager manager(common::sharedContainerDefaults(), systemInfo, common::OAuthManager::shared());
    return manager;
}

void DeviceRestrictionManager::requestPermission(Done<common::ZVWUserDevice> done)
{
    const QString description = m_systemInfo.hostName() + QStringLiteral(", ") + m_systemInfo.userFullName();
    const QString detail = m_systemInfo.modelIdentifier();
    const QString version = m_systemInfo.osVersion();
    const std::optional<QString> serialNumber = m_systemInfo.ioServiceSerialNumber();
    // The serial number is a required part of the request body, so without one nothing is sent and
    // the caller gets systemInfoError.
    if (!serialNumber) {
        const Error error = common::systemInfoError();
        TESSRA_LOG_ERROR(m_logger, "requestPermission()",
            QStringLiteral("DeviceRestrictionManager.requestPermission() ") + error.localizedDescription());
        failLater(done, error);
        return;
    }
    const auto backend = common::backendForRawValue(m_defaults.domain());
    if (!backend) {
        const Error error = common::tessraBackendError();
        TESSRA_LOG_ERROR(m_logger, "requestPermission()",
            QStringLiteral("DeviceRestrictionManager.requestPermission() ") + error.localizedDescription());
        failLater(done, error);
        return;
    }
    const Result<QByteArray> body = common::WebService::CreateDeviceParameter::bodyData(
        description, detail, QStringLiteral("macOS"), version, *serialNumber);
    if (!body.ok()) {
        failLater(done, body.error());
        return;
    }
    // This is the last use of done, so it can be moved; the early exits above hand failLater() a
    // reference to copy from.
    common::WebConnection(common::baseURL(*backend), &m_oauth)
        .makeAPICall(common::WebService::CreateDeviceParameter {}, body.value(), true, foundation::mainQueue(),
            std::move(done));
}

// Returns false, with nothing changed, when the stored domain names no known backend. On true, the
// digest and serial number are in place on WebConnection and in the defaults. An absent value is
// passed on as absent and replaces what was set before.
bool DeviceRestrictionManager::putIdentityInForce(
    const char* operation, const std::optional<QString>& digest, const std::optional<QString>& serialNumber)
{
    if (!common::backendForRawValue(m_defaults.domain())) {
        TESSRA_LOG_ERROR(m_logger, operation,
            QStringLiteral("DeviceRestrictionManager.%1 %2")
                .arg(QLatin1String(operation), common::tessraBackendError().localizedDescription()));
        return false;
    }
    // These setters are static and therefore affect more than one connection. They have to run
    // before the status request is made, which is why both checks call this method first.
    common::WebConnection::setDeviceDigest(digest);
    common::WebConnection::setDeviceUUID(serialNumber);
    m_defaults.setDeviceIdentifier(common::DeviceIdentifier { digest, serialNumber });
    return true;
}

void DeviceRestrictionManager::checkDeviceAuthenticationStatus(
    const std::optional<QString>& digest, const std::optional<QString>& serialNumber, Done<common::ZVWEnterprise> done)
{
    if (!putIdentityInForce("checkDeviceAuthenticationStatus(_:_:)", digest, serialNumber)) {
        failLater(done, common::tessraBackendError());
        return;
    }
    // The dereference relies on putIdentityInForce() having returned true, since it does so after
    // the same lookup succeeded. Keep the two together.
    const auto backend = *common::backendForRawValue(m_defaults.domain());
    common::WebConnection(common::baseURL(backend), &m_oauth)
        .makeAPICall(common::WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(),
            std::move(done));
}

void DeviceRestrictionManager::checkDeviceAuthenticationStatusForWeb(
    const std::optional<QString>& digest, const std::optional<QString>& serialNumber, Done<QString> done)
{
    if (!putIdentityInForce("checkDeviceAuthenticationStatusForWeb(_:_:)", digest, serialNumber)) {
        failLater(done, common::tessraBackendError());
        return;
    }
    const auto backend = *common::backendForRawValue(m_defaults.domain());
    common::WebConnection(common::baseURL(backend), &m_oauth)
        .makeAPICall(common::WebService::DeviceAuthenticationParameter {}, std::nullopt, true, foundation::mainQueue(),
            std::move(done));
}

} // namespace tessra::sync_host
