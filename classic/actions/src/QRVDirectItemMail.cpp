/*
 * Holds a mail's file URLs and API parameters behind a mutex, and runs the operations that upload
 * such mails on one queue of limited width. A caller builds an operation with
 * operationWithDirectItemMail(), which hands it the shared manager's current outcome reporter, and
 * then passes it to addOperation() to have it run. The queue's operation count is mirrored into
 * m_operationCount.
 */
#include <tessra/classic_actions/QRVDirectItemMail.h>

#include <tessra/classic_actions/QRVDirectItemMailOperation.h>

#include <QStringList>

#include <algorithm>

namespace tessra::classic_actions {

QRVDirectItemMail::QRVDirectItemMail(QList<QUrl> urls, foundation::Dictionary parametersForAPI)
    : m_urls(std::move(urls))
    , m_parameters(std::move(parametersForAPI))
{
}

// Reads through the other object's locking getters, since its fields may be changing on another
// thread; the mutex itself is not copied.
QRVDirectItemMail::QRVDirectItemMail(const QRVDirectItemMail& other)
    : m_urls(other.urls())
    , m_parameters(other.parametersForAPI())
{
}

QRVDirectItemMail& QRVDirectItemMail::operator=(const QRVDirectItemMail& other)
{
    if (this != &other) {
        // Both copies are taken before this object's lock, so two mutexes are never held at once
        // and a = b running beside b = a cannot deadlock.
        QList<QUrl> urls = other.urls();
        foundation::Dictionary parameters = other.parametersForAPI();
        std::lock_guard lock(m_mutex);
        m_urls = std::move(urls);
        m_parameters = std::move(parameters);
    }
    return *this;
}

QList<QUrl> QRVDirectItemMail::urls() const
{
    std::lock_guard lock(m_mutex);
    return m_urls;
}

void QRVDirectItemMail::setUrls(QList<QUrl> urls)
{
    std::lock_guard lock(m_mutex);
    m_urls = std::move(urls);
}

foundation::Dictionary QRVDirectItemMail::parametersForAPI() const
{
    std::lock_guard lock(m_mutex);
    return m_parameters;
}

void QRVDirectItemMail::setParametersForAPI(foundation::Dictionary parameters)
{
    std::lock_guard lock(m_mutex);
    m_parameters = std::move(parameters);
}

QString QRVDirectItemMail::displayName() const
{
    QStringList names;
    for (const QUrl& url : urls()) {
        names.append(url.fileName());
    }
    return names.join(QStringLiteral(", "));
}

// Compares the URLs as text and ignores their order, so [a, b] equals [b, a]; the parameters take
// no part.
bool QRVDirectItemMail::operator==(const QRVDirectItemMail& other) const
{
    const QList<QUrl> mine = urls();
    const QList<QUrl> theirs = other.urls();
    if (mine.size() != theirs.size()) {
        return false;
    }
    return std::all_of(mine.begin(), mine.end(), [&theirs](const QUrl& url) {
        return std::any_of(theirs.begin(), theirs.end(),
            [&url](const QUrl& candidate) { return candidate.toString() == url.toString(); });
    });
}

QRVDirectItemMailManager::QRVDirectItemMailManager()
    : m_queue(QStringLiteral("QRVDirectItemMailManager"))
{
    m_queue.setMaxConcurrentOperationCount(width);
    m_counting = m_queue.observeOperationCount([this](std::size_t, std::size_t count) { m_operationCount.set(count); });
}

QRVDirectItemMailManager::~QRVDirectItemMailManager()
{
    // The observer captures this, so it goes first; cancelling may still change the count.
    m_counting.reset();
    m_queue.cancelAllOperations();
}

QRVDirectItemMailManager& QRVDirectItemMailManager::sharedManager()
{
    // Never destroyed: uploads may still report while the process ends.
    static QRVDirectItemMailManager* manager = new QRVDirectItemMailManager();
    return *manager;
}

std::shared_ptr<QRVDirectItemMailOperation> QRVDirectItemMailManager::operationWithDirectItemMail(
    const QRVDirectItemMail& mail)
{
    // The reporter is copied in here, so a later setOutcomeReporter() reaches only operations made
    // after it.
    return std::make_shared<QRVDirectItemMailOperation>(
        mail, QRVDirectItemMailOperation::Environment { .reporter = sharedManager().outcomeReporter() });
}

void QRVDirectItemMailManager::setOutcomeReporter(DirectItemMailOutcomeReporter reporter)
{
    std::lock_guard lock(m_reporterMutex);
    m_reporter = std::move(reporter);
}

DirectItemMailOutcomeReporter QRVDirectItemMailManager::outcomeReporter() const
{
    std::lock_guard lock(m_reporterMutex);
    return m_reporter;
}

void QRVDirectItemMailManager::addOperation(const std::shared_ptr<foundation::Operation>& operation)
{
    if (operation) {
        m_queue.addOperation(operation);
    }
}

void QRVDirectItemMailManager::cancelOperation(const std::shared_ptr<foundation::Operation>& operation)
{
    const auto queued = m_queue.operations();
    // Only an operation still in this queue is cancelled; null, foreign or already removed ones
    // are left alone.
    if (operation && std::find(queued.begin(), queued.end(), operation) != queued.end()) {
        operation->cancel();
    }
}

void QRVDirectItemMailManager::cancelAll()
{
    m_queue.cancelAllOperations();
}

std::vector<std::shared_ptr<foundation::Operation>> QRVDirectItemMailManager::operations() const
{
    return m_queue.operations();
}

} // namespace tessra::classic_actions
