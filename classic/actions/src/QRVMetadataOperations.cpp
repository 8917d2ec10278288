/*
 * Sends tag and property value changes to the service, one request per operation. The base class's
 * main() calls the subclass's send() and finishes on either answer, while failed() first logs the
 * subclass's failureLine() and posts a notification. cancel() withdraws the request named by
 * cancelTarget(). The item and the parameters are guarded by mutex_ and read afresh at each use,
 * so changes made while an operation waits reach its request.
 */
#include <tessra/classic_actions/QRVMetadataOperations.h>

#include "MetadataLog.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/network/URLError.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_actions {

using foundation::Dictionary;
using foundation::Value;

QRVMetadataOperation::QRVMetadataOperation(
    std::optional<classic_records::QRVItem> item, Dictionary parameters, zvwsdk::ZVWRestClient* client)
    : client_(client)
    , item_(std::move(item))
    , parameters_(std::move(parameters))
{
}

// Null selects the shared client; a given one is not owned and must outlive the operation.
zvwsdk::ZVWRestClient& QRVMetadataOperation::client() const
{
    return client_ != nullptr ? *client_ : zvwsdk::ZVWRestClient::sharedClient();
}

std::optional<classic_records::QRVItem> QRVMetadataOperation::item() const
{
    std::lock_guard lock(mutex_);
    return item_;
}

void QRVMetadataOperation::setItem(std::optional<classic_records::QRVItem> item)
{
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
}

Dictionary QRVMetadataOperation::parameters() const
{
    std::lock_guard lock(mutex_);
    return parameters_;
}

void QRVMetadataOperation::setParameters(Dictionary parameters)
{
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
}

// Accepts the id as a number or as text, so the number 42 and the text 42 give the same result. A
// missing id, or one of another type, gives an empty string.
QString QRVMetadataOperation::valueID() const
{
    // A local copy, because id points into it and parameters() returns a temporary.
    const Dictionary current = parameters();
    const Value* id = current.find(QStringLiteral("id"));
    if (id == nullptr) {
        return {};
    }
    // Number also holds booleans, and true must not become an id.
    if (const foundation::Number* number = id->asNumber(); number != nullptr && !number->isBoolean()) {
        return QString::number(number->toInt64());
    }
    return id->asString() != nullptr ? *id->asString() : QString();
}

void QRVMetadataOperation::main()
{
    // Weak references, so a pending request does not keep the operation alive; if it is gone by
    // the answer, nothing is done.
    const std::weak_ptr<Operation> weak = weak_from_this();
    send(
        [weak](const Dictionary&) {
            if (const auto self = weak.lock()) {
                std::static_pointer_cast<QRVMetadataOperation>(self)->finish();
            }
        },
        [weak](const foundation::Error& error) {
            if (const auto self = weak.lock()) {
                std::static_pointer_cast<QRVMetadataOperation>(self)->failed(error);
            }
        });
}

void QRVMetadataOperation::failed(const foundation::Error& error)
{
    // failureLine() must hold %1, the place for the error's description.
    TESSRA_LOG_ERROR(metadataLogger(), "main", failureLine().arg(error.description()));
    // A withdrawn request is the user's cancellation, not a failure to report.
    const bool withdrawn = error.domain() == network::kURLErrorDomain && error.code() == network::URLErrorCancelled;
    // A withdrawn request is still logged above and finished below; only the notification is left
    // out.
    if (!withdrawn) {
        // The parameters as they are now: the queue lets go of the finished
        // operation before the main queue builds the notification, and the
        // window names the property from them.
        foundation::mainQueue().async([name = operationName(), description = error.localizedDescription(),
                                          parameters = parameters()] {
            foundation::NotificationCenter::defaultCenter().post(metadataOperationDidFailNotification, nullptr,
                Dictionary { { QStringLiteral("operation"), name }, { QStringLiteral("error"), description },
                    { QStringLiteral("parameters"), parameters } });
        });
    }
    // Frees the operation's place in the queue after an error too.
    finish();
}

// A second call, or one after the end, does nothing. The flag is set first, then the request is
// withdrawn, and a running operation finishes at once rather than waiting for the answer.
void QRVMetadataOperation::cancel()
{
    if (isCancelled() || isFinished()) {
        return;
    }
    Operation::cancel();
    // The method and path are rebuilt from the current item and parameters, so these must still
    // name what send() used for the request to be found.
    if (const auto target = cancelTarget()) {
        client().cancelTaskWithHTTPMethod(target->first, target->second);
    }
    // A waiting operation ends when the queue starts it, without a request.
    if (isExecuting()) {
        finish();
    }
}

QRVPostPropertyValueOperation::QRVPostPropertyValueOperation(
    classic_records::QRVItem item, Dictionary parameters, zvwsdk::ZVWRestClient* client)
    : QRVMetadataOperation(std::move(item), std::move(parameters), client)
{
}

void QRVPostPropertyValueOperation::send(Success success, Failure failure)
{
    // The same identifier and folder flag go into cancelTarget(), so that both name one path;
    // change them together.
    const auto target = item().value_or(classic_records::QRVItem {});
    client().postPropertyValuesWithItemID(target.identifier.value_or(QString()), target.isFolder(), parameters(),
        std::move(success), std::move(failure));
}

std::optional<std::pair<QString, QString>> QRVPostPropertyValueOperation::cancelTarget() const
{
    const auto target = item().value_or(classic_records::QRVItem {});
    return std::pair(QStringLiteral("POST"),
        zvwsdk::ZVWRestClient::propertyValuesPath(target.identifier.value_or(QString()), target.isFolder()));
}

QString QRVPostPropertyValueOperation::failureLine() const
{
    return QStringLiteral("[QRVPostPropertyValueOperation] Error: post property value | %1");
}

QRVPutPropertyValueOperation::QRVPutPropertyValueOperation(Dictionary parameters, zvwsdk::ZVWRestClient* client)
    : QRVMetadataOperation(std::nullopt, std::move(parameters), client)
{
}

// The id goes into the path by way of valueID(), and the parameters are passed on whole, id
// included.
void QRVPutPropertyValueOperation::send(Success success, Failure failure)
{
    client().putPropertyValuesWithID(valueID(), parameters(), std::move(success), std::move(failure));
}

std::optional<std::pair<QString, QString>> QRVPutPropertyValueOperation::cancelTarget() const
{
    return std::pair(QStringLiteral("PUT"), zvwsdk::ZVWRestClient::propertyValuePath(valueID()));
}

QString QRVPutPropertyValueOperation::failureLine() const
{
    return QStringLiteral("[QRVPutPropertyValueOperation] Error: putPropertyValues | %1");
}

QRVDeletePropertyValueOperation::QRVDeletePropertyValueOperation(Dictionary parameters, zvwsdk::ZVWRestClient* client)
    : QRVMetadataOperation(std::nullopt, std::move(parameters), client)
{
}

void QRVDeletePropertyValueOperation::send(Success success, Failure failure)
{
    // The client's delete answers without content, while Success expects a dictionary, so an empty
    // one is passed.
    client().deletePropertyValuesWithID(
        valueID(), [success = std::move(success)] { success(Dictionary {}); }, std::move(failure));
}

std::optional<std::pair<QString, QString>> QRVDeletePropertyValueOperation::cancelTarget() const
{
    return std::pair(QStringLiteral("DELETE"), zvwsdk::ZVWRestClient::propertyValuePath(valueID()));
}

QString QRVDeletePropertyValueOperation::failureLine() const
{
    return QStringLiteral("[QRVDeletePropertyValueOperation] Error | %1");
}

QRVPatchTagsOperation::QRVPatchTagsOperation(
    classic_records::QRVItem item, Dictionary parameters, zvwsdk::ZVWRestClient* client)
    : QRVMetadataOperation(std::move(item), std::move(parameters), client)
{
}

// Like the post operation, takes the target from the item rather than from an id in the
// parameters.
void QRVPatchTagsOperation::send(Success success, Failure failure)
{
    const auto target = item().value_or(classic_records::QRVItem {});
    client().patchTagsWithItemID(
        target.identifier.value_or(QString()), target.isFolder(), parameters(), std::move(success), std::move(failure));
}

QString QRVPatchTagsOperation::failureLine() const
{
    return QStringLiteral("[QRVPatchTagsOperation] Error: patchTags | %1");
}

} // namespace tessra::classic_actions
