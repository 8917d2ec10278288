/*
 * Makes the operations that change an item's tags and property values, and runs them on one queue
 * of limited width. The factory methods only build an operation; it starts after the caller gives
 * it to addOperation(). For property values, operationWithItem() picks the kind of operation from
 * the request parameter's type. An observer mirrors the queue's operation count into
 * operationCount_ and logs it.
 */
#include <tessra/classic_actions/QRVMetadataOperationManager.h>

#include "MetadataLog.h"

#include <algorithm>

namespace tessra::classic_actions {

using classic_records::QRVItem;
using classic_records::QRVPropertyValueRequestParameter;
using foundation::Dictionary;

QRVMetadataOperationManager::QRVMetadataOperationManager()
    : queue_(QStringLiteral("QRVMetadataOperationManager"))
{
    queue_.setMaxConcurrentOperationCount(width);
    counting_ = queue_.observeOperationCount([this](std::size_t, std::size_t count) {
        operationCount_.set(count);
        TESSRA_LOG_INFO(metadataLogger(), "observeValueForKeyPath",
            QStringLiteral("[MetadataOperationManager] operationCount: %1").arg(count));
    });
}

QRVMetadataOperationManager::~QRVMetadataOperationManager()
{
    // The observer captures this and logs, so it is dropped before the cancellation can change the
    // count.
    counting_.reset();
    queue_.cancelAllOperations();
}

QRVMetadataOperationManager& QRVMetadataOperationManager::shared()
{
    // Allocated once and never deleted, so the queue stays usable while other statics are torn
    // down at exit.
    static QRVMetadataOperationManager* manager = new QRVMetadataOperationManager();
    return *manager;
}

std::shared_ptr<QRVPatchTagsOperation> QRVMetadataOperationManager::patchTagsOperationWithItem(
    const QRVItem& item, const Dictionary& parameters, zvwsdk::ZVWRestClient* client)
{
    return std::make_shared<QRVPatchTagsOperation>(item, parameters, client);
}

std::shared_ptr<QRVPostPropertyValueOperation> QRVMetadataOperationManager::postPropertyValueOperationWithItem(
    const QRVItem& item, const Dictionary& parameters, zvwsdk::ZVWRestClient* client)
{
    return std::make_shared<QRVPostPropertyValueOperation>(item, parameters, client);
}

std::shared_ptr<QRVPutPropertyValueOperation> QRVMetadataOperationManager::putPropertyValueOperationWithParameters(
    const Dictionary& parameters, zvwsdk::ZVWRestClient* client)
{
    return std::make_shared<QRVPutPropertyValueOperation>(parameters, client);
}

std::shared_ptr<QRVDeletePropertyValueOperation> QRVMetadataOperationManager::deletePropertyValueOperationWithParameters(
    const Dictionary& parameters, zvwsdk::ZVWRestClient* client)
{
    return std::make_shared<QRVDeletePropertyValueOperation>(parameters, client);
}

// A post needs the item, as its request is addressed by it; put and remove ignore the item and
// find the value by the id in the parameters. An unknown type gives nullptr, which addOperation()
// ignores, so the result may be passed on unchecked.
std::shared_ptr<QRVMetadataOperation> QRVMetadataOperationManager::operationWithItem(
    const QRVItem& item, const QRVPropertyValueRequestParameter& parameter, zvwsdk::ZVWRestClient* client)
{
    switch (parameter.type) {
    case QRVPropertyValueRequestParameter::post:
        return postPropertyValueOperationWithItem(item, parameter.parameters, client);
    case QRVPropertyValueRequestParameter::put:
        return putPropertyValueOperationWithParameters(parameter.parameters, client);
    case QRVPropertyValueRequestParameter::remove:
        return deletePropertyValueOperationWithParameters(parameter.parameters, client);
    default:
        return nullptr;
    }
}

void QRVMetadataOperationManager::addOperation(const std::shared_ptr<foundation::Operation>& operation)
{
    if (operation) {
        queue_.addOperation(operation);
    }
}

void QRVMetadataOperationManager::cancelOperation(const std::shared_ptr<foundation::Operation>& operation)
{
    // A snapshot of the queue is searched by pointer, so null, foreign or no longer queued
    // operations are not touched.
    const auto queued = queue_.operations();
    if (operation && std::find(queued.begin(), queued.end(), operation) != queued.end()) {
        operation->cancel();
    }
}

void QRVMetadataOperationManager::cancelAll()
{
    queue_.cancelAllOperations();
}

std::vector<std::shared_ptr<foundation::Operation>> QRVMetadataOperationManager::operations() const
{
    return queue_.operations();
}

} // namespace tessra::classic_actions
