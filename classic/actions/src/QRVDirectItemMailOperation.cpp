/*
 * Uploads the files and parameters of one mail as a multipart form and reports the outcome at most
 * once. The path runs from start() through main(), which asks the client for a session, to send(),
 * which builds the form and starts the transfer, and on to completed(). Errors before the transfer
 * go to fail(), and a cancellation while running goes to end(). These three endings race for
 * m_ended under m_mutex, and the first to set it settles the operation. Session and transfer
 * callbacks use callbackQueue() and hold weak references, so they do nothing once the operation is
 * gone.
 */
#include <tessra/classic_actions/QRVDirectItemMailOperation.h>

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>
#include <tessra/network/URLError.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>

namespace tessra::classic_actions {

using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

const logging::Logger& operationLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("DirectItemMailOperation"));
    return logger;
}

// The operations' callbacks, one at a time. Lives as long as the process, as
// transfers may still report while statics are torn down.
foundation::DispatchQueue& callbackQueue()
{
    static foundation::DispatchQueue* const queue
        = new foundation::DispatchQueue(QStringLiteral("com.harrowfield.TessraOSX.DirectItemMailOperation"));
    return *queue;
}

const QString directItemMailErrorDomain = QStringLiteral("QRVDirectItemMailErrorDomain");

// Turns nested parameters into flat form fields by recursion, the name growing with the depth: {a:
// {b: x}, c: [y, z]} becomes a[b]=x, c[]=y and c[]=z. An empty dictionary or array adds no field,
// while a null adds one with empty content.
void flatten(const QString& name, const Value& value, QList<network::MultipartForm::Field>& fields)
{
    if (const Dictionary* dictionary = value.asDictionary()) {
        for (const auto& [key, element] : *dictionary) {
            flatten(name.isEmpty() ? key : QStringLiteral("%1[%2]").arg(name, key), element, fields);
        }
        return;
    }
    if (const foundation::Array* array = value.asArray()) {
        for (const Value& element : *array) {
            flatten(name + QStringLiteral("[]"), element, fields);
        }
        return;
    }
    QByteArray content;
    if (value.isNull()) {
        content = {};
    } else if (const QByteArray* data = value.asData()) {
        content = *data;
    } else if (const QString* text = value.asString()) {
        content = text->toUtf8();
    } else {
        content = value.description().toUtf8();
    }
    fields.append({ name, content });
}

// The user's languages, the first with q=1 and each next one 0.1 less, up
// to the first at 0.5 or below.
QByteArray acceptLanguage()
{
    QStringList parts;
    double q = 1.0;
    for (const QString& language : QLocale::system().uiLanguages()) {
        // For de, en and fr this gives de;q=1, en;q=0.9, fr;q=0.8.
        parts.append(QStringLiteral("%1;q=%2").arg(language, QString::number(q, 'g', 1)));
        // Taking away 0.1 repeatedly is not exact in binary, so 0.5 is compared with a small
        // tolerance; the size limit stops at the same sixth language.
        if (q <= 0.5 + 1e-9 || parts.size() == 6) {
            break;
        }
        q -= 0.1;
    }
    return parts.join(QStringLiteral(", ")).toLatin1();
}

QByteArray userAgent()
{
    const QString name = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("TessraOSX")
                                                                       : QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    // The three-argument arg() replaces all places at once, so a percent sign in the application
    // name is not taken for a placeholder.
    QByteArray text = QStringLiteral("%1/%2 (Linux %3)").arg(name, version, QSysInfo::kernelVersion()).toUtf8();
    // Only printable ASCII goes into a header.
    text.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e; });
    return text;
}

// The type registry's answer by file name, kept per extension for one form:
// a delivery of thousands of files asks once per extension.
class MimeTypes {
public:
    QByteArray forFile(const QString& fileName)
    {
        // The search starts at index 1, so the leading dot of a hidden file is no extension:
        // .profile has no key and is looked up each time. The key runs from the first dot found,
        // which keeps a.tar.gz (.tar.gz) apart from a.gz (.gz).
        const qsizetype dot = fileName.indexOf(QLatin1Char('.'), 1);
        const QString key = dot > 0 ? fileName.mid(dot) : QString();
        if (!key.isEmpty()) {
            if (const auto found = m_byExtension.constFind(key); found != m_byExtension.constEnd()) {
                return *found;
            }
        }
        static const QMimeDatabase database;
        const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        QByteArray name
            = type.isValid() && !type.isDefault() ? type.name().toLatin1() : QByteArrayLiteral("application/octet-stream");
        if (!key.isEmpty()) {
            m_byExtension.insert(key, name);
        }
        return name;
    }

private:
    QHash<QString, QByteArray> m_byExtension;
};

bool isCancellation(const Error& error)
{
    return error.domain() == network::kURLErrorDomain && error.code() == network::URLErrorCancelled;
}

} // namespace

QRVDirectItemMailOperation::QRVDirectItemMailOperation(QRVDirectItemMail mail, DirectItemMailEnvironment environment)
    : m_mail(std::move(mail))
    , m_environment(std::move(environment))
{
}

// The last reference may go while a transfer runs; it is cancelled here, and its weak handlers
// then find nothing to call.
QRVDirectItemMailOperation::~QRVDirectItemMailOperation()
{
    std::lock_guard lock(m_mutex);
    m_task.cancel();
}

void QRVDirectItemMailOperation::setDelegate(std::weak_ptr<QRVDirectItemMailOperationDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

// The returned strong reference keeps the delegate alive during the caller's use; it is null when
// none was set or it is gone.
std::shared_ptr<QRVDirectItemMailOperationDelegate> QRVDirectItemMailOperation::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

// Takes effect only when set before send() copies it into the transfer options; the same holds for
// the resource timeout.
void QRVDirectItemMailOperation::setTimeoutIntervalForRequest(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    m_requestTimeout = timeout;
}

void QRVDirectItemMailOperation::setTimeoutIntervalForResource(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    m_resourceTimeout = timeout;
}

std::optional<Error> QRVDirectItemMailOperation::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

// An injected client is held by plain pointer, so it must outlive the operation.
zvwsdk::ZVWRestClient& QRVDirectItemMailOperation::client() const
{
    return m_environment.client != nullptr ? *m_environment.client : zvwsdk::ZVWRestClient::sharedClient();
}

QList<network::MultipartForm::Field> QRVDirectItemMailOperation::formFields(const Dictionary& parameters)
{
    QList<network::MultipartForm::Field> fields;
    flatten(QString(), Value(parameters), fields);
    return fields;
}

// Two random 32-bit numbers, each padded to eight digits, so 0xAB becomes 000000AB and the
// boundary has a fixed length of 25 characters.
QByteArray QRVDirectItemMailOperation::makeBoundary()
{
    auto* random = QRandomGenerator::system();
    const auto hex = [](quint32 value) { return QByteArray::number(value, 16).rightJustified(8, '0').toUpper(); };
    return "Boundary+" + hex(random->generate()) + hex(random->generate());
}

void QRVDirectItemMailOperation::start()
{
    if (const auto told = delegate()) {
        told->directItemMailOperationWillStartOperation(*this);
    }
    if (isCancelled()) {
        // Never ran: the queue still gets its place back.
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_finished.set(true);
    }
    Operation::start();
}

void QRVDirectItemMailOperation::main()
{
    m_executing.set(true);
    // -1 stands for an unknown total until send() has measured the form.
    m_expected.set(-1);
    // weak_from_this() works only for an operation owned by a shared_ptr; otherwise both callbacks
    // would find nothing and the operation would not finish.
    const std::weak_ptr<Operation> weak = weak_from_this();
    client().httpSessionManagerWithSuccess(
        [weak](const zvwsdk::ZVWSessionManager& session) {
            if (const auto self = std::static_pointer_cast<QRVDirectItemMailOperation>(weak.lock())) {
                self->send(session);
            }
        },
        [weak](const Error& error) {
            if (const auto self = std::static_pointer_cast<QRVDirectItemMailOperation>(weak.lock())) {
                TESSRA_LOG_ERROR(operationLogger(), "main",
                    QStringLiteral("[DirectItemMailOperation] ERROR: Refresh Access Token: ") + error.localizedDescription());
                self->fail(error);
            }
        },
        &callbackQueue());
}

// Runs on callbackQueue() once a session is there. Builds the address and the form, and starts the
// upload; a failure on the way ends in fail() and sends nothing.
void QRVDirectItemMailOperation::send(const zvwsdk::ZVWSessionManager& session)
{
    QString address = session.apiBaseURL.toString() + QStringLiteral("/item_mails/direct");
    const classic_records::QRVUsersManager& accounts = m_environment.accountCache != nullptr
        ? *m_environment.accountCache
        : classic_records::QRVUsersManager::sharedManager();
    if (const auto enterprise = accounts.currentEnterprise();
        enterprise && enterprise->storageType == QStringLiteral("OBJECT STORAGE")) {
        address += QStringLiteral("?tmp_root_type=WEB");
    }

    network::MultipartForm form(makeBoundary());
    for (network::MultipartForm::Field& field : formFields(m_mail.parametersForAPI())) {
        form.addField(std::move(field.name), std::move(field.value));
    }
    MimeTypes mimeTypes;
    // Every file is checked before anything is sent: a delivery with fewer
    // files than chosen would be reported as a success.
    for (const QUrl& url : m_mail.urls()) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        QFile probe(path);
        // isFile() refuses folders and missing paths, and the trial open refuses files that exist
        // but may not be read.
        if (!url.isLocalFile() || !info.isFile() || !probe.open(QIODevice::ReadOnly)) {
            // A URL that is not local gives an empty path and so no file name; the message then
            // shows the URL itself.
            const QString name = info.fileName().isEmpty() ? url.toDisplayString() : info.fileName();
            TESSRA_LOG_ERROR(operationLogger(), "send",
                QStringLiteral("[DirectItemMailOperation] Error: Append data to form data |%1").arg(name));
            fail(Error::withDescription(
                directItemMailErrorDomain, 1, classic_texts::LocalizedStrings::directItemMailAlertUnreadableFile(name)));
            return;
        }
        form.addFile({ QStringLiteral("files[]"), path, info.fileName(), mimeTypes.forFile(info.fileName()) });
    }
    const auto segments = form.segments();
    if (!segments.ok()) {
        TESSRA_LOG_ERROR(operationLogger(), "send",
            QStringLiteral("[DirectItemMailOperation] ERROR: Create multiparFromRequest | %1")
                .arg(segments.error().description()));
        fail(segments.error());
        return;
    }
    // The sum of the segment lengths is the size of the body, and serves as the expected total
    // until the transfer names its own.
    qint64 total = 0;
    for (const auto& segment : segments.value()) {
        total += segment.length;
    }

    network::TransferOptions options;
    network::TransferHandlers handlers;
    const std::weak_ptr<Operation> weak = weak_from_this();
    handlers.queue = &callbackQueue();
    handlers.progress = [weak](const network::TransferProgress& progress) {
        const auto self = std::static_pointer_cast<QRVDirectItemMailOperation>(weak.lock());
        if (!self) {
            return;
        }
        // -1 means the transfer knows no total, so the measured one stays.
        if (progress.totalBytesToSend != -1) {
            self->m_expected.set(progress.totalBytesToSend);
        }
        self->m_operated.set(progress.bytesSent);
        // For 250 of 1000 bytes the fraction below is 0.25, and the clamp holds it at 1.0 should
        // more bytes be counted than expected.
        const qint64 expected = self->m_expected.get();
        // An unknown or empty total divides nothing.
        const double fraction = expected > 0
            ? std::clamp(static_cast<double>(progress.bytesSent) / static_cast<double>(expected), 0.0, 1.0)
            : 0.0;
        if (const auto told = self->delegate()) {
            told->directItemMailOperationDidUpdateProgress(*self, fraction, DirectItemMailTaskState::Running);
        }
    };
    handlers.completion = [weak](network::TransferResult result) {
        if (const auto self = std::static_pointer_cast<QRVDirectItemMailOperation>(weak.lock())) {
            self->completed(std::move(result));
        }
    };
    network::HttpHeaders headers { { "Accept-Language", acceptLanguage() }, { "User-Agent", userAgent() } };
    m_expected.set(total);

    // The check and the storing of m_task share one lock with end(): either end() finds the task
    // and cancels it, or this sees m_ended and starts nothing. Posting without the lock would let
    // a cancellation slip in between and leave the upload running.
    std::lock_guard lock(m_mutex);
    if (isCancelled() || m_ended) {
        return;
    }
    // The names shift here: the request interval becomes the idle timeout, and the resource
    // interval becomes the timeout of the request.
    options.idleTimeout = m_requestTimeout;
    options.requestTimeout = m_resourceTimeout;
    TESSRA_LOG_INFO(operationLogger(), "send", QStringLiteral("[DirectItemMailOperation] Start uploading..."));
    m_task = client().postMultipartForm(
        session, QUrl(address), std::move(form), std::move(headers), options, std::move(handlers));
}

// Settles a finished transfer: first it claims m_ended, then tells the delegate that the operation
// is over, then sorts the result into a success or a failure and reports it. A transport error, a
// 2xx status without a usable item mail and any other status all count as failures.
void QRVDirectItemMailOperation::completed(network::TransferResult result)
{
    TESSRA_LOG_INFO(operationLogger(), "completed", QStringLiteral("[DirectItemMailOperation] Finish uploading"));
    if (result.error) {
        TESSRA_LOG_INFO(operationLogger(), "completed",
            QStringLiteral("[DirectItemMailOperation] %1").arg(result.error->description()));
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return; // cancelled: already over, and nothing to report
        }
        m_ended = true;
        if (result.error) {
            m_error = result.error;
        }
    }
    m_finished.set(true);
    // Held for the rest of the method, so the end and the outcome reach the same delegate even if
    // it is replaced meanwhile.
    const auto told = delegate();
    if (told) {
        told->directItemMailOperationDidEndOperation(*this);
    }
    std::optional<Error> failure = result.error;
    std::optional<QRVItemMail> itemMail;
    if (!failure && result.statusCode >= 200 && result.statusCode < 300) {
        const auto parsed = foundation::parseJson(result.body);
        if (!parsed.ok()) {
            TESSRA_LOG_ERROR(operationLogger(), "completed",
                QStringLiteral("[DirectItemMailOperation] ERROR: NSJSONSerialization: %1").arg(parsed.error().description()));
        }
        const Dictionary* answer = parsed.ok() ? parsed.value().asDictionary() : nullptr;
        itemMail = answer != nullptr ? QRVItemMail::fromDictionary(*answer) : std::nullopt;
        // A success without the created item mail is no success to report.
        if (!itemMail) {
            failure = network::makeURLError(network::URLErrorBadServerResponse);
        }
    } else if (!failure) {
        const Error serviceError = zvwsdk::tessra_errorFromHTTPURLResponse(result.statusCode, result.body);
        // The status and the service's code only: the body may echo the fields.
        TESSRA_LOG_ERROR(operationLogger(), "completed",
            QStringLiteral("[DirectItemMailOperation] ERROR: *** Invalid HTTP Response *** status_code: %1 code: %2")
                .arg(result.statusCode)
                .arg(zvwsdk::tessraErrorCode(serviceError).value_or(QString())));
        failure = serviceError;
    }
    if (failure) {
        {
            std::lock_guard lock(m_mutex);
            m_error = failure;
        }
        // A cancellation stays in m_error but is not reported. The reporter is only the fallback
        // when no delegate was there.
        if (!isCancellation(*failure)) {
            if (told) {
                told->directItemMailOperationDidFail(*this, *failure);
            } else if (m_environment.reporter) {
                m_environment.reporter(m_mail.urls(), failure);
            }
        }
    } else if (told) {
        told->directItemMailOperationDidSucceed(*this, *itemMail);
    } else if (m_environment.reporter) {
        m_environment.reporter(m_mail.urls(), std::nullopt);
    }
    m_executing.set(false);
    finish();
}

// Ends an operation whose upload never began, be it for want of a session, an unreadable file or a
// form that could not be built. Does nothing if end() was first.
void QRVDirectItemMailOperation::fail(const Error& error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_error = error;
    }
    m_finished.set(true);
    const auto told = delegate();
    if (told) {
        // The window leaves its sending state on every ending, not only after an upload.
        told->directItemMailOperationDidEndOperation(*this);
        told->directItemMailOperationDidFail(*this, error);
    } else if (m_environment.reporter) {
        m_environment.reporter(m_mail.urls(), error);
    }
    m_executing.set(false);
    finish();
}

// Ends a running operation at once on cancellation, without waiting for the transfer to answer.
// Neither delegate nor reporter is told; a late answer of the cancelled task finds m_ended set in
// completed() and stops there.
void QRVDirectItemMailOperation::end()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_task.cancel();
        if (!m_error) {
            m_error = network::makeURLError(network::URLErrorCancelled);
        }
    }
    m_finished.set(true);
    m_executing.set(false);
    finish();
}

void QRVDirectItemMailOperation::cancel()
{
    if (isCancelled() || isFinished()) {
        return;
    }
    Operation::cancel();
    // A waiting operation ends when the queue starts it, without a request.
    if (isExecuting()) {
        end();
    }
}

} // namespace tessra::classic_actions
