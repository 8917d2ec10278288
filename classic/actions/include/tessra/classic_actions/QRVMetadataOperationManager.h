#pragma once

#include <tessra/classic_actions/QRVMetadataOperations.h>
#include <tessra/classic_records/QRVItemProperty.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/OperationQueue.h>

#include <memory>
#include <vector>

namespace tessra::classic_actions {

// The one queue of metadata requests: three at a time. operationCount
// mirrors the queue's count and is told on the thread that changed it.
class QRVMetadataOperationManager {
public:
    static constexpr int width = 3;

    QRVMetadataOperationManager();
    // Stops counting and cancels what is still queued.
    ~QRVMetadataOperationManager();
    QRVMetadataOperationManager(const QRVMetadataOperationManager&) = delete;
    QRVMetadataOperationManager& operator=(const QRVMetadataOperationManager&) = delete;

    static QRVMetadataOperationManager& shared();

    // The operations, on `client` (none: the shared client).
    static std::shared_ptr<QRVPatchTagsOperation> patchTagsOperationWithItem(
        const classic_records::QRVItem& item, const foundation::Dictionary& parameters, zvwsdk::ZVWRestClient* client = nullptr);
    static std::shared_ptr<QRVPostPropertyValueOperation> postPropertyValueOperationWithItem(
        const classic_records::QRVItem& item, const foundation::Dictionary& parameters, zvwsdk::ZVWRestClient* client = nullptr);
    static std::shared_ptr<QRVPutPropertyValueOperation> putPropertyValueOperationWithParameters(
        const foundation::Dictionary& parameters, zvwsdk::ZVWRestClient* client = nullptr);
    static std::shared_ptr<QRVDeletePropertyValueOperation> deletePropertyValueOperationWithParameters(
        const foundation::Dictionary& parameters, zvwsdk::ZVWRestClient* client = nullptr);
    // By the parameter's type: 0 creates, 1 changes, 2 deletes; none for any
    // other type.
    static std::shared_ptr<QRVMetadataOperation> operationWithItem(const classic_records::QRVItem& item,
        const classic_records::QRVPropertyValueRequestParameter& parameter, zvwsdk::ZVWRestClient* client = nullptr);

    void addOperation(const std::shared_ptr<foundation::Operation>& operation);
    // Only when that very operation is on the queue.
    void cancelOperation(const std::shared_ptr<foundation::Operation>& operation);
    void cancelAll();
    std::vector<std::shared_ptr<foundation::Operation>> operations() const;
    const foundation::Observable<std::size_t>& operationCount() const { return operationCount_; }

private:
    foundation::OperationQueue queue_;
    foundation::Observable<std::size_t> operationCount_ { 0 };
    foundation::ObservationToken counting_;
};

} // namespace tessra::classic_actions
