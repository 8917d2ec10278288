#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/foundation/Value.h>
#include <tessra/zvwsdk/ZVWAuthParameter.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWOAuthCredential.h>
#include <tessra/zvwsdk/RestTransport.h>
#include <tessra/zvwsdk/ZVWRestClientSettings.h>
#include <tessra/network/HttpHeaders.h>
#include <tessra/network/TransferRequest.h>
#include <tessra/network/TransferSession.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessra::security {
class Keychain;
}

namespace tessra::foundation {
class FileLock;
}

namespace tessra::zvwsdk {

using FailureBlock = std::function<void(const foundation::Error&)>;
using DictionaryBlock = std::function<void(const foundation::Dictionary&)>;
using CredentialBlock = std::function<void(const ZVWOAuthCredential&)>;
using IdentifierBlock = std::function<void(const QString&)>;
using URLBlock = std::function<void(const QUrl&)>;
using StringBlock = std::function<void(const QString&)>;
using VoidBlock = std::function<void()>;
using ArrayBlock = std::function<void(const foundation::Array&)>;
using DataBlock = std::function<void(const QByteArray&)>;

// The device secret sent with every request once the computer is approved.
struct ZVWDeviceSecret {
    QString digest;
    QString uuid;
};

// What came back for a request built outside the library: the status (0
// when no HTTP answer came), the body, and why no answer came.
struct ZVWPreparedAnswer {
    int status = 0;
    QByteArray body;
    std::optional<foundation::Error> transportError;
};

struct EventsQuery {
    std::optional<QDateTime> since; // only events performed strictly after it
    std::optional<int> limit; // 1 to 1000
};

namespace detail {
struct ClientState;
class NetworkThread;
struct FormUploads;
std::shared_ptr<FormUploads> makeFormUploads();
bool hasFormUploadsOnTheirWay(const FormUploads& uploads);
}

// What a request built outside the library needs: the API base and every
// header the API wants, the authorization with a freshly refreshed access
// token among them. The headers hold the token: never log them.
struct ZVWSessionManager {
    QUrl apiBaseURL;
    network::HttpHeaders headers;
};
using SessionManagerBlock = std::function<void(const ZVWSessionManager&)>;

// The client of the service's REST API (docs/service-api.md). Requests run on
// the client's own network thread; every call ends in exactly one of its two
// blocks, on `queue` when one is named (it must outlive the call) and on the
// main queue otherwise, after at most the request timeout. Thread-safe.
class ZVWRestClient {
public:
    // The keychain holds persisted credentials; none: the Secret Service,
    // opened on first use.
    explicit ZVWRestClient(std::shared_ptr<security::Keychain> keychain = nullptr);
    ~ZVWRestClient();
    ZVWRestClient(const ZVWRestClient&) = delete;
    ZVWRestClient& operator=(const ZVWRestClient&) = delete;

    // The one client of the process.
    static ZVWRestClient& sharedClient();
    static ZVWRestClient& shared() { return sharedClient(); }

    // To name as the queue of a bulk call (the thumbnail): its blocks run at
    // once on the transfer thread that the answer comes in on, with no
    // hand-over. For short blocks that never wait; they may make other calls.
    // Where the answer comes another way, they run on the background pool.
    static foundation::TaskExecutor& answeringThread();

    // Replaces the settings. Moving to another web base drops the credential
    // and the device secret held for the former one, so that neither is sent
    // to a host it was not issued for. Withdrawing allowInvalidCertificates
    // also closes the connections opened under it.
    void setSettings(std::optional<ZVWRestClientSettings> settings);
    std::optional<ZVWRestClientSettings> settings() const;

    void setKeychain(std::shared_ptr<security::Keychain> keychain);
    // Credentials obtained from now on are stored in the keychain, per host.
    void setNeedsToPersistentCredential(bool persist);
    bool needsToPersistentCredential() const;
    // While persisting: a refresh holds this lock file (shared with the other
    // client of the credential item) and reads the item again first; when the
    // other client renewed it meanwhile, that credential is taken and no
    // refresh token is spent. Empty (the default): no lock.
    void setCredentialRefreshLockPath(const QString& path);
    // Puts the credential stored for the current host in force; leaves the
    // held one when none is stored. Errors: no settings, unreadable item.
    foundation::Result<void> prepareCredentialFromKeychain();

    std::optional<ZVWOAuthCredential> credential() const;
    void setCredential(std::optional<ZVWOAuthCredential> credential);
    bool isAuthenticated() const;
    // Drops the credential (and its keychain item when persisting).
    void logout();
    // Both are sent with every later request.
    void setDeviceSecretWithDigest(const QString& digest, const QString& uuid);

    // "Bearer <access token>" of the held credential; none without one. Read
    // anew for each request built outside the library, as a refresh ends the
    // former token.
    std::optional<QString> bearerString() const;
    std::optional<ZVWDeviceSecret> currentDeviceSecret() const;

    // Bound on every request, from start to answer. Default 60 s.
    void setRequestTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds requestTimeout() const;

    // A request is on its way, or its answer is still being handed to the
    // caller's queue (a form upload: until its completion has run). Tests
    // wait for this to end (then for that queue) to prove that nothing more
    // comes.
    bool hasRequestsOnTheirWay() const;

    // Ends the sign-ins in flight with URL error -999.
    void cancelAuthTasks();
    // Ends the requests in flight with this method and path (as given to the
    // API: "/folders/0/search", "/oauth/token") with URL error -999.
    void cancelTaskWithHTTPMethod(const QString& method, const QString& path);

    // Class operations on the shared client.
    static std::optional<ZVWOAuthCredential> currentCredential();
    static std::optional<QString> currentAccessToken();
    static foundation::Result<QString> folderIDForPath(const QString& path);
    static foundation::Result<QString> fileIDForPath(const QString& path);

    // The synchronous look-ups: the request runs on the network thread and
    // this thread waits at most the request timeout. Refused (client error
    // ClientErrorCalledOnMainThread) on the main thread; use the
    // asynchronous forms there.
    foundation::Result<QString> synchronousFolderIDForPath(const QString& path);
    foundation::Result<QString> synchronousFileIDForPath(const QString& path);
    void folderIDForPath(
        const QString& path, IdentifierBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void fileIDForPath(
        const QString& path, IdentifierBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);

    // The password grant; the credential becomes the signed-in one before
    // success runs.
    void authenticateWithParameter(const ZVWAuthParameter& parameter, CredentialBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue = nullptr);
    // The refresh grant; the new credential is current before success runs.
    void refreshAccessTokenWithSuccess(
        CredentialBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void currentUserWithSuccess(
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The signed-in user with only `fields` (all when none) and the service's
    // field options ("comment_count_only").
    void currentUserWithFields(const std::optional<QStringList>& fields, const QStringList& fieldsOption,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void currentEnterpriseWithSuccess(
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The user groups of an enterprise, by its decimal identifier (anything
    // else is a client error, nothing sent); succeeds with the list's entries.
    void groupsWithEnterpriseID(const QString& enterpriseID, ArrayBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue = nullptr);
    // The users of the signed-in user's enterprise: the list's entries.
    void usersWithSuccess(ArrayBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The enterprise's shared address book and its address groups (each group
    // with its members under "addresses"): the lists' entries.
    void addressesWithSuccess(ArrayBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void addressGroupsWithSuccess(ArrayBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The signed-in user's volumes with their member counts, handed over as
    // {"volumes": {"total_count", "entries"}}.
    void volumeList(DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // A file or folder with the given fields ("comments") and field options.
    void itemWithID(const QString& itemID, bool folder, const QStringList& fields,
        const std::optional<QStringList>& fieldsOptions, DictionaryBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue = nullptr);
    // Comments; each success but the deletion's carries the item with its
    // comments. Identifiers become path segments (a client error otherwise).
    void addCommentWithItemID(const QString& itemID, bool folder, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void replyCommentWithItemID(const QString& itemID, bool folder, qint64 parentID, const QString& message,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void deleteCommentWithCommentID(const QString& commentID, VoidBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue = nullptr);
    void userReadCommentWithItemID(const QString& itemID, bool folder, const QString& messageID,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The thumbnail of a file as the image bytes the service sends (in the
    // "extension" asked for). Registered for cancelling as
    // "/files/<id>/thumbnail.jpg" whatever the extension. Sent over the
    // bulk-transfer layer (libcurl, no per-host connection cap; bodies over
    // 64 MiB are URL error -1103), except while the settings accept invalid
    // certificates: then over the Qt path.
    void fileThumbnailWithItemID(const QString& itemID, const QMap<QString, QString>& parameters, DataBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The items of the user's volumes and personal folder whose name or path
    // holds the term (`GET /folders/0/search?term=`): {"total_count",
    // "entries"}. The term goes as given, percent-encoded ("+" as "%2B").
    // Registered for cancelling as "/folders/0/search".
    void searchItemsWithTerm(
        const QString& term, DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // A user's picture by login (any text: it travels percent-encoded as one
    // path segment), as image bytes.
    void avatarImageWithLogin(
        const QString& login, DataBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // A user group's icon by its decimal identifier (anything else is a
    // client error, nothing sent), as image bytes; `parameters` ("s",
    // "pixel_ratio") go into the query.
    void groupIconWithID(const QString& groupID, const QMap<QString, QString>& parameters, DataBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void postUserDeviceWithParameter(const ZVWUserDeviceRequestParameter& parameter, DictionaryBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void deviceAuthenticationURLWithSuccess(
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // `userID` is the user's decimal identifier.
    void updateAppInformationWithUserID(const QString& userID, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The backend's environment name and push application key ("env",
    // "pusher_app_id").
    void backendInfoWithSuccess(
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void eventsWithSuccess(DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void eventsWithQuery(const EventsQuery& query, DictionaryBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue = nullptr);
    // The presigned address of a file's contents: an http or https URL, or a
    // failure (URL error -1011 for an answer without one).
    void downloadURL(
        const QString& itemID, URLBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The SHA-1 of a file's contents as the service reports it: 40
    // hexadecimal digits, as given (not case-folded), or a failure.
    void fileDigest(
        const QString& itemID, StringBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);

    // One item with, for a folder, all its children: `GET /folders/{id}` (or
    // `/files/{id}`) with `fields` when given; a folder's "item_collection"
    // is fetched page after page until "total_count" entries are in hand, and
    // success gets the item with every entry. A listing that stops short is
    // URL error -1011. `fieldsOptions` is accepted for the callers' sake.
    void itemWithID(const QString& itemID, bool isFolder, const std::optional<QString>& fields, int fieldsOptions,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);

    // The children of a folder for the choose-item tree, every page joined
    // (`GET /folders/{id}/ls`; "01" is My Folder, "02" the user's projects as
    // folders). Success gets the entries as they came; the caller checks
    // their form. An answer without an entries array, or a listing that stops
    // short, is URL error -1011. Registered for cancelling as
    // "/folders/<id>/ls".
    void folderNodesWithID(
        const QString& folderID, ArrayBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);

    // Whether the converted stream of a file is ready ({"status", "channel"}).
    // The playlist address of a "cached" answer is kept for
    // streamingContentURLWithItemID and left out of the dictionary: its query
    // is the player's authority, a secret.
    void streamingContentConvertStatusWithItemID(const QString& itemID, const QString& format, DictionaryBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // The playlist address the latest status answer gave for the item and
    // format; empty when none did.
    QUrl streamingContentURLWithItemID(const QString& itemID, const QString& format) const;

    // Multipart uploads into a folder. Identifiers and upload keys become path
    // segments: only letters, digits and "-._~" may (else a client error,
    // nothing sent).
    void uploadPrecheckWithParentID(const QString& parentID, const QString& name, quint64 size, VoidBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Succeeds with the new upload's key.
    void createMultipartUploadWithParentID(
        const QString& parentID, IdentifierBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Succeeds with the part's presigned address exactly as the service wrote
    // it (an http or https URL); it is a secret: never log its query.
    void presignedURLWithParentID(const QString& parentID, const QString& s3Key, quint64 partNumber,
        IdentifierBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // `etags` in ascending part order; succeeds with the new file.
    void completeMultipartUploadWithParentID(const QString& parentID, const QString& s3Key, const QStringList& etags,
        const QString& name, DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    void abortMultipartUploadWithParentID(const QString& parentID, const QString& s3Key, VoidBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // A new folder `name` in the parent folder; succeeds with its identifier.
    // A name taken in the parent is 409 "item_exists_error", whose user info
    // "info" names the item there ("id", "type", "new_name").
    void createFolderWithParentID(const QString& parentID, const QString& name, IdentifierBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);

    // Metadata. Item and value identifiers become path segments (as for
    // uploads); `parameters` is the body as it stands. The requests are
    // registered under "/files/<id>/property_values" (or "/folders/…"),
    // "/property_values/<id>" and "/files/<id>/tags" for cancelTaskWithHTTPMethod.
    // Creates a property value; succeeds with it.
    void postPropertyValuesWithItemID(const QString& itemID, bool folder, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Changes a property value; succeeds with it.
    void putPropertyValuesWithID(const QString& valueID, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Deletes a property value; its answer carries nothing.
    void deletePropertyValuesWithID(
        const QString& valueID, VoidBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Replaces the item's tags ({"tags": [texts]}); succeeds with the item.
    void patchTagsWithItemID(const QString& itemID, bool folder, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // Item mails: `parameters` is the body as it stands (it may hold the
    // link password: never logged). Both succeed with the item mail.
    void postItemMailWithParameters(const foundation::Dictionary& parameters, DictionaryBlock success,
        FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // `identifier` is the item mail's decimal identifier.
    void putItemMailWithIdentifier(const QString& identifier, const foundation::Dictionary& parameters,
        DictionaryBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    static QString propertyValuesPath(const QString& itemID, bool folder);
    static QString propertyValuePath(const QString& valueID);

    // Refreshes the access token, then hands over the API base and the
    // headers for a request built outside the library; without a fresh token
    // (none held, the refresh refused) the failure.
    void httpSessionManagerWithSuccess(
        SessionManagerBlock success, FailureBlock failure, foundation::TaskExecutor* queue = nullptr);
    // A multipart/form-data POST streamed from the form's files (never read
    // whole) on the client's transfer thread, with progress and cancel
    // through the task. `url` must lie under the session's API base, as its
    // headers carry the credential: anything else completes with a client
    // error, nothing sent. The handlers run as the transfer layer says.
    network::TransferTask postMultipartForm(const ZVWSessionManager& session, const QUrl& url,
        network::MultipartForm form, network::HttpHeaders extraHeaders, network::TransferOptions options,
        network::TransferHandlers handlers);

    // Sends a request that the caller built in full (headers, body) on the
    // client's network thread, under its certificate rules (the settings'
    // host may be relaxed) with no redirect. `done` runs once, on the network
    // thread. The log names only method and path.
    void sendPreparedRequest(RestRequest request, std::function<void(ZVWPreparedAnswer)> done);

    // The body of a plain GET of `url` (http or https; TLS verified; no
    // credential, device header or redirect), for resources outside the API
    // such as a proxy script. A body over `maxBytes` is
    // URLErrorDataLengthExceedsMaximum, a status other than 2xx
    // URLErrorBadServerResponse. Blocks at most `timeout` plus a margin; any
    // thread but the client's own network thread.
    foundation::Result<QByteArray> synchronousResource(
        const QUrl& url, qint64 maxBytes, std::chrono::milliseconds timeout);

private:
    // Static: a refresh that waited for the lock may run after the client is gone.
    static void refreshHoldingLock(const std::shared_ptr<detail::ClientState>& state,
        const std::shared_ptr<detail::NetworkThread>& network, std::shared_ptr<foundation::FileLock> lock,
        CredentialBlock success, FailureBlock failure, foundation::TaskExecutor* queue);
    foundation::Result<QString> synchronousLookup(const QString& path, bool folder);
    void lookup(const QString& path, bool folder, IdentifierBlock success, FailureBlock failure,
        foundation::TaskExecutor* queue);
    template <class T>
    void fileCall(const QString& itemID, const QString& leaf,
        foundation::Result<T> (*read)(const foundation::Dictionary&), std::function<void(const T&)> success,
        FailureBlock failure, foundation::TaskExecutor* queue);

    std::shared_ptr<detail::ClientState> m_state;
    std::shared_ptr<detail::NetworkThread> m_network;
    std::shared_ptr<detail::FormUploads> m_formUploads = detail::makeFormUploads();
};

// The name later callers use for the same client.
using TessraRestClient = ZVWRestClient;

} // namespace tessra::zvwsdk
