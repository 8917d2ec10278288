/*
 * Implements the client of a REST service on top of a network thread. A public method checks its
 * identifiers, describes the request as a Call and gives it to send() or sendReading(), which add
 * address, headers and credential from one mutex-guarded state. The raw answer is read into a
 * typed result, and the caller's success or failure block is usually posted to the queue it named.
 * Sign-in and refresh put the credential in that state, from where later API calls take their
 * bearer token. Settings with a valid address must be in place before such a call can leave.
 */
#include "tessra/zvwsdk/ZVWRestClient.h"

#include "Answers.h"
#include "NetworkThread.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/logging/Logger.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/FileLock.h>
#include <tessra/security/LibsecretKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>

#include <future>

namespace tessra::zvwsdk {

using foundation::Array;
using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::TaskExecutor;
using foundation::Value;

namespace detail {

// What the client's methods share with the blocks that run when an answer comes in. The fields
// that change after construction are read and written under the mutex; the logger is copied
// without it. Blocks that only need the state if it still exists hold it weakly and treat its
// absence as a cancelled call or skip the update.
struct ClientState {
    mutable std::mutex mutex;
    std::optional<ZVWRestClientSettings> settings;
    std::optional<ZVWOAuthCredential> credential;
    std::optional<std::pair<QString, QString>> device; // digest, uuid
    std::shared_ptr<security::Keychain> keychain;
    bool persist = false;
    // Empty means that refreshes run without a lock file.
    QString refreshLockPath;
    std::chrono::milliseconds timeout { 60000 };
    // A task stays here from just before it is submitted until its finish removes it, and
    // cancelMatching() searches this table. Requests from sendPreparedRequest() and
    // synchronousResource() are not entered, so the cancel methods by path or by sign-in do not
    // reach them.
    QHash<quint64, std::shared_ptr<Task>> inFlight;
    // One counter serves every kind of request, because the network thread keys its open requests
    // by this number: a repeated one would replace the entry of a request still running.
    quint64 lastTaskId = 0;
    QHash<QString, QUrl> playlists; // "<item id>/<format>" -> presigned playlist
    logging::Logger logger { QStringLiteral("ZVWSDK"), QStringLiteral("ZVWRestClient") };

    // Under the lock.
    std::shared_ptr<security::Keychain> keychainLocked()
    {
        // Created on first need, so a client that never reads or stores a credential does not open
        // the default keychain. The caller must already hold the mutex, which also keeps two
        // threads from creating one each.
        if (!keychain) {
            keychain = std::make_shared<security::LibsecretKeychain>();
        }
        return keychain;
    }
};

} // namespace detail

namespace {

using detail::ClientState;
using detail::Ending;
using detail::RawAnswer;
using detail::readAnswer;

const QString kTokenPath = QStringLiteral("/oauth/token");

// The item is found by the application's identifier prefix and the host alone. Settings that
// differ in other respects but name the same host therefore lead to the same stored credential.
security::KeychainItemAddress credentialAddress(const ZVWRestClientSettings& settings)
{
    return security::SharedKeychain::credentialItem(foundation::BundleInfo::main().appIdentifierPrefix(), settings.host());
}

// A null queue stands for the main queue, here and for every block that goes through deliver().
TaskExecutor& executorFor(TaskExecutor* queue)
{
    return queue != nullptr ? *queue : foundation::mainQueue();
}

// Posts the outcome to the caller's queue, where one of the two blocks runs: success with the
// value or failure with the error. An empty block is skipped. The queue is kept as a bare pointer
// until the answer comes, so it must outlive the call. Posting also means that the caller's code
// does not run on the network thread or under the client's mutex, from where it could not call
// back into the client.
template <class T>
void deliver(TaskExecutor* queue, Result<T> result, std::function<void(const T&)> success, FailureBlock failure)
{
    executorFor(queue).post([result = std::move(result), success = std::move(success), failure = std::move(failure)] {
        if (result.ok()) {
            if (success) {
                success(result.value());
            }
        } else if (failure) {
            failure(result.error());
        }
    });
}

// Tells the rest of the application about a refused credential or a forbidden account, in addition
// to the failure block. Other errors, such as a 404, return at once. Sign-in and refresh do not
// come through here, so a mistyped password raises no notification; nor do the avatar and group
// icon calls.
void postStatusNotification(const Error& error)
{
    if (!isTessraErrorDomain(error) || (error.code() != 401 && !isAccountForbiddenError(error))) {
        return;
    }
    Dictionary userInfo;
    // Only a 401 carries the service's own error code along, and only when the answer held one;
    // otherwise the dictionary stays empty.
    if (error.code() == 401) {
        if (const auto code = tessraErrorCode(error)) {
            userInfo = Dictionary { { kUnauthorizedErrorCodeKey, *code } };
        }
    }
    const QString name
        = error.code() == 401 ? kReceivedUnauthorizedErrorNotification : kReceivedForbiddenErrorNotification;
    // Posted to the main queue, since the answer blocks run on the network thread or on a caller's
    // queue and observers should not have to expect either.
    foundation::mainQueue().post(
        [name, userInfo] { foundation::NotificationCenter::defaultCenter().post(name, nullptr, userInfo); });
}

// Decides two things in sendReading(): an Api call gets the "/api/v1" prefix and the bearer token,
// a TokenEndpoint call gets its path as it stands and no Authorization header.
enum class Target { TokenEndpoint, Api };

// A request as the public methods describe it, without address, credential, device headers or
// timeout. Those are added when it is sent, so the later pages of a listing go out with whatever
// credential is in force by then.
struct Call {
    QByteArray method = {};
    QString path = {}; // under the API base, or the token path
    Target target = Target::Api;
    std::optional<QUrlQuery> query = {};
    std::optional<Dictionary> body = {};
    bool authTask = false;
    QByteArray accept = "application/json";
    // The path is already percent-encoded (a segment may hold an encoded "/").
    bool encodedPath = false;
    // Bytes that come in numbers at once (thumbnails): over the bulk-transfer
    // layer, read on this queue (the caller's), unless the settings relax the
    // certificate check, which only the Qt path can.
    TaskExecutor* bulkQueue = nullptr;
};

// What was true when the call was sent, handed to its answer block. adoptCredential() compares
// `base` with the settings in force when the answer arrives.
struct CallContext {
    QUrl base; // the web base the call went to
    // The answer is read on the caller's queue (a bulk call): its blocks may run at once.
    bool onCallerQueue = false;
};

// Sends the call; `onAnswer` runs once, on the network thread, or on the
// calling thread when nothing could be sent (the blocks are posted to their
// queue either way). `read` turns what came back into the caller's result.
template <class T>
void sendReading(const std::shared_ptr<ClientState>& state, detail::NetworkThread& network, const Call& call,
    Result<T> (*read)(const RawAnswer&), std::function<void(Result<T>, const CallContext&)> onAnswer)
{
    detail::PreparedRequest request;
    CallContext context;
    logging::Logger logger = state->logger;
    std::shared_ptr<detail::Task> task;
    {
        // The whole request is built under one lock, so that address, credential and device
        // headers come from the same moment: a setSettings() in between could otherwise pair one
        // host's token with another host's address.
        std::unique_lock lock(state->mutex);
        const auto base = state->settings ? state->settings->baseURL() : std::nullopt;
        if (!base) {
            // The block runs on this very thread and may use the client; std::mutex is not
            // recursive, so the lock must be gone first.
            lock.unlock();
            onAnswer(makeClientError(ClientErrorNotConfigured, QStringLiteral("The client has no valid settings.")),
                context);
            return;
        }
        const ZVWRestClientSettings& settings = *state->settings;
        context.base = *base;
        QUrl url = *base;
        // setPath replaces any path the base address had. "/users/me" becomes "/api/v1/users/me"
        // for an API call. DecodedMode takes the text literally, so a "%" in it is sent as "%25";
        // TolerantMode keeps an existing "%2F" as it is, which lets a segment contain an encoded
        // slash.
        url.setPath(call.target == Target::Api ? QStringLiteral("/api/v1") + call.path : call.path,
            call.encodedPath ? QUrl::TolerantMode : QUrl::DecodedMode);
        if (call.query) {
            url.setQuery(*call.query);
        }
        const auto addHeader = [&request](const char* name, const QByteArray& value) {
            request.headers.append(qMakePair(QByteArray(name), value));
        };
        request.method = call.method;
        request.url = url;
        request.timeout = state->timeout;
        // An empty relaxed host means full certificate verification. When it is set, it names the
        // one host whose invalid certificate the network thread lets through.
        request.relaxedHost = settings.allowInvalidCertificates() ? base->host() : QString();
        // Both must hold, because the bulk layer always verifies certificates. With a relaxed host
        // the same call takes the Qt path, its answer comes in on the network thread, and the
        // block learns from this flag that it has to post.
        context.onCallerQueue = call.bulkQueue != nullptr && request.relaxedHost.isEmpty();
        addHeader("Accept", call.accept);
        addHeader("X-ZVW-CLIENT", settings.clientKind().toUtf8());
        if (call.target == Target::Api && state->credential) {
            addHeader("Authorization", "Bearer " + state->credential->accessToken().toUtf8());
        }
        if (state->device) {
            addHeader("X-DEVICE-DIGEST", state->device->first.toUtf8());
            addHeader("X-DEVICE-UUID", state->device->second.toUtf8());
        }
        // An empty Dictionary is still a body and is sent as a JSON object with its content type;
        // only an unset one sends neither.
        if (call.body) {
            addHeader("Content-Type", "application/json");
            request.body = foundation::toJson(Value(*call.body));
        }
        const quint64 id = ++state->lastTaskId;
        // Weak, because the task is held by the state's own table: a strong reference back would
        // tie the two together for as long as the call is open.
        std::weak_ptr<ClientState> weakState = state;
        task = std::make_shared<detail::Task>(id, QString::fromLatin1(call.method), call.path, call.authTask,
            [weakState, id, method = request.method, url, logger, context, read, onAnswer = std::move(onAnswer)](
                const RawAnswer& raw) {
                // Taken out before the answer is read, so a call already answered can no longer be
                // picked for cancelling. The lock covers only the removal: `onAnswer` below may
                // take the same mutex, as adoptCredential() does.
                if (auto alive = weakState.lock()) {
                    std::lock_guard lock(alive->mutex);
                    alive->inFlight.remove(id);
                }
                Result<T> result = read(raw);
                if (result.ok()) {
                    TESSRA_LOG_DEBUG(logger, "send",
                        detail::callLabel(method, url) + QStringLiteral(": ") + QString::number(raw.status));
                } else {
                    const Error& error = result.error();
                    TESSRA_LOG_INFO(logger, "send",
                        QStringLiteral("%1 failed: %2 %3 %4")
                            .arg(detail::callLabel(method, url), error.domain(), QString::number(error.code()),
                                tessraErrorCode(error).value_or(QString())));
                }
                onAnswer(std::move(result), context);
            });
        // Entered before the request is handed over. The finish may run on another thread at any
        // time after that, or inside submit() itself when the network thread has stopped, and it
        // must find its entry to remove. For the same reason the lock ends before the submission.
        state->inFlight.insert(id, task);
    }
    TESSRA_LOG_DEBUG(logger, "send", detail::callLabel(request.method, request.url));
    if (context.onCallerQueue) {
        network.submitBulk(task, std::move(request), *call.bulkQueue);
    } else {
        network.submit(task, std::move(request));
    }
}

// The form of sendReading() for answers whose body is a JSON object.
void send(const std::shared_ptr<ClientState>& state, detail::NetworkThread& network, const Call& call,
    std::function<void(Result<Dictionary>, const CallContext&)> onAnswer)
{
    sendReading<Dictionary>(state, network, call, &readAnswer, std::move(onAnswer));
}

bool isMainThread()
{
    // Without an application object there is no main thread to compare with, and the answer is
    // false.
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// Keeps the credential in the keychain when asked; a failure is logged and
// the call goes on.
void persistCredential(ClientState& state, const ZVWRestClientSettings& settings, const ZVWOAuthCredential& credential)
{
    // The caller holds the state's mutex, as keychainLocked() requires. The item is overwritten
    // whole with the credential's dictionary as JSON.
    const auto keychain = state.keychainLocked();
    const auto status
        = keychain->set(credentialAddress(settings), foundation::toJson(Value(credential.toDictionary())));
    if (!status.ok()) {
        TESSRA_LOG_ERROR(state.logger, "persistCredential",
            QStringLiteral("The credential could not be stored: ") + status.error().description());
    }
}

// Makes `credential` the signed-in one when the call still speaks for the
// current settings (and, for a refresh, the credential it renewed is still
// held), so that a late answer cannot undo a logout or a change of host.
bool adoptCredential(ClientState& state, const CallContext& context, const ZVWOAuthCredential& credential,
    const std::optional<QString>& replacedRefreshToken)
{
    // The checks, the assignment and the keychain write share one lock, so no logout or change of
    // settings can fall between them.
    std::lock_guard lock(state.mutex);
    // For example, a sign-in sent to host A is answered after the settings moved to host B: the
    // addresses differ, and A's token is not put in force for B.
    if (!state.settings || state.settings->baseURL() != context.base) {
        return false;
    }
    // A sign-in passes no replaced token and skips this test. For a refresh, a logout has left no
    // credential and a newer sign-in has brought another refresh token; in both cases the late
    // answer is turned away.
    if (replacedRefreshToken && (!state.credential || state.credential->refreshToken() != *replacedRefreshToken)) {
        return false;
    }
    state.credential = credential;
    // Written before this method returns. refreshHoldingLock() relies on that order: it releases
    // the lock file only afterwards, when the other client can already read the new item.
    if (state.persist) {
        persistCredential(state, *state.settings, credential);
    }
    return true;
}

// The stored credential when the other client of the item renewed it since
// this client read it (its refresh token differs and it has not expired); it
// is put in force. None otherwise, or when the item cannot be read.
std::optional<ZVWOAuthCredential> credentialRenewedElsewhere(ClientState& state)
{
    // Held while the keychain is read, so the credential compared below is the one replaced at the
    // end. Other methods of the client wait for that time.
    std::lock_guard lock(state.mutex);
    if (!state.settings || !state.credential) {
        return std::nullopt;
    }
    const auto stored = state.keychainLocked()->get(credentialAddress(*state.settings));
    if (!stored.ok()) {
        return std::nullopt;
    }
    const Result<Value> parsed = foundation::parseJson(stored.value());
    const Dictionary* dictionary = parsed.ok() ? parsed.value().asDictionary() : nullptr;
    if (dictionary == nullptr) {
        return std::nullopt;
    }
    // If this client holds refresh token "r1" and the item also has "r1", nobody has renewed it
    // and the caller goes on with its own refresh. If the item has "r2" and is still valid, it
    // replaces the held one without a request. It is not stored again, since it came from the
    // keychain.
    Result<ZVWOAuthCredential> credential = ZVWOAuthCredential::fromDictionary(*dictionary);
    if (!credential.ok() || credential.value().refreshToken() == state.credential->refreshToken()
        || credential.value().isExpired()) {
        return std::nullopt;
    }
    state.credential = credential.value();
    return credential.value();
}

Result<QString> identifierIn(const Dictionary& answer)
{
    // A missing "id", one that is not a string and an empty one all count as a malformed answer,
    // so a caller never receives an empty identifier as a success.
    const Value* id = answer.find(QStringLiteral("id"));
    if (id == nullptr || id->asString() == nullptr || id->asString()->isEmpty()) {
        return makeURLError(URLErrorBadServerResponse);
    }
    return *id->asString();
}

} // namespace

// The network thread takes its logger from the state, so m_state has to be initialised, and
// therefore declared, before m_network.
ZVWRestClient::ZVWRestClient(std::shared_ptr<security::Keychain> keychain)
    : m_state(std::make_shared<detail::ClientState>())
    , m_network(std::make_shared<detail::NetworkThread>(m_state->logger))
{
    // May be null: the default keychain is then created when one is first needed.
    m_state->keychain = std::move(keychain);
}

ZVWRestClient::~ZVWRestClient() = default;

// Created on the first call; the language sees to it that this happens once even when several
// threads arrive together. The static look-ups and the current credential and token all work on
// this one client.
ZVWRestClient& ZVWRestClient::sharedClient()
{
    static ZVWRestClient client;
    return client;
}

foundation::TaskExecutor& ZVWRestClient::answeringThread()
{
    return detail::answeringThread();
}

// Replaces the settings and drops what belonged to the old address. Calls already in flight are
// not cancelled, but a credential they bring back is refused by adoptCredential() when the base
// address has changed.
void ZVWRestClient::setSettings(std::optional<ZVWRestClientSettings> settings)
{
    std::lock_guard lock(m_state->mutex);
    const auto before = m_state->settings ? m_state->settings->baseURL() : std::nullopt;
    const auto after = settings ? settings->baseURL() : std::nullopt;
    // The token and the device secret go out as headers with the calls, so they must not survive a
    // move to another address. A change that leaves the base address alone, such as another client
    // ID, keeps both. The keychain item is not touched.
    if (before != after) {
        m_state->credential.reset();
        m_state->device.reset();
    }
    const bool wasRelaxed = m_state->settings && m_state->settings->allowInvalidCertificates();
    // A connection opened while invalid certificates were accepted would otherwise be used again
    // after the settings withdrew that. It applies when the permission ends, when the settings are
    // removed and when the address changes.
    if (wasRelaxed && (!settings || !settings->allowInvalidCertificates() || before != after)) {
        m_network->forgetConnections();
    }
    if (settings && settings->allowInvalidCertificates()) {
        TESSRA_LOG_WARNING(m_state->logger, "setSettings",
            QStringLiteral("Certificates of %1 are accepted even when they fail verification.").arg(settings->host()));
    }
    // Such settings are stored all the same; every call that needs an address then fails with
    // ClientErrorNotConfigured.
    if (settings && !after) {
        TESSRA_LOG_ERROR(m_state->logger, "setSettings",
            QStringLiteral("The settings make no valid address: ") + settings->description());
    }
    // Comes last, because the comparisons above still need the old settings in the state.
    m_state->settings = std::move(settings);
}

std::optional<ZVWRestClientSettings> ZVWRestClient::settings() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->settings;
}

// Null is allowed and brings back the default keychain the next time one is needed. The credential
// in force stays as it is; nothing is read from the new keychain here.
void ZVWRestClient::setKeychain(std::shared_ptr<security::Keychain> keychain)
{
    std::lock_guard lock(m_state->mutex);
    m_state->keychain = std::move(keychain);
}

// Takes effect with the next credential adopted from an answer, the next logout and the next
// refresh. Turning it on does not store the credential already held.
void ZVWRestClient::setNeedsToPersistentCredential(bool persist)
{
    std::lock_guard lock(m_state->mutex);
    m_state->persist = persist;
}

// Used only while credentials are persisted and settings are present. Clients that share a
// keychain item need the same path to keep out of each other's refresh.
void ZVWRestClient::setCredentialRefreshLockPath(const QString& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refreshLockPath = path;
}

bool ZVWRestClient::needsToPersistentCredential() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->persist;
}

// Puts the stored credential in force, whatever the persistence flag says. The three ways it can
// fail, no settings, an unreadable item and a malformed one, all leave the credential currently
// held unchanged.
Result<void> ZVWRestClient::prepareCredentialFromKeychain()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->settings) {
        return makeClientError(ClientErrorNotConfigured, QStringLiteral("The client has no settings."));
    }
    const auto stored = m_state->keychainLocked()->get(credentialAddress(*m_state->settings));
    if (!stored.ok()) {
        // Having nothing stored is the normal state before the first sign-in and counts as
        // success, so callers that need to know must ask isAuthenticated() afterwards.
        if (stored.error().isNotFound()) {
            return {};
        }
        TESSRA_LOG_ERROR(m_state->logger, "prepareCredentialFromKeychain",
            QStringLiteral("The stored credential could not be read: ") + stored.error().description());
        return makeClientError(ClientErrorNotAuthenticated, stored.error().description());
    }
    const Result<Value> parsed = foundation::parseJson(stored.value());
    const Dictionary* dictionary = parsed.ok() ? parsed.value().asDictionary() : nullptr;
    // Text that is no JSON, or JSON that is not an object, is treated like a credential with
    // missing fields: an error, without changing or removing the item.
    Result<ZVWOAuthCredential> credential = dictionary != nullptr
        ? ZVWOAuthCredential::fromDictionary(*dictionary)
        : Result<ZVWOAuthCredential>(makeURLError(URLErrorBadServerResponse));
    if (!credential.ok()) {
        TESSRA_LOG_ERROR(m_state->logger, "prepareCredentialFromKeychain",
            QStringLiteral("The stored credential is malformed; it is ignored."));
        return credential.error();
    }
    m_state->credential = std::move(credential).value();
    return {};
}

std::optional<ZVWOAuthCredential> ZVWRestClient::credential() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->credential;
}

// Changes the credential in memory alone. The keychain item stays as it is, even with persistence
// on.
void ZVWRestClient::setCredential(std::optional<ZVWOAuthCredential> credential)
{
    std::lock_guard lock(m_state->mutex);
    m_state->credential = std::move(credential);
}

// Tells whether a token is held, not whether the service still accepts it: the expiry time is not
// looked at.
bool ZVWRestClient::isAuthenticated() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->credential && !m_state->credential->accessToken().isEmpty();
}

// Drops the credential in memory at once, and the keychain item only with persistence on and
// settings that say where it is. A refresh still under way is not cancelled, but its answer finds
// no credential to replace and is not adopted.
void ZVWRestClient::logout()
{
    std::lock_guard lock(m_state->mutex);
    m_state->credential.reset();
    if (m_state->persist && m_state->settings) {
        const auto status = m_state->keychainLocked()->remove(credentialAddress(*m_state->settings));
        // An item that was not there is already in the wanted state and is not logged as a
        // failure.
        if (!status.ok() && !status.error().isNotFound()) {
            TESSRA_LOG_ERROR(m_state->logger, "logout",
                QStringLiteral("The stored credential could not be removed: ") + status.error().description());
        }
    }
}

void ZVWRestClient::setDeviceSecretWithDigest(const QString& digest, const QString& uuid)
{
    std::lock_guard lock(m_state->mutex);
    m_state->device = std::make_pair(digest, uuid);
}

// An empty access token gives none, so that no caller sends a header with the scheme and nothing
// after it.
std::optional<QString> ZVWRestClient::bearerString() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->credential || m_state->credential->accessToken().isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("Bearer ") + m_state->credential->accessToken();
}

std::optional<ZVWDeviceSecret> ZVWRestClient::currentDeviceSecret() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->device) {
        return std::nullopt;
    }
    return ZVWDeviceSecret { m_state->device->first, m_state->device->second };
}

// Applies to requests sent from now on; those in flight keep the value they were sent with. At
// least one millisecond is kept, so -5 becomes 1: the network thread sets no deadline for a
// negative timeout, and such a request could stay open without end.
void ZVWRestClient::setRequestTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_state->mutex);
    m_state->timeout = std::max(timeout, std::chrono::milliseconds(1));
}

std::chrono::milliseconds ZVWRestClient::requestTimeout() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->timeout;
}

namespace {

// Ends the calls in flight that `matches` picks with URL error -999.
void cancelMatching(
    ClientState& state, detail::NetworkThread& network, const std::function<bool(const detail::Task&)>& matches)
{
    // Collected under the lock and cancelled after it. cancel() runs the transfer's cancel handler
    // on this thread, and a task that ends takes the state's mutex to remove its entry. `matches`
    // itself runs under the lock and must not call the client.
    QList<std::shared_ptr<detail::Task>> matching;
    {
        std::lock_guard lock(state.mutex);
        for (const auto& task : std::as_const(state.inFlight)) {
            if (matches(*task)) {
                matching.append(task);
            }
        }
    }
    for (const auto& task : matching) {
        network.cancel(task);
    }
}

} // namespace

// Picks the calls marked as sign-in. A token refresh is sent without that mark and goes on.
void ZVWRestClient::cancelAuthTasks()
{
    cancelMatching(*m_state, *m_network, [](const detail::Task& task) { return task.authTask; });
}

// The path is the one the Call was made with: without "/api/v1" and without a query. "get" with
// "/users/me" therefore ends every open request for that path, whatever fields it asked for. The
// method ignores case, while the path must match exactly, for an avatar in its percent-encoded
// form.
void ZVWRestClient::cancelTaskWithHTTPMethod(const QString& method, const QString& path)
{
    cancelMatching(*m_state, *m_network, [&method, &path](const detail::Task& task) {
        return task.method.compare(method, Qt::CaseInsensitive) == 0 && task.path == path;
    });
}

std::optional<ZVWOAuthCredential> ZVWRestClient::currentCredential()
{
    return sharedClient().credential();
}

// Unlike bearerString(), a credential with an empty access token gives an empty string here, not
// none.
std::optional<QString> ZVWRestClient::currentAccessToken()
{
    const auto credential = sharedClient().credential();
    return credential ? std::optional<QString>(credential->accessToken()) : std::nullopt;
}

Result<QString> ZVWRestClient::folderIDForPath(const QString& path)
{
    return sharedClient().synchronousLookup(path, true);
}

Result<QString> ZVWRestClient::fileIDForPath(const QString& path)
{
    return sharedClient().synchronousLookup(path, false);
}

Result<QString> ZVWRestClient::synchronousFolderIDForPath(const QString& path)
{
    return synchronousLookup(path, true);
}

Result<QString> ZVWRestClient::synchronousFileIDForPath(const QString& path)
{
    return synchronousLookup(path, false);
}

void ZVWRestClient::folderIDForPath(
    const QString& path, IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    lookup(path, true, std::move(success), std::move(failure), queue);
}

void ZVWRestClient::fileIDForPath(
    const QString& path, IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    lookup(path, false, std::move(success), std::move(failure), queue);
}

// Turns the asynchronous look-up into a blocking one: it starts lookup() with blocks that fill a
// promise and waits for the future.
Result<QString> ZVWRestClient::synchronousLookup(const QString& path, bool folder)
{
    // The network thread would wait for an answer that only it can fetch. The main thread would
    // stop handling events for as long as the request takes.
    if (isMainThread() || m_network->isCurrent()) {
        TESSRA_LOG_ERROR(m_state->logger, "synchronousLookup",
            QStringLiteral("A synchronous look-up was refused on the main thread; use the asynchronous form."));
        return makeClientError(
            ClientErrorCalledOnMainThread, QStringLiteral("A synchronous look-up cannot run on the main thread."));
    }
    // Shared with the two blocks, because this method may give up and return before either has
    // run; a late result then still has an object to go to. deliver() runs only one of them, which
    // matters since a promise accepts a value once.
    auto promise = std::make_shared<std::promise<Result<QString>>>();
    std::future<Result<QString>> future = promise->get_future();
    // The blocks run on the global pool, so they do not depend on the thread that is blocked here.
    lookup(
        path, folder, [promise](const QString& id) { promise->set_value(id); },
        [promise](const Error& error) { promise->set_value(error); }, &foundation::globalQueue());
    // The request ends by its own timeout; the margin covers the hand-over.
    const auto bound = requestTimeout() + std::chrono::seconds(5);
    foundation::BlockingScope blocking;
    // With the default timeout of 60 seconds the wait ends after 65. The look-up is not cancelled
    // at this point; its result goes into the shared promise and is dropped with it.
    if (future.wait_for(bound) != std::future_status::ready) {
        return makeURLError(URLErrorTimedOut);
    }
    return future.get();
}

// A network task counts until its finish has returned. Blocks posted by deliver() may still be
// waiting in their queue after this turns false. Form uploads are tracked apart from the network
// thread's tasks and are asked for separately.
bool ZVWRestClient::hasRequestsOnTheirWay() const
{
    return m_network->hasUnfinishedTasks() || detail::hasFormUploadsOnTheirWay(*m_formUploads);
}

// Sends a request the caller has built whole: the client adds no address, token, device header or
// timeout of its own. `done` is not posted to a queue; it runs on the network thread, or inside
// this call when that thread has stopped, so it should be short.
void ZVWRestClient::sendPreparedRequest(RestRequest request, std::function<void(ZVWPreparedAnswer)> done)
{
    quint64 id = 0;
    logging::Logger logger = m_state->logger;
    {
        std::lock_guard lock(m_state->mutex);
        id = ++m_state->lastTaskId;
        const auto base = m_state->settings ? m_state->settings->baseURL() : std::nullopt;
        // Whatever the caller put in this field is overwritten. Invalid certificates are let
        // through only when the settings allow them and the request goes to the settings' own
        // host; a request to any other host is verified in full.
        request.relaxedHost = base && m_state->settings->allowInvalidCertificates()
                && request.url.host().compare(base->host(), Qt::CaseInsensitive) == 0
            ? base->host()
            : QString();
    }
    auto task = std::make_shared<detail::Task>(id, QString::fromLatin1(request.method), request.url.path(), false,
        [method = request.method, url = request.url, logger, done = std::move(done)](const RawAnswer& raw) {
            ZVWPreparedAnswer answer;
            // Every HTTP status counts as an answer here, so a 404 arrives with its status and
            // body and no transport error. Only a call without an HTTP answer takes the other
            // branch.
            if (raw.ending == Ending::Answered && raw.status != 0) {
                answer.status = raw.status;
                answer.body = raw.body;
            } else {
                // readAnswer() is used for its error alone, which turns a cancellation, timeout or
                // transport failure into the same errors as elsewhere. Should it find no error, a
                // malformed answer is reported, so the caller always gets a status or an error.
                const Result<Dictionary> failure = readAnswer(raw);
                answer.transportError = failure.ok() ? makeURLError(URLErrorBadServerResponse) : failure.error();
            }
            TESSRA_LOG_DEBUG(logger, "sendPreparedRequest",
                detail::callLabel(method, url) + QStringLiteral(": ") + QString::number(answer.status));
            done(std::move(answer));
        });
    TESSRA_LOG_DEBUG(logger, "sendPreparedRequest", detail::callLabel(request.method, request.url));
    m_network->submit(task, std::move(request));
}

// Fetches any http or https address and waits for it. No token, device header or other client
// header is added, and the settings need not be present.
Result<QByteArray> ZVWRestClient::synchronousResource(
    const QUrl& url, qint64 maxBytes, std::chrono::milliseconds timeout)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return makeURLError(URLErrorUnsupportedURL);
    }
    // Only the network thread is refused, as it would wait for itself. The main thread is allowed
    // here, in contrast to synchronousLookup(), and is blocked for the duration.
    if (m_network->isCurrent()) {
        return makeClientError(
            ClientErrorCalledOnMainThread, QStringLiteral("A synchronous request cannot run on the network thread."));
    }
    detail::PreparedRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = timeout;
    // Zero or less does not mean unlimited: the network thread then applies its own bound of 64
    // MiB.
    request.maxBodyBytes = maxBytes;
    auto promise = std::make_shared<std::promise<Result<QByteArray>>>();
    std::future<Result<QByteArray>> future = promise->get_future();
    quint64 id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        id = ++m_state->lastTaskId;
    }
    auto task = std::make_shared<detail::Task>(id, QStringLiteral("GET"), url.path(), false,
        [promise](const RawAnswer& raw) {
            // There are three outcomes: a status from 200 to 299 delivers the body, any other
            // status is a bad server response, and no HTTP answer at all gives the transport's own
            // error. Redirects are not followed, so a 302 falls in the second group.
            if (raw.ending == Ending::Answered && raw.status >= 200 && raw.status < 300) {
                promise->set_value(raw.body);
                return;
            }
            if (raw.ending == Ending::Answered && raw.status != 0) {
                promise->set_value(makeURLError(URLErrorBadServerResponse));
                return;
            }
            const Result<Dictionary> failure = readAnswer(raw);
            promise->set_value(failure.ok() ? makeURLError(URLErrorBadServerResponse) : failure.error());
        });
    m_network->submit(task, request);
    foundation::BlockingScope blocking;
    // The request's own deadline normally comes first; with a timeout of 10 seconds this wait ends
    // after 15. Nobody reads the body after that, so the transfer is cancelled, and its finish
    // still fills the shared promise.
    if (future.wait_for(timeout + std::chrono::seconds(5)) != std::future_status::ready) {
        m_network->cancel(task);
        return makeURLError(URLErrorTimedOut);
    }
    return future.get();
}

// Asks the service for the identifier behind a path. A path without a leading slash fails through
// the queue like any other error, without a request being sent.
void ZVWRestClient::lookup(
    const QString& path, bool folder, IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        deliver<QString>(queue,
            makeClientError(ClientErrorInvalidParameter, QStringLiteral("A service path starts with \"/\".")),
            std::move(success), std::move(failure));
        return;
    }
    // The path is brought to NFC first, so an "e" followed by a combining acute accent is sent as
    // the single character "%C3%A9" and matches names stored in composed form. The slash is left
    // unencoded: "/a b/c" goes out as "/a%20b/c".
    QUrlQuery query;
    // Every reserved character, "+" included, is percent-encoded: the service
    // reads "+" as a plus sign.
    query.setQueryItems({ { QStringLiteral("path"),
        QString::fromLatin1(QUrl::toPercentEncoding(path.normalized(QString::NormalizationForm_C), "/")) } });
    Call call { .method = "GET",
        .path = folder ? QStringLiteral("/folders/lookup") : QStringLiteral("/files/lookup"),
        .query = query };
    // The block runs once for each call, which is what allows it to move the caller's blocks out
    // of its captures; it is mutable for that reason. The answer blocks further down do the same.
    send(m_state, *m_network, call,
        [queue, success = std::move(success), failure = std::move(failure)](
            Result<Dictionary> answer, const CallContext&) mutable {
            if (!answer.ok()) {
                postStatusNotification(answer.error());
                deliver<QString>(queue, answer.error(), std::move(success), std::move(failure));
                return;
            }
            deliver<QString>(queue, identifierIn(answer.value()), std::move(success), std::move(failure));
        });
}

namespace {

// A bad answer with a text that says which part was wrong.
Error badAnswer(const QString& description)
{
    return Error(kURLErrorDomain, URLErrorBadServerResponse,
        Dictionary(Dictionary::Storage { { Error::localizedDescriptionKey, description } }));
}

Result<QUrl> downloadURLIn(const Dictionary& answer)
{
    const Value* url = answer.find(QStringLiteral("url"));
    if (url == nullptr || url->asString() == nullptr) {
        return badAnswer(QStringLiteral("The service answered no download address."));
    }
    // StrictMode rejects a malformed address instead of repairing it. An address with another
    // scheme, such as "file", or one without a host is refused as well, so what the caller
    // receives can be fetched over HTTP.
    const QUrl parsed(*url->asString(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || parsed.host().isEmpty()) {
        return badAnswer(QStringLiteral("The service answered a download address that is not http or https."));
    }
    return parsed;
}

Result<QString> digestIn(const Dictionary& answer)
{
    // The pattern is compiled once and shared by later calls. Both letter cases pass and the text
    // is returned as the service wrote it, so whoever compares digests has to ignore case.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    const Value* sha1 = answer.find(QStringLiteral("sha1"));
    if (sha1 == nullptr || sha1->asString() == nullptr || !form.match(*sha1->asString()).hasMatch()) {
        return badAnswer(QStringLiteral("The service answered no SHA-1 digest of 40 hexadecimal digits."));
    }
    return *sha1->asString();
}

} // namespace

// The common form of the questions about one file: item "42" with the leaf "digest" asks for
// "/files/42/digest", and `read` picks the value out of the body. An identifier with a slash, or
// "..", would point the path at another resource and is refused before anything is sent.
template <class T>
void ZVWRestClient::fileCall(const QString& itemID, const QString& leaf, Result<T> (*read)(const Dictionary&),
    std::function<void(const T&)> success, FailureBlock failure, TaskExecutor* queue)
{
    // The identifier is one path segment.
    if (itemID.isEmpty() || itemID.contains(QLatin1Char('/')) || itemID == QLatin1String(".")
        || itemID == QLatin1String("..")) {
        deliver<T>(queue, makeClientError(ClientErrorInvalidParameter, QStringLiteral("The item identifier is not valid.")),
            std::move(success), std::move(failure));
        return;
    }
    Call call { .method = "GET", .path = QStringLiteral("/files/") + itemID + QLatin1Char('/') + leaf };
    send(m_state, *m_network, call,
        [queue, read, success = std::move(success), failure = std::move(failure)](
            Result<Dictionary> answer, const CallContext&) mutable {
            if (!answer.ok()) {
                postStatusNotification(answer.error());
                deliver<T>(queue, answer.error(), std::move(success), std::move(failure));
                return;
            }
            // `read` may itself fail on a body of the wrong shape. That reaches the failure block
            // in the same way as a transport error.
            deliver<T>(queue, read(answer.value()), std::move(success), std::move(failure));
        });
}

void ZVWRestClient::downloadURL(const QString& itemID, URLBlock success, FailureBlock failure, TaskExecutor* queue)
{
    fileCall<QUrl>(itemID, QStringLiteral("download_url"), &downloadURLIn, std::move(success), std::move(failure), queue);
}

void ZVWRestClient::fileDigest(const QString& itemID, StringBlock success, FailureBlock failure, TaskExecutor* queue)
{
    fileCall<QString>(itemID, QStringLiteral("digest"), &digestIn, std::move(success), std::move(failure), queue);
}

namespace {

// Gathers the pages of one folder's listing.
struct ListingPages {
    // Each page is requested through these two and not through the client object, so both are held
    // strongly for as long as the listing runs.
    std::shared_ptr<ClientState> state;
    std::shared_ptr<detail::NetworkThread> network;
    Call call;
    TaskExecutor* queue;
    DictionaryBlock success;
    FailureBlock failure;
    // The item from the first page; the finished listing is put into it at the end.
    std::optional<Dictionary> item;
    // Everything gathered so far. Its size is also the offset of the next page.
    std::vector<Value> entries;
};

// None for a missing key and for a value that is no number, so that a caller can tell an
// undeclared count from a declared zero.
std::optional<qint64> integerIn(const Dictionary& dictionary, const QString& key)
{
    const Value* value = dictionary.find(key);
    return value != nullptr && value->asNumber() != nullptr ? std::optional(value->asNumber()->toInt64()) : std::nullopt;
}

// The service's largest page: what a listing without its own limit may hold.
constexpr qint64 kLargestListingPage = 1000;

// Why a folder listing's next page is not taken: more entries than the page
// was asked for, than the folder declares or than the library takes. A
// hostile or broken service could otherwise grow the listing without end.
std::optional<Error> oversizedListing(qsizetype pageSize, qint64 asked, qint64 had, std::optional<qint64> total)
{
    // With 1000 entries already gathered and a declared total of 1500, a page of 500 reaches the
    // total exactly and passes, while 501 is refused. Without a total only the page size and the
    // client's own maximum limit the listing. A negative total is treated as zero.
    QString why;
    if (pageSize > asked) {
        why = QStringLiteral("The folder listing gave %1 entries for a page of %2.").arg(pageSize).arg(asked);
    } else if (total && had + pageSize > std::max<qint64>(*total, 0)) {
        why = QStringLiteral("The folder listing gave more entries than the %1 it declares.").arg(std::max<qint64>(*total, 0));
    } else if (had + pageSize > kMostListedEntries) {
        why = QStringLiteral("The folder holds more than %1 items, more than the client lists.").arg(kMostListedEntries);
    } else {
        return std::nullopt;
    }
    return makeClientError(ClientErrorOversizedListing, why);
}

// Requests the page that starts where the gathered entries end, and its answer block calls this
// function again until the declared total is reached. With a total of 2500 and pages of 1000 the
// offsets are 0, 1000 and 2000. Only one page is on its way at a time, which is why the shared
// record needs no lock.
void requestListingPage(const std::shared_ptr<ListingPages>& pages)
{
    // Works on a copy: an offset added to the stored call would still be there for the next page,
    // next to the new one.
    Call call = pages->call;
    QUrlQuery query = call.query.value_or(QUrlQuery());
    query.addQueryItem(QStringLiteral("offset"), QString::number(pages->entries.size()));
    call.query = query;
    send(pages->state, *pages->network, call, [pages](Result<Dictionary> answer, const CallContext&) {
        if (!answer.ok()) {
            postStatusNotification(answer.error());
            deliver<Dictionary>(pages->queue, answer.error(), std::move(pages->success), std::move(pages->failure));
            return;
        }
        const Dictionary& item = answer.value();
        const Value* collectionValue = item.find(QStringLiteral("item_collection"));
        const Dictionary* collection = collectionValue != nullptr ? collectionValue->asDictionary() : nullptr;
        if (!pages->item) {
            pages->item = item;
        }
        if (collection == nullptr) {
            // An item without a listing goes to the caller as it came.
            deliver<Dictionary>(pages->queue, item, std::move(pages->success), std::move(pages->failure));
            return;
        }
        const Value* entriesValue = collection->find(QStringLiteral("entries"));
        const Array* page = entriesValue != nullptr ? entriesValue->asArray() : nullptr;
        // A missing count reads as zero, so the comparison below is satisfied at once and the
        // first page is taken as the whole listing.
        const qint64 total = integerIn(*collection, QStringLiteral("total_count")).value_or(0);
        if (page != nullptr) {
            // The page size the service reports is held between 1 and 1000: a limit of 0 counts as
            // 1, one of 5000 or a missing one as 1000.
            const qint64 asked = std::clamp<qint64>(
                integerIn(*collection, QStringLiteral("limit")).value_or(kLargestListingPage), 1, kLargestListingPage);
            // Checked before the entries are added, so a refused page never enters the record. The
            // count is passed as it was found and not as `total`, whose zero for a missing one
            // would refuse every page with entries.
            if (const auto refused = oversizedListing(page->size(), asked, static_cast<qint64>(pages->entries.size()),
                    integerIn(*collection, QStringLiteral("total_count")))) {
                deliver<Dictionary>(pages->queue, *refused, std::move(pages->success), std::move(pages->failure));
                return;
            }
            pages->entries.insert(pages->entries.end(), page->begin(), page->end());
        }
        const auto have = static_cast<qint64>(pages->entries.size());
        // Going on requires that this page brought something. After an empty page the offset would
        // stay the same, and the same request would be repeated without end.
        if (have < total && page != nullptr && !page->isEmpty()) {
            requestListingPage(pages);
            return;
        }
        // Fewer entries than declared and no progress: the caller gets an error and not a listing
        // that only looks complete.
        if (have < total) {
            deliver<Dictionary>(pages->queue, makeURLError(URLErrorBadServerResponse),
                std::move(pages->success), std::move(pages->failure));
            return;
        }
        // The gathered entries replace those of the last page, and the result goes into the item
        // of the first. Other fields of the collection, such as its limit, are therefore those of
        // the last page.
        const Dictionary whole = collection->inserting(QStringLiteral("entries"), Value(Array(pages->entries)));
        deliver<Dictionary>(pages->queue, pages->item->inserting(QStringLiteral("item_collection"), Value(whole)),
            std::move(pages->success), std::move(pages->failure));
    });
}

} // namespace

void ZVWRestClient::itemWithID(const QString& itemID, bool isFolder, const std::optional<QString>& fields,
    int fieldsOptions, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    (void)fieldsOptions;
    // The identifier becomes one path segment, so a slash, "." or ".." must not get through.
    if (itemID.isEmpty() || itemID.contains(QLatin1Char('/')) || itemID == QLatin1String(".")
        || itemID == QLatin1String("..")) {
        deliver<Dictionary>(queue,
            makeClientError(ClientErrorInvalidParameter, QStringLiteral("The item identifier is not valid.")),
            std::move(success), std::move(failure));
        return;
    }
    Call call { .method = "GET",
        .path = (isFolder ? QStringLiteral("/folders/") : QStringLiteral("/files/")) + itemID };
    if (fields) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("fields"), *fields);
        call.query = query;
    }
    // Files go the same way as folders. Their answer holds no "item_collection", so
    // requestListingPage() delivers it unchanged after the first request. The record is owned by
    // the answer block of the page under way and goes away with the last one.
    auto pages = std::make_shared<ListingPages>(ListingPages { .state = m_state,
        .network = m_network,
        .call = std::move(call),
        .queue = queue,
        .success = std::move(success),
        .failure = std::move(failure),
        .item = std::nullopt,
        .entries = {} });
    requestListingPage(pages);
}

namespace {

// The common end of the API calls that answer with the body's object.
std::function<void(Result<Dictionary>, const CallContext&)> dictionaryAnswer(
    TaskExecutor* queue, DictionaryBlock success, FailureBlock failure)
{
    return [queue, success = std::move(success), failure = std::move(failure)](
               Result<Dictionary> answer, const CallContext&) mutable {
        // The notification comes in addition to the failure block, which still receives the error
        // below.
        if (!answer.ok()) {
            postStatusNotification(answer.error());
        }
        deliver<Dictionary>(queue, std::move(answer), std::move(success), std::move(failure));
    };
}

} // namespace

// Signs in with a user name and password. The credential is put in force before the success block
// is posted, so a call made from that block already carries the new token.
void ZVWRestClient::authenticateWithParameter(
    const ZVWAuthParameter& parameter, CredentialBlock success, FailureBlock failure, TaskExecutor* queue)
{
    std::optional<ZVWRestClientSettings> settings = this->settings();
    Dictionary::Storage body { { QStringLiteral("grant_type"), QStringLiteral("password") },
        { QStringLiteral("username"), parameter.username() }, { QStringLiteral("password"), parameter.password() } };
    // Without settings the body simply lacks the client's identification; send() then fails the
    // call as not configured before anything leaves.
    if (settings) {
        body.emplace(QStringLiteral("client_id"), settings->clientID());
        body.emplace(QStringLiteral("client_secret"), settings->clientSecret());
    }
    if (parameter.team()) {
        body.emplace(QStringLiteral("team"), *parameter.team());
    }
    if (parameter.onetimeToken()) {
        body.emplace(QStringLiteral("onetime_token"), *parameter.onetimeToken());
    }
    // The mark `authTask` is what cancelAuthTasks() looks for.
    Call call { .method = "POST",
        .path = kTokenPath,
        .target = Target::TokenEndpoint,
        .body = Dictionary(std::move(body)),
        .authTask = true };
    std::weak_ptr<ClientState> weakState = m_state;
    send(m_state, *m_network, call,
        [weakState, queue, success = std::move(success), failure = std::move(failure)](
            Result<Dictionary> answer, const CallContext& context) mutable {
            Result<ZVWOAuthCredential> credential = answer.ok() ? ZVWOAuthCredential::fromTokenAnswer(answer.value())
                                                                : Result<ZVWOAuthCredential>(answer.error());
            // A token that parsed is still turned away when the client is gone or its base address
            // has changed. The caller then hears of a cancelled call and never receives a
            // credential that is not in force.
            if (credential.ok()) {
                auto state = weakState.lock();
                if (!state || !adoptCredential(*state, context, credential.value(), std::nullopt)) {
                    credential = makeURLError(URLErrorCancelled);
                }
            }
            deliver<ZVWOAuthCredential>(queue, std::move(credential), std::move(success), std::move(failure));
        });
}

// Renews the credential, one client at a time where several share the stored item. Without a lock
// path the refresh goes out directly; otherwise the lock file is taken on the pool first and the
// keychain is looked at again.
void ZVWRestClient::refreshAccessTokenWithSuccess(CredentialBlock success, FailureBlock failure, TaskExecutor* queue)
{
    QString lockPath;
    {
        std::lock_guard lock(m_state->mutex);
        // The lock guards the stored item, so it is left out when credentials are not persisted or
        // no settings say where the item lies.
        lockPath = m_state->persist && m_state->settings ? m_state->refreshLockPath : QString();
    }
    if (lockPath.isEmpty()) {
        refreshHoldingLock(m_state, m_network, nullptr, std::move(success), std::move(failure), queue);
        return;
    }
    // Taking the lock may wait for the other client's refresh: off the caller's thread.
    std::weak_ptr<ClientState> weakState = m_state;
    std::weak_ptr<detail::NetworkThread> weakNetwork = m_network;
    foundation::globalQueue().post([weakState, weakNetwork, lockPath, success = std::move(success),
                                       failure = std::move(failure), queue]() mutable {
        // Held weakly while the job waits in the pool, so a pending refresh does not keep the
        // client alive. If either is gone by now, the refresh is reported as cancelled.
        auto state = weakState.lock();
        auto network = weakNetwork.lock();
        if (!state || !network) {
            deliver<ZVWOAuthCredential>(queue, makeURLError(URLErrorCancelled), std::move(success), std::move(failure));
            return;
        }
        Result<std::unique_ptr<foundation::FileLock>> held = foundation::FileLock::acquire(lockPath);
        if (!held.ok()) {
            TESSRA_LOG_ERROR(state->logger, "refreshAccessTokenWithSuccess",
                QStringLiteral("The refresh lock could not be taken: ") + held.error().description());
            deliver<ZVWOAuthCredential>(queue, held.error(), std::move(success), std::move(failure));
            return;
        }
        // Must come after the lock is taken. Suppose two clients hold "r1" and the other refreshes
        // first: while this one waits, "r2" is stored. Once the lock is free, "r2" is found here
        // and delivered, and the already replaced "r1" is not sent again. The lock is given up on
        // return.
        if (const auto renewed = credentialRenewedElsewhere(*state)) {
            deliver<ZVWOAuthCredential>(queue, *renewed, std::move(success), std::move(failure));
            return;
        }
        // Turned into a shared pointer because the answer block is kept in a std::function, which
        // requires captures that can be copied.
        refreshHoldingLock(state, network, std::shared_ptr<foundation::FileLock>(std::move(held).value()),
            std::move(success), std::move(failure), queue);
    });
}

// Sends the refresh itself. `lock` may be null when no lock file is in use; otherwise it is passed
// on to the answer block and stays held until the answer has been dealt with.
void ZVWRestClient::refreshHoldingLock(const std::shared_ptr<ClientState>& state,
    const std::shared_ptr<detail::NetworkThread>& network, std::shared_ptr<foundation::FileLock> lock,
    CredentialBlock success, FailureBlock failure, TaskExecutor* queue)
{
    std::optional<ZVWRestClientSettings> settings;
    std::optional<ZVWOAuthCredential> held;
    {
        // Settings and credential are copied together, so the client's identification and the
        // refresh token belong to each other. The copy in `held` also serves later to recognise
        // whether that credential is still the one in force.
        std::lock_guard guard(state->mutex);
        settings = state->settings;
        held = state->credential;
    }
    // Possible after a logout while the refresh was waiting for its lock. Returning here also
    // releases the lock.
    if (!held) {
        deliver<ZVWOAuthCredential>(queue,
            makeClientError(ClientErrorNotAuthenticated, QStringLiteral("No credential to refresh.")),
            std::move(success), std::move(failure));
        return;
    }
    Dictionary::Storage body { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), held->refreshToken() } };
    if (settings) {
        body.emplace(QStringLiteral("client_id"), settings->clientID());
        body.emplace(QStringLiteral("client_secret"), settings->clientSecret());
    }
    Call call {
        .method = "POST", .path = kTokenPath, .target = Target::TokenEndpoint, .body = Dictionary(std::move(body))
    };
    std::weak_ptr<ClientState> weakState = state;
    send(state, *network, call,
        [weakState, held, queue, lock, success = std::move(success), failure = std::move(failure)](
            Result<Dictionary> answer, const CallContext& context) mutable {
            Result<ZVWOAuthCredential> credential = makeURLError(URLErrorBadServerResponse);
            if (answer.ok()) {
                Dictionary fields = answer.value();
                // A refresh answer without the user's names keeps those held.
                if (!fields.contains(QStringLiteral("login"))) {
                    fields = fields.inserting(QStringLiteral("login"), held->login());
                }
                if (!fields.contains(QStringLiteral("email"))) {
                    // A user without an e-mail address gets an explicit null, so the field is
                    // present for fromTokenAnswer() either way.
                    fields = fields.inserting(
                        QStringLiteral("email"), held->email() ? Value(*held->email()) : Value::null());
                }
                credential = ZVWOAuthCredential::fromTokenAnswer(fields);
            } else {
                credential = answer.error();
            }
            // adoptCredential() has written the keychain by the time it returns, so the lock is
            // released only after the new item can be read. A logout or new sign-in in the
            // meantime makes it refuse, and the refresh ends as cancelled.
            if (credential.ok()) {
                auto state = weakState.lock();
                if (!state || !adoptCredential(*state, context, credential.value(), held->refreshToken())) {
                    credential = makeURLError(URLErrorCancelled);
                }
            }
            lock.reset(); // the renewed credential is stored: the other client may refresh now
            deliver<ZVWOAuthCredential>(queue, std::move(credential), std::move(success), std::move(failure));
        });
}

void ZVWRestClient::currentUserWithSuccess(DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/users/me") },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::currentEnterpriseWithSuccess(DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/enterprises/current") },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::postUserDeviceWithParameter(
    const ZVWUserDeviceRequestParameter& parameter, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network,
        Call { .method = "POST", .path = QStringLiteral("/users/me/devices"), .body = parameter.toDictionary() },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::backendInfoWithSuccess(DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/backend_info") },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::deviceAuthenticationURLWithSuccess(
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/users/me/device_authentication_url") },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::updateAppInformationWithUserID(const QString& userID, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    // The identifier becomes a path segment: only digits may.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    // One to nineteen ASCII digits pass; an empty text or "12/3" fails here without a request.
    if (!digits.match(userID).hasMatch()) {
        deliver<Dictionary>(queue,
            makeClientError(ClientErrorInvalidParameter, QStringLiteral("A user identifier is a decimal number.")),
            std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "PUT", .path = QStringLiteral("/users/%1/app_information").arg(userID), .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::eventsWithSuccess(DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    eventsWithQuery(EventsQuery {}, std::move(success), std::move(failure), queue);
}

void ZVWRestClient::eventsWithQuery(
    const EventsQuery& events, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    QUrlQuery query;
    // The time is converted to UTC first, so 09:30 at an offset of two hours is sent as 07:30 with
    // a trailing "Z". Its colons are percent-encoded with the rest of the text.
    if (events.since) {
        query.addQueryItem(QStringLiteral("since"),
            QString::fromLatin1(QUrl::toPercentEncoding(events.since->toUTC().toString(Qt::ISODateWithMs))));
    }
    if (events.limit) {
        query.addQueryItem(QStringLiteral("limit"), QString::number(*events.limit));
    }
    Call call { .method = "GET", .path = QStringLiteral("/events") };
    if (!query.isEmpty()) {
        call.query = query;
    }
    send(m_state, *m_network, call, dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

namespace {

// Decides what may be put into a path. The allowed characters need no percent-encoding and include
// no slash, so the text stays one segment. "." and ".." consist of allowed characters but would
// change the path, hence the separate test. It is also applied to identifiers the service returns.
bool isPathSegment(const QString& text)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._~-]{1,200}$"));
    return safe.match(text).hasMatch() && text != QStringLiteral(".") && text != QStringLiteral("..");
}

foundation::Error segmentError()
{
    return makeClientError(ClientErrorInvalidParameter,
        QStringLiteral("An identifier or upload key is made of letters, digits and \"-._~\"."));
}

// The end of a call whose success carries nothing the caller reads.
std::function<void(Result<Dictionary>, const CallContext&)> voidAnswer(
    TaskExecutor* queue, VoidBlock success, FailureBlock failure)
{
    // The body is ignored, but it must still be readable: the answer goes through the same reading
    // as others and an error there reaches the failure block. The wrapper itself is never empty,
    // so it has to check the caller's block.
    DictionaryBlock onSuccess = [success = std::move(success)](const Dictionary&) {
        if (success) {
            success();
        }
    };
    return dictionaryAnswer(queue, std::move(onSuccess), std::move(failure));
}

// The end of a call that answers one string under `key`.
std::function<void(Result<Dictionary>, const CallContext&)> stringAnswer(TaskExecutor* queue, QString key,
    std::function<bool(const QString&)> valid, IdentifierBlock success, FailureBlock failure)
{
    return [queue, key = std::move(key), valid = std::move(valid), success = std::move(success),
               failure = std::move(failure)](Result<Dictionary> answer, const CallContext&) mutable {
        if (!answer.ok()) {
            postStatusNotification(answer.error());
            deliver<QString>(queue, answer.error(), std::move(success), std::move(failure));
            return;
        }
        const Value* value = answer.value().find(key);
        // A missing value, one that is no string and one that `valid` turns down are all reported
        // as a bad server response. `valid` is called without a check and must not be empty.
        if (value == nullptr || value->asString() == nullptr || !valid(*value->asString())) {
            deliver<QString>(queue, makeURLError(URLErrorBadServerResponse), std::move(success), std::move(failure));
            return;
        }
        deliver<QString>(queue, *value->asString(), std::move(success), std::move(failure));
    };
}

// The common start of the multipart calls: for folder "7" it gives "/folders/7/multipart_uploads".
// It does not check the identifier; the callers do so first.
QString uploadsPath(const QString& parentID)
{
    return QStringLiteral("/folders/%1/multipart_uploads").arg(parentID);
}

} // namespace

// Asks whether a file of this name and size may be uploaded to the folder. The answer's body is
// not passed on: success alone means yes.
void ZVWRestClient::uploadPrecheckWithParentID(const QString& parentID, const QString& name, quint64 size,
    VoidBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID)) {
        // An error leads only to the failure block, so an empty dictionary block takes the place
        // of the caller's success block, whose type does not fit deliver(). The other calls with a
        // VoidBlock do the same.
        deliver<Dictionary>(queue, segmentError(), [](const Dictionary&) { }, std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "POST",
            .path = QStringLiteral("/folders/%1/upload_precheck").arg(parentID),
            .body = Dictionary { { QStringLiteral("name"), name },
                { QStringLiteral("size"), Value::integer(static_cast<qint64>(size)) } } },
        voidAnswer(queue, std::move(success), std::move(failure)));
}

// Inserts the identifier unchecked, as does propertyValuePath(); the methods that send these paths
// run isPathSegment() first.
QString ZVWRestClient::propertyValuesPath(const QString& itemID, bool folder)
{
    return (folder ? QStringLiteral("/folders/%1/property_values") : QStringLiteral("/files/%1/property_values")).arg(itemID);
}

QString ZVWRestClient::propertyValuePath(const QString& valueID)
{
    return QStringLiteral("/property_values/%1").arg(valueID);
}

void ZVWRestClient::postPropertyValuesWithItemID(const QString& itemID, bool folder, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "POST", .path = propertyValuesPath(itemID, folder), .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::putPropertyValuesWithID(const QString& valueID, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(valueID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "PUT", .path = propertyValuePath(valueID), .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::deletePropertyValuesWithID(
    const QString& valueID, VoidBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(valueID)) {
        deliver<Dictionary>(queue, segmentError(), [](const Dictionary&) { }, std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "DELETE", .path = propertyValuePath(valueID) },
        voidAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::postItemMailWithParameters(
    const Dictionary& parameters, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "POST", .path = QStringLiteral("/item_mails"), .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::putItemMailWithIdentifier(const QString& identifier, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    // Both tests are needed: toULongLong() ignores spaces around a number, and isPathSegment()
    // lets letters through. A number too large for 64 bits fails the first.
    bool decimal = false;
    identifier.toULongLong(&decimal);
    if (!decimal || !isPathSegment(identifier)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "PUT", .path = QStringLiteral("/item_mails/") + identifier, .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::patchTagsWithItemID(const QString& itemID, bool folder, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    const QString path = (folder ? QStringLiteral("/folders/%1/tags") : QStringLiteral("/files/%1/tags")).arg(itemID);
    send(m_state, *m_network, Call { .method = "PATCH", .path = path, .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::createFolderWithParentID(
    const QString& parentID, const QString& name, IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID)) {
        deliver<QString>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    // The new folder's identifier is held to the same rule as one passed in, so it can go straight
    // into the path of a following call.
    send(m_state, *m_network,
        Call { .method = "POST",
            .path = QStringLiteral("/folders/%1/folders").arg(parentID),
            .body = Dictionary { { QStringLiteral("name"), name } } },
        stringAnswer(queue, QStringLiteral("id"), isPathSegment, std::move(success), std::move(failure)));
}

// The first step of a multipart upload. The key it delivers is the `s3Key` that the calls for a
// part's address, for completing and for aborting expect. The body is an empty JSON object, not an
// absent one.
void ZVWRestClient::createMultipartUploadWithParentID(
    const QString& parentID, IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID)) {
        deliver<QString>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "POST", .path = uploadsPath(parentID), .body = Dictionary {} },
        stringAnswer(queue, QStringLiteral("s3_key"), isPathSegment, std::move(success), std::move(failure)));
}

void ZVWRestClient::presignedURLWithParentID(const QString& parentID, const QString& s3Key, quint64 partNumber,
    IdentifierBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID) || !isPathSegment(s3Key)) {
        deliver<QString>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    // Checks the address without changing it: the caller receives the text exactly as the service
    // wrote it. This matters for a presigned address, whose signature a rewritten query could
    // break. QUrl gives the scheme in lower case, so a plain comparison is enough.
    auto isTransferURL = [](const QString& text) {
        const QUrl url(text, QUrl::StrictMode);
        return url.isValid() && (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http"))
            && !url.host().isEmpty();
    };
    // arg() is applied only to the part after the plus sign. The key has passed isPathSegment(),
    // which allows no "%", so it cannot contain a place marker that the second arg() would fill
    // with the part number.
    send(m_state, *m_network,
        Call { .method = "GET", .path = uploadsPath(parentID) + QStringLiteral("/%1/parts/%2").arg(s3Key).arg(partNumber) },
        stringAnswer(queue, QStringLiteral("url"), isTransferURL, std::move(success), std::move(failure)));
}

void ZVWRestClient::completeMultipartUploadWithParentID(const QString& parentID, const QString& s3Key,
    const QStringList& etags, const QString& name, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID) || !isPathSegment(s3Key)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    // The tags are sent in the order given, with nothing sorted, checked or removed, so the caller
    // is responsible for listing them in the order of the parts.
    std::vector<Value> tags;
    tags.reserve(static_cast<std::size_t>(etags.size()));
    for (const QString& tag : etags) {
        tags.emplace_back(tag);
    }
    send(m_state, *m_network,
        Call { .method = "POST",
            .path = uploadsPath(parentID) + QStringLiteral("/%1/complete").arg(s3Key),
            .body = Dictionary { { QStringLiteral("etags"), Array(std::move(tags)) }, { QStringLiteral("name"), name } } },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::abortMultipartUploadWithParentID(
    const QString& parentID, const QString& s3Key, VoidBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(parentID) || !isPathSegment(s3Key)) {
        deliver<Dictionary>(queue, segmentError(), [](const Dictionary&) { }, std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "DELETE", .path = uploadsPath(parentID) + u'/' + s3Key },
        voidAnswer(queue, std::move(success), std::move(failure)));
}

namespace {

// The entries of a list answer ({"total_count", "entries"}).
Result<Array> entriesIn(const Dictionary& answer)
{
    // An empty array is a valid result, while a missing or differently typed one is an error. The
    // declared total is not compared, so lists read this way consist of the one page the service
    // sent.
    const Value* entries = answer.find(QStringLiteral("entries"));
    if (entries == nullptr || entries->asArray() == nullptr) {
        return makeURLError(URLErrorBadServerResponse);
    }
    return *entries->asArray();
}

std::function<void(Result<Dictionary>, const CallContext&)> entriesAnswer(
    TaskExecutor* queue, ArrayBlock success, FailureBlock failure)
{
    return [queue, success = std::move(success), failure = std::move(failure)](
               Result<Dictionary> answer, const CallContext&) mutable {
        if (!answer.ok()) {
            postStatusNotification(answer.error());
            deliver<Array>(queue, answer.error(), std::move(success), std::move(failure));
            return;
        }
        deliver<Array>(queue, entriesIn(answer.value()), std::move(success), std::move(failure));
    };
}

} // namespace

void ZVWRestClient::currentUserWithFields(const std::optional<QStringList>& fields, const QStringList& fieldsOption,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    QUrlQuery query;
    // A list that is set but empty still sends "fields=" with no value, while an unset one leaves
    // the parameter out. The comma is encoded too: "id" and "name" go out as "id%2Cname".
    if (fields) {
        query.addQueryItem(QStringLiteral("fields"), QString::fromLatin1(QUrl::toPercentEncoding(fields->join(u','))));
    }
    if (!fieldsOption.isEmpty()) {
        query.addQueryItem(
            QStringLiteral("fields_option"), QString::fromLatin1(QUrl::toPercentEncoding(fieldsOption.join(u','))));
    }
    Call call { .method = "GET", .path = QStringLiteral("/users/me") };
    if (!query.isEmpty()) {
        call.query = query;
    }
    send(m_state, *m_network, call, dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::groupsWithEnterpriseID(
    const QString& enterpriseID, ArrayBlock success, FailureBlock failure, TaskExecutor* queue)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    if (!digits.match(enterpriseID).hasMatch()) {
        deliver<Array>(queue,
            makeClientError(ClientErrorInvalidParameter, QStringLiteral("An enterprise identifier is a decimal number.")),
            std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "GET", .path = QStringLiteral("/enterprises/%1/groups").arg(enterpriseID) },
        entriesAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::usersWithSuccess(ArrayBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/users") },
        entriesAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::addressesWithSuccess(ArrayBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/addresses") },
        entriesAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::addressGroupsWithSuccess(ArrayBlock success, FailureBlock failure, TaskExecutor* queue)
{
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/address_groups") },
        entriesAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::volumeList(DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    // The caller receives the whole answer one level down, under "volumes". The wrapper always
    // exists, so deliver() cannot see that the caller's block is empty and the test has to be made
    // here.
    DictionaryBlock wrapped = [success = std::move(success)](const Dictionary& answer) {
        if (success) {
            success(Dictionary { { QStringLiteral("volumes"), Value(answer) } });
        }
    };
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/volumes") },
        dictionaryAnswer(queue, std::move(wrapped), std::move(failure)));
}

// Loads a preview image over the bulk-transfer layer where the settings permit, since thumbnails
// tend to be asked for many at once. Keys and values of `parameters` are encoded separately, and
// QMap yields them sorted by key, so equal parameters give equal addresses.
void ZVWRestClient::fileThumbnailWithItemID(const QString& itemID, const QMap<QString, QString>& parameters,
    DataBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<QByteArray>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    QUrlQuery query;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
            QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    // The address of the queue is kept until the answer is in, so the queue must outlive the call.
    // Null has already become the main queue at this point.
    Call call { .method = "GET",
        .path = QStringLiteral("/files/%1/thumbnail.jpg").arg(itemID),
        .accept = "image/*",
        .bulkQueue = &executorFor(queue) };
    if (!query.isEmpty()) {
        call.query = query;
    }
    sendReading<QByteArray>(m_state, *m_network, call, &detail::readDataAnswer,
        [queue, success = std::move(success), failure = std::move(failure)](
            Result<QByteArray> answer, const CallContext& context) mutable {
            if (!answer.ok()) {
                postStatusNotification(answer.error());
            }
            // After a bulk transfer this code already runs on the caller's queue, and the blocks
            // are called directly without another hop. On the Qt path it runs on the network
            // thread and has to post. A call that could not be sent comes with a default context,
            // whose flag is false, and is posted as well.
            if (!context.onCallerQueue) {
                deliver<QByteArray>(queue, std::move(answer), std::move(success), std::move(failure));
            } else if (answer.ok()) {
                if (success) {
                    success(answer.value());
                }
            } else if (failure) {
                failure(answer.error());
            }
        });
}

void ZVWRestClient::searchItemsWithTerm(
    const QString& term, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    QUrlQuery query;
    // Encoded so that "&", "=" and "+" remain part of the term: "a+b" goes out as "a%2Bb".
    query.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(term)));
    send(m_state, *m_network, Call { .method = "GET", .path = QStringLiteral("/folders/0/search"), .query = query },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::avatarImageWithLogin(
    const QString& login, DataBlock success, FailureBlock failure, TaskExecutor* queue)
{
    // The login may hold any character, so it is encoded instead of checked: "a/b" becomes
    // "a%2Fb". `encodedPath` keeps sendReading() from encoding the percent sign a second time.
    Call call { .method = "GET",
        .path = QStringLiteral("/users/%1/avatar").arg(QString::fromLatin1(QUrl::toPercentEncoding(login))),
        .accept = "image/*",
        .encodedPath = true };
    sendReading<QByteArray>(m_state, *m_network, call, &detail::readDataAnswer,
        [queue, success = std::move(success), failure = std::move(failure)](
            Result<QByteArray> answer, const CallContext&) mutable {
            // No status notification is posted for an image that could not be loaded here; the
            // failure block alone learns of it, also for a 401.
            deliver<QByteArray>(queue, std::move(answer), std::move(success), std::move(failure));
        });
}

void ZVWRestClient::groupIconWithID(const QString& groupID, const QMap<QString, QString>& parameters,
    DataBlock success, FailureBlock failure, TaskExecutor* queue)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    if (!digits.match(groupID).hasMatch()) {
        deliver<QByteArray>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    QUrlQuery query;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
            QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    Call call { .method = "GET", .path = QStringLiteral("/groups/%1/icon").arg(groupID), .accept = "image/*" };
    if (!query.isEmpty()) {
        call.query = query;
    }
    sendReading<QByteArray>(m_state, *m_network, call, &detail::readDataAnswer,
        [queue, success = std::move(success), failure = std::move(failure)](
            Result<QByteArray> answer, const CallContext&) mutable {
            deliver<QByteArray>(queue, std::move(answer), std::move(success), std::move(failure));
        });
}

namespace {

// Only joins the parts; the methods using it check the identifier beforehand.
QString itemPath(const QString& itemID, bool folder)
{
    return (folder ? QStringLiteral("/folders/") : QStringLiteral("/files/")) + itemID;
}

bool isDecimal(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    return digits.match(text).hasMatch();
}

} // namespace

// This overload sends a single request and delivers the answer as it came. A folder's listing is
// thus limited to what that one answer holds, whereas the overload with a single `fields` text
// gathers all pages.
void ZVWRestClient::itemWithID(const QString& itemID, bool folder, const QStringList& fields,
    const std::optional<QStringList>& fieldsOptions, DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    QUrlQuery query;
    if (!fields.isEmpty()) {
        query.addQueryItem(QStringLiteral("fields"), QString::fromLatin1(QUrl::toPercentEncoding(fields.join(u','))));
    }
    if (fieldsOptions && !fieldsOptions->isEmpty()) {
        query.addQueryItem(
            QStringLiteral("fields_option"), QString::fromLatin1(QUrl::toPercentEncoding(fieldsOptions->join(u','))));
    }
    Call call { .method = "GET", .path = itemPath(itemID, folder) };
    if (!query.isEmpty()) {
        call.query = query;
    }
    send(m_state, *m_network, call, dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::addCommentWithItemID(const QString& itemID, bool folder, const Dictionary& parameters,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "POST", .path = itemPath(itemID, folder) + QStringLiteral("/comments"), .body = parameters },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::replyCommentWithItemID(const QString& itemID, bool folder, qint64 parentID, const QString& message,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    // The parent is a number already, so the sign is all that is left to check; zero passes.
    if (!isPathSegment(itemID) || parentID < 0) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    send(m_state, *m_network,
        Call { .method = "POST",
            .path = itemPath(itemID, folder) + QStringLiteral("/comments/%1/replies").arg(parentID),
            .body = Dictionary { { QStringLiteral("message"), message } } },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::deleteCommentWithCommentID(
    const QString& commentID, VoidBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isDecimal(commentID)) {
        deliver<Dictionary>(queue, segmentError(), [](const Dictionary&) { }, std::move(failure));
        return;
    }
    send(m_state, *m_network, Call { .method = "DELETE", .path = QStringLiteral("/comments/") + commentID },
        voidAnswer(queue, std::move(success), std::move(failure)));
}

void ZVWRestClient::userReadCommentWithItemID(const QString& itemID, bool folder, const QString& messageID,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID) || !isDecimal(messageID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    // The request is a PUT without a body, so no Content-Type header goes with it.
    send(m_state, *m_network,
        Call { .method = "PUT", .path = itemPath(itemID, folder) + QStringLiteral("/comments/%1/read").arg(messageID) },
        dictionaryAnswer(queue, std::move(success), std::move(failure)));
}

} // namespace tessra::zvwsdk

namespace tessra::zvwsdk {

namespace {

// Gathers the pages of one folder's children for the tree.
struct NodePages {
    // Held strongly for the same reason as in ListingPages: the next page is sent through these
    // two.
    std::shared_ptr<ClientState> state;
    std::shared_ptr<detail::NetworkThread> network;
    QString path;
    TaskExecutor* queue;
    ArrayBlock success;
    FailureBlock failure;
    // Grows page by page; its size is the next offset, and at the end it is moved into the array
    // the caller receives.
    std::vector<Value> entries;
};

// Sent as the limit and also used as the most entries a page may hold, so the two cannot drift
// apart.
constexpr int kNodePageSize = 1000;

// Gathers a folder's children in the manner of requestListingPage(), but states the page size
// itself and reads "entries" and "total_count" from the top level of the answer. With 1500
// children it asks at offset 0 for 1000 and at offset 1000 for the other 500. Only the entries are
// delivered, without the folder's own fields.
void requestNodePage(const std::shared_ptr<NodePages>& pages)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("offset"), QString::number(pages->entries.size()));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kNodePageSize));
    const Call call { .method = "GET", .path = pages->path, .query = query };
    send(pages->state, *pages->network, call, [pages](Result<Dictionary> answer, const CallContext&) {
        if (!answer.ok()) {
            postStatusNotification(answer.error());
            deliver<Array>(pages->queue, answer.error(), std::move(pages->success), std::move(pages->failure));
            return;
        }
        const Value* entriesValue = answer.value().find(QStringLiteral("entries"));
        const Array* page = entriesValue != nullptr ? entriesValue->asArray() : nullptr;
        // Every page must have its entries, the first one included. An empty folder answers with
        // an empty array, which passes.
        if (page == nullptr) {
            deliver<Array>(pages->queue, badAnswer(QStringLiteral("The folder listing holds no entries.")),
                std::move(pages->success), std::move(pages->failure));
            return;
        }
        const qint64 total = integerIn(answer.value(), QStringLiteral("total_count")).value_or(0);
        // The declared count goes in as found: a missing one must not count as zero, or every page
        // with entries would be refused.
        if (const auto refused = oversizedListing(page->size(), kNodePageSize, static_cast<qint64>(pages->entries.size()),
                integerIn(answer.value(), QStringLiteral("total_count")))) {
            deliver<Array>(pages->queue, *refused, std::move(pages->success), std::move(pages->failure));
            return;
        }
        pages->entries.insert(pages->entries.end(), page->begin(), page->end());
        const auto have = static_cast<qint64>(pages->entries.size());
        // An empty page ends the loop even when the total is not reached, because the offset would
        // not move. The test below then reports the listing as incomplete.
        if (have < total && !page->isEmpty()) {
            requestNodePage(pages);
            return;
        }
        if (have < total) {
            deliver<Array>(pages->queue, badAnswer(QStringLiteral("The folder listing stopped short.")),
                std::move(pages->success), std::move(pages->failure));
            return;
        }
        deliver<Array>(pages->queue, Array(std::move(pages->entries)), std::move(pages->success),
            std::move(pages->failure));
    });
}

// The call that fills the table refuses an item identifier with a slash, so the first slash ends
// the identifier and two different pairs cannot share a key.
QString playlistKey(const QString& itemID, const QString& format)
{
    return itemID + QLatin1Char('/') + format;
}

} // namespace

void ZVWRestClient::folderNodesWithID(
    const QString& folderID, ArrayBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(folderID)) {
        deliver<Array>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    auto pages = std::make_shared<NodePages>(NodePages { .state = m_state,
        .network = m_network,
        .path = QStringLiteral("/folders/%1/ls").arg(folderID),
        .queue = queue,
        .success = std::move(success),
        .failure = std::move(failure),
        .entries = {} });
    requestNodePage(pages);
}

// Asks how far the conversion of a file for streaming has come. The playlist address in the answer
// is kept in the state for streamingContentURLWithItemID() and taken out of what the caller is
// shown.
void ZVWRestClient::streamingContentConvertStatusWithItemID(const QString& itemID, const QString& format,
    DictionaryBlock success, FailureBlock failure, TaskExecutor* queue)
{
    if (!isPathSegment(itemID)) {
        deliver<Dictionary>(queue, segmentError(), std::move(success), std::move(failure));
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QString::fromLatin1(QUrl::toPercentEncoding(format)));
    const Call call { .method = "GET", .path = QStringLiteral("/files/%1/streaming").arg(itemID), .query = query };
    std::weak_ptr<ClientState> weakState = m_state;
    const QString key = playlistKey(itemID, format);
    send(m_state, *m_network, call,
        [weakState, key, queue, success = std::move(success), failure = std::move(failure)](
            Result<Dictionary> answer, const CallContext&) mutable {
            if (!answer.ok()) {
                postStatusNotification(answer.error());
                deliver<Dictionary>(queue, std::move(answer), std::move(success), std::move(failure));
                return;
            }
            const Value* address = answer.value().find(QStringLiteral("playlist_url"));
            QUrl playlist;
            // An address that is missing, malformed, without a host or not http or https leaves
            // `playlist` empty and is handled below like no address at all. The call still
            // succeeds.
            if (address != nullptr && address->asString() != nullptr) {
                const QUrl parsed(*address->asString(), QUrl::StrictMode);
                const QString scheme = parsed.scheme().toLower();
                if (parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                    && !parsed.host().isEmpty()) {
                    playlist = parsed;
                }
            }
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                // An answer without a usable address also removes the one kept from an earlier
                // answer, so an outdated playlist is not handed out. The table is updated before
                // the result is delivered, and the success block can already ask for the address.
                if (playlist.isEmpty()) {
                    state->playlists.remove(key);
                } else {
                    state->playlists.insert(key, playlist);
                }
            }
            Dictionary::Storage shown;
            for (const auto& [name, value] : answer.value()) {
                if (name != QLatin1String("playlist_url")) {
                    shown.emplace(name, value);
                }
            }
            deliver<Dictionary>(queue, Dictionary(std::move(shown)), std::move(success), std::move(failure));
        });
}

// Sends no request: it returns what the last status call for the same item and format left behind,
// and an empty QUrl when there was none or it brought no usable address.
QUrl ZVWRestClient::streamingContentURLWithItemID(const QString& itemID, const QString& format) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->playlists.value(playlistKey(itemID, format));
}

} // namespace tessra::zvwsdk
