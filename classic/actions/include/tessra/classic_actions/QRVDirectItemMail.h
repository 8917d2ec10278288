#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/OperationQueue.h>
#include <tessra/foundation/Value.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

namespace tessra::classic_actions {

// Local files to deliver by e-mail with the delivery's request parameters.
// The parameters hold the password: never log them. Thread-safe.
class QRVDirectItemMail {
public:
    QRVDirectItemMail(QList<QUrl> urls, foundation::Dictionary parametersForAPI);
    QRVDirectItemMail(const QRVDirectItemMail& other);
    QRVDirectItemMail& operator=(const QRVDirectItemMail& other);

    QList<QUrl> urls() const;
    void setUrls(QList<QUrl> urls);
    foundation::Dictionary parametersForAPI() const;
    void setParametersForAPI(foundation::Dictionary parameters);
    // The files' names in order, joined by ", ".
    QString displayName() const;

    // The same number of files, each of one found among the other's; the
    // order does not count.
    bool operator==(const QRVDirectItemMail& other) const;

private:
    mutable std::mutex m_mutex;
    QList<QUrl> m_urls;
    foundation::Dictionary m_parameters;
};

class QRVDirectItemMailOperation;

// Reports the outcome of a delivery whose delegate has gone (its window was
// closed): the files and the failure, none for success. Any thread.
using DirectItemMailOutcomeReporter
    = std::function<void(const QList<QUrl>& urls, const std::optional<foundation::Error>& error)>;

// The one queue of direct item-mail uploads: three at a time.
// operationCount mirrors the queue's count, told on the changing thread.
class QRVDirectItemMailManager {
public:
    static constexpr int width = 3;

    QRVDirectItemMailManager();
    // Stops counting and cancels what is still queued.
    ~QRVDirectItemMailManager();
    QRVDirectItemMailManager(const QRVDirectItemMailManager&) = delete;
    QRVDirectItemMailManager& operator=(const QRVDirectItemMailManager&) = delete;

    static QRVDirectItemMailManager& sharedManager();
    // A new operation for the mail on the shared client and account cache,
    // reporting through the shared manager's reporter.
    static std::shared_ptr<QRVDirectItemMailOperation> operationWithDirectItemMail(const QRVDirectItemMail& mail);
    // Set once by the application (its user notifications).
    void setOutcomeReporter(DirectItemMailOutcomeReporter reporter);
    DirectItemMailOutcomeReporter outcomeReporter() const;

    void addOperation(const std::shared_ptr<foundation::Operation>& operation);
    // Only when that very operation is on the queue.
    void cancelOperation(const std::shared_ptr<foundation::Operation>& operation);
    void cancelAll();
    std::vector<std::shared_ptr<foundation::Operation>> operations() const;
    const foundation::Observable<std::size_t>& operationCount() const { return m_operationCount; }

private:
    foundation::OperationQueue m_queue;
    foundation::Observable<std::size_t> m_operationCount { 0 };
    foundation::ObservationToken m_counting;
    mutable std::mutex m_reporterMutex;
    DirectItemMailOutcomeReporter m_reporter;
};

} // namespace tessra::classic_actions
