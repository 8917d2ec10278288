#pragma once

#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/classic_actions/QRVDirectItemMail.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/OperationQueue.h>
#include <tessra/network/TransferSession.h>
#include <tessra/network/UploadBody.h>

#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::classic_records {
class QRVUsersManager;
}

namespace tessra::zvwsdk {
class ZVWRestClient;
struct ZVWSessionManager;
}

namespace tessra::classic_actions {

class QRVDirectItemMailOperation;

enum class DirectItemMailTaskState { Running, Canceling, Completed };

// Told of one delivery's course, from the operation's threads: a delegate
// that touches views moves to the main queue itself.
class QRVDirectItemMailOperationDelegate {
public:
    virtual ~QRVDirectItemMailOperationDelegate() = default;
    virtual void directItemMailOperationWillStartOperation(QRVDirectItemMailOperation&) { }
    // Before the result.
    virtual void directItemMailOperationDidEndOperation(QRVDirectItemMailOperation&) { }
    virtual void directItemMailOperationDidSucceed(QRVDirectItemMailOperation&, const QRVItemMail&) { }
    virtual void directItemMailOperationDidFail(QRVDirectItemMailOperation&, const foundation::Error&) { }
    // The fraction of the request body sent, within 0 to 1.
    virtual void directItemMailOperationDidUpdateProgress(
        QRVDirectItemMailOperation&, double /*fraction*/, DirectItemMailTaskState)
    {
    }
};

// Where an operation sends and reports.
struct DirectItemMailEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr; // none: the shared client
    const classic_records::QRVUsersManager* accountCache = nullptr; // none: the shared cache
    DirectItemMailOutcomeReporter reporter = {}; // none: the outcome is only logged
};

// One direct item mail: the delivery fields and the local files in one
// streamed multipart POST to "/item_mails/direct". An asynchronous operation
// that finishes once on every path (cancelled before it starts, no fresh
// session, an unreadable file, the answer, a cancel mid-upload), so that it
// never keeps a place of its queue. A cancelled delivery reports nothing.
class QRVDirectItemMailOperation : public foundation::Operation {
public:
    using Environment = DirectItemMailEnvironment;

    static constexpr std::chrono::seconds defaultTimeoutForRequest { 86400 };
    static constexpr std::chrono::seconds defaultTimeoutForResource { 604800 };

    explicit QRVDirectItemMailOperation(QRVDirectItemMail mail, DirectItemMailEnvironment environment = {});
    ~QRVDirectItemMailOperation() override;

    bool isAsynchronous() const override { return true; }
    void start() override;
    void cancel() override;

    const QRVDirectItemMail& directItemMail() const { return m_mail; }
    void setDelegate(std::weak_ptr<QRVDirectItemMailOperationDelegate> delegate);

    // Without a byte moved for this long the upload fails; the whole upload
    // may take the other. Set before the operation starts.
    void setTimeoutIntervalForRequest(std::chrono::milliseconds timeout);
    void setTimeoutIntervalForResource(std::chrono::milliseconds timeout);

    // Told on the changing thread. "finished" turns true before "executing"
    // turns false.
    const foundation::Observable<bool>& executing() const { return m_executing; }
    const foundation::Observable<bool>& finished() const { return m_finished; }
    const foundation::Observable<qint64>& operatedTotalBytes() const { return m_operated; }
    // -1 while unknown.
    const foundation::Observable<qint64>& expectedTotalBytes() const { return m_expected; }
    std::optional<foundation::Error> error() const;

    // The form fields of the delivery parameters, flattened as the service
    // reads them: keys in ascending order, "a[b]" inside a dictionary, "a[]"
    // for array elements; booleans "1"/"0", null empty.
    static QList<network::MultipartForm::Field> formFields(const foundation::Dictionary& parameters);
    // "Boundary+" and two random 32-bit values in upper-case hexadecimal.
    static QByteArray makeBoundary();

protected:
    void main() override;

private:
    void send(const zvwsdk::ZVWSessionManager& session);
    void completed(network::TransferResult result);
    // Stores the failure, tells the delegate (or reports) and ends.
    void fail(const foundation::Error& error);
    void end();
    std::shared_ptr<QRVDirectItemMailOperationDelegate> delegate() const;
    zvwsdk::ZVWRestClient& client() const;

    const QRVDirectItemMail m_mail;
    const Environment m_environment;
    mutable std::mutex m_mutex;
    std::weak_ptr<QRVDirectItemMailOperationDelegate> m_delegate;
    std::optional<foundation::Error> m_error;
    network::TransferTask m_task;
    bool m_ended = false;
    std::chrono::milliseconds m_requestTimeout { defaultTimeoutForRequest };
    std::chrono::milliseconds m_resourceTimeout { defaultTimeoutForResource };
    foundation::Observable<bool> m_executing { false };
    foundation::Observable<bool> m_finished { false };
    foundation::Observable<qint64> m_operated { 0 };
    foundation::Observable<qint64> m_expected { -1 };
};

} // namespace tessra::classic_actions
