#pragma once

#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/OperationQueue.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <mutex>
#include <optional>
#include <utility>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions {

// Posted on the default centre, on the main queue, when a metadata request
// fails: "operation" (the operation's name), "error" (the localized
// description) and "parameters".
inline const QString metadataOperationDidFailNotification
    = QStringLiteral("com.harrowfield.Tessra.MetadataOperationDidFail");

// One metadata request as an asynchronous operation: it finishes once on
// every path (cancelled before it starts: without a request). A failure is
// logged and announced; a cancelled request is no failure.
class QRVMetadataOperation : public foundation::Operation {
public:
    bool isAsynchronous() const override { return true; }
    void cancel() override;

    std::optional<classic_records::QRVItem> item() const;
    void setItem(std::optional<classic_records::QRVItem> item);
    foundation::Dictionary parameters() const;
    void setParameters(foundation::Dictionary parameters);

    // "post_property_value", "put_property_value", "delete_property_value"
    // or "patch_tag".
    virtual QString operationName() const = 0;

protected:
    using Success = std::function<void(const foundation::Dictionary&)>;
    using Failure = std::function<void(const foundation::Error&)>;

    QRVMetadataOperation(
        std::optional<classic_records::QRVItem> item, foundation::Dictionary parameters, zvwsdk::ZVWRestClient* client);

    void main() override;
    // Sends the request; exactly one of the blocks runs.
    virtual void send(Success success, Failure failure) = 0;
    // The request to withdraw on cancellation (method, path as the client
    // registered it); none: nothing is withdrawn.
    virtual std::optional<std::pair<QString, QString>> cancelTarget() const = 0;
    // The log line of a failure; %1 is the error.
    virtual QString failureLine() const = 0;
    zvwsdk::ZVWRestClient& client() const;
    // The parameters' "id" entry as text.
    QString valueID() const;

private:
    void failed(const foundation::Error& error);

    zvwsdk::ZVWRestClient* const client_;
    mutable std::mutex mutex_;
    std::optional<classic_records::QRVItem> item_;
    foundation::Dictionary parameters_;
};

// Creates a property value of the item.
class QRVPostPropertyValueOperation final : public QRVMetadataOperation {
public:
    QRVPostPropertyValueOperation(classic_records::QRVItem item, foundation::Dictionary parameters,
        zvwsdk::ZVWRestClient* client = nullptr);
    QString operationName() const override { return QStringLiteral("post_property_value"); }

protected:
    void send(Success success, Failure failure) override;
    std::optional<std::pair<QString, QString>> cancelTarget() const override;
    QString failureLine() const override;
};

// Changes the property value named by the parameters' "id".
class QRVPutPropertyValueOperation final : public QRVMetadataOperation {
public:
    explicit QRVPutPropertyValueOperation(foundation::Dictionary parameters, zvwsdk::ZVWRestClient* client = nullptr);
    QString operationName() const override { return QStringLiteral("put_property_value"); }

protected:
    void send(Success success, Failure failure) override;
    std::optional<std::pair<QString, QString>> cancelTarget() const override;
    QString failureLine() const override;
};

// Deletes the property value named by the parameters' "id" ("name": the
// property's). Without a usable "id" it fails without a request.
class QRVDeletePropertyValueOperation final : public QRVMetadataOperation {
public:
    explicit QRVDeletePropertyValueOperation(
        foundation::Dictionary parameters, zvwsdk::ZVWRestClient* client = nullptr);
    QString operationName() const override { return QStringLiteral("delete_property_value"); }

protected:
    void send(Success success, Failure failure) override;
    std::optional<std::pair<QString, QString>> cancelTarget() const override;
    QString failureLine() const override;
};

// Replaces the item's tags ({"tags": [texts]}).
class QRVPatchTagsOperation final : public QRVMetadataOperation {
public:
    QRVPatchTagsOperation(classic_records::QRVItem item, foundation::Dictionary parameters,
        zvwsdk::ZVWRestClient* client = nullptr);
    QString operationName() const override { return QStringLiteral("patch_tag"); }

protected:
    void send(Success success, Failure failure) override;
    std::optional<std::pair<QString, QString>> cancelTarget() const override { return std::nullopt; }
    QString failureLine() const override;
};

} // namespace tessra::classic_actions
