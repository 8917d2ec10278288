#pragma once

#include "FileStore.h"
#include "HttpEndpoint.h"
#include "PushPublisher.h"
#include "tessra/testing/FakeDirectory.h"
#include "tessra/testing/FakeSharedLink.h"
#include "tessra/testing/RequestLog.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace tessra::testing {

// The endpoints of docs/service-api.md over the in-memory directory: routing,
// the OAuth grants, bearer tokens and the device restriction.
class StreamStore;

class ServiceApi {
public:
    explicit ServiceApi(FakeDirectory& directory);

    void setClients(QList<QPair<QString, QString>> clients); // id and secret of each accepted client
    QList<FakeDirectItemMail> directItemMails() const { return m_directItemMails; }
    // Where an "async" item mail's "item_mail" event goes.
    void setItemMailPublisher(std::function<void(qint64 userId, const QByteArray& data)> publish)
    {
        m_publishItemMail = std::move(publish);
    }
    void setWebBase(QUrl webBase) { m_webBase = std::move(webBase); }
    void setFileStore(FileStore* files) { m_files = files; }
    void setStreamStore(StreamStore* streams) { m_streams = streams; }

    HttpAnswer handle(const RecordedRequest& request);

    // The backend's environment name and push application, for the backend
    // information and the signatures of private channels.
    void setPush(QString environment, PushApp app)
    {
        m_environment = std::move(environment);
        m_push = std::move(app);
    }
    // The private channel of a user: "private-account-<env>-<account id>-<login>".
    QString accountChannel(const FakeUser& user) const;

    void setAccessTokenLifetime(std::chrono::seconds lifetime) { m_lifetime = lifetime; }
    void expireAccessTokens();
    void revokeAccessTokens();
    QString issueAccessToken(qint64 userId);
    // The issued tokens, for a data folder; restoring replaces them.
    QJsonArray tokenState() const;
    void restoreTokens(const QJsonArray& state);
    std::optional<QString> lastMailedOnetimeToken(qint64 userId) const;

    // Where part addresses come from and what was stored under a part key.
    using PartSigner = std::function<QUrl(const QString& partKey)>;
    using PartReader = std::function<std::optional<QByteArray>(const QString& partKey)>;
    // `tagReader` gives a stored part's quoted ETag (its MD5 when absent).
    void setPartStorage(PartSigner signer, PartReader reader, PartReader tagReader = {});
    // Part addresses under an outside base ("<base>/<key>-<n>"); the
    // completion then trusts the ETags it is given and keeps no contents.
    void setPartSink(QUrl base) { m_partSink = std::move(base); }
    // Folder listings: entries per page when the query names no limit, and
    // folders answered without their "item_collection".
    void setFolderPageSize(int size) { m_folderPageSize = std::max(size, 1); }
    void omitItemCollection(const QString& folderId) { m_withoutCollection.insert(folderId); }
    // Part addresses from an outside storage, by upload key and part number;
    // the completion then trusts the ETags too.
    using OutsidePartSigner = std::function<QUrl(const QString& uploadKey, int partNumber)>;
    void setOutsidePartSigner(OutsidePartSigner signer) { m_outsideSigner = std::move(signer); }
    // The contents of a file made by a completed upload.
    std::optional<QByteArray> uploadedContents(const QString& fileId) const;
    // The shared links made so far (a deleted one is gone), by identifier.
    std::optional<FakeSharedLink> sharedLink(qint64 id) const;
    QList<qint64> sharedLinkIds() const;
    // A shared link as given (a new identifier); its identifier.
    qint64 addSharedLink(FakeSharedLink link);

private:
    struct Call {
        const RecordedRequest& request;
        QStringList pathSegments;
        FakeUser* user = nullptr;
        FakeEnterprise* enterprise = nullptr;
    };
    using Handler = HttpAnswer (ServiceApi::*)(Call&);
    struct Route {
        QByteArray method;
        QString pattern;
        Handler handler;
        bool needsBearer = true;
        bool deviceChecked = true;
        QStringList segments {}; // the pattern's, split once
    };
    struct AccessGrant {
        qint64 userId = 0;
        QDateTime expiresAt;
        QString refreshToken;
    };

    HttpAnswer token(Call& call);
    HttpAnswer revokeTokens(Call& call);
    HttpAnswer passwordGrant(const QJsonObject& body);
    HttpAnswer refreshGrant(const QJsonObject& body);
    HttpAnswer tokenAnswer(const FakeUser& user);
    HttpAnswer currentUser(Call& call);
    HttpAnswer currentEnterprise(Call& call);
    HttpAnswer postDevice(Call& call);
    HttpAnswer deviceAuthenticationUrl(Call& call);
    HttpAnswer appInformation(Call& call);
    HttpAnswer events(Call& call);
    HttpAnswer backendInfo(Call& call);
    HttpAnswer pusherAuth(Call& call);
    HttpAnswer item(Call& call);
    HttpAnswer myFolder(Call& call);
    HttpAnswer users(Call& call);
    HttpAnswer groups(Call& call);
    HttpAnswer addresses(Call& call);
    HttpAnswer addressGroups(Call& call);
    HttpAnswer postDirectItemMail(Call& call);
    // An item mail that delivers links by e-mail (not kept: never changed).
    HttpAnswer postItemMailDelivery(Call& call);
    HttpAnswer volumes(Call& call);
    HttpAnswer thumbnail(Call& call);
    HttpAnswer avatar(Call& call);
    HttpAnswer searchFolderItems(Call& call);
    HttpAnswer groupIcon(Call& call);
    HttpAnswer streamingStatus(Call& call);
    HttpAnswer myVolumes(Call& call);
    HttpAnswer folderListing(Call& call);
    static void appendListingPage(QByteArray& out, const QList<const FakeItem*>& children, qint64 offset, qint64 limit,
        const FakeVolume& volume);
    HttpAnswer itemWithComments(Call& call);
    HttpAnswer addComment(Call& call);
    HttpAnswer replyComment(Call& call);
    HttpAnswer deleteComment(Call& call);
    HttpAnswer readComment(Call& call);
    // The item of the caller's enterprise named by segment 3 ("/api/v1/files/<id>…"),
    // of the type segment 2 names, not trashed; or the 404 to answer.
    std::variant<const FakeItem*, HttpAnswer> commentedItem(const Call& call) const;
    QJsonObject itemObject(const FakeItem& item, const FakeUser& viewer, bool withComments, bool withPaths = false) const;
    // The volume an item lies in as items carry it: the owners among its members when it is the caller's own.
    QJsonObject volumeOfItem(const FakeVolume& volume) const;
    HttpAnswer folderLookup(Call& call) { return lookup(call, true); }
    HttpAnswer fileLookup(Call& call) { return lookup(call, false); }
    HttpAnswer lookup(Call& call, bool folder);
    HttpAnswer folderItem(Call& call);
    HttpAnswer searchItems(Call& call);
    HttpAnswer defaultLinkPassword(Call& call);
    // A draft shared link of the caller made into the finished link, and
    // the web page of a finished link by an access key.
    HttpAnswer finishSharedLink(Call& call);
    HttpAnswer sharedLinkPage(Call& call);
    HttpAnswer itemPage(Call& call);
    HttpAnswer downloadURL(Call& call);
    HttpAnswer fileDigest(Call& call);
    HttpAnswer uploadPrecheck(Call& call);
    HttpAnswer createFolder(Call& call);
    HttpAnswer createFolderInBody(Call& call);
    HttpAnswer knock(Call& call);
    // A new folder `name` below `parentPath`, or the refusal of a taken name.
    HttpAnswer addFolder(Call& call, const QString& parentPath, const QString& name, bool recordEvent);
    // A folder of the caller's enterprise by its identifier ("0", "01": My Folder).
    const FakeItem* folderById(const Call& call, const QString& id) const;
    // My Folder's root identifier for "0" and "01", any other identifier as is.
    QString myFolderAlias(const FakeUser& user, const QString& id) const;
    HttpAnswer postPropertyValue(Call& call);
    HttpAnswer putPropertyValue(Call& call);
    // The item holding the property value of path segment 4 and the value's
    // index there, when the item is one of the caller's; or the error.
    using PropertyValueHolder = std::variant<std::pair<FakeItem*, qsizetype>, HttpAnswer>;
    PropertyValueHolder memberPropertyValue(const Call& call);
    HttpAnswer deletePropertyValue(Call& call);
    HttpAnswer postItemMail(Call& call);
    HttpAnswer putItemMail(Call& call);
    // Tags, property types and values of an item in one of the viewer's
    // volumes; with "volumes" in `fields`, that volume.
    void addMetadata(QJsonObject& json, const FakeItem& item, const FakeUser& viewer, const QStringList& fields) const;
    HttpAnswer patchTags(Call& call);
    // An item of the caller's enterprise in one of the caller's projects.
    std::variant<FakeItem*, HttpAnswer> memberItem(const Call& call, const QString& id);
    HttpAnswer createMultipartUpload(Call& call);
    HttpAnswer partURL(Call& call);
    HttpAnswer completeMultipartUpload(Call& call);
    HttpAnswer abortMultipartUpload(Call& call);
    HttpAnswer createDraftSharedLink(Call& call);
    HttpAnswer deleteSharedLink(Call& call);
    HttpAnswer deletePostedFile(Call& call);
    // The caller's shared link of path segment 4, or the 404 to answer.
    std::variant<FakeSharedLink*, HttpAnswer> ownSharedLink(const Call& call);
    HttpAnswer trashItem(Call& call);
    HttpAnswer moveItem(Call& call);
    HttpAnswer renameItem(Call& call);
    // The item of path segment 4 that the caller may change, or the error.
    std::variant<FakeItem*, HttpAnswer> changedItem(const Call& call, std::optional<bool> folder);
    // 409 when `name` is taken in the folder (by another item than `except`).
    std::optional<HttpAnswer> nameTaken(const FakeItem& folder, const QString& name, const QString& except) const;

    // An upload of a new file into a folder (by path: the classic client's
    // uploads may go to folders outside the item tree), or of new contents
    // of the file `fileId`.
    struct MultipartUpload {
        qint64 enterpriseId = 0;
        QString folderPath;
        QString fileId;
        bool completed = false;
        qint64 sharedLinkId = 0; // a file posted into this shared link
    };
    // What path segments 3 and 4 name: the folder's path ("0": the
    // enterprise's root) or the file's identifier, or the error.
    struct UploadTarget {
        QString folderPath;
        QString fileId;
        qint64 sharedLinkId = 0;
    };
    std::variant<UploadTarget, HttpAnswer> uploadTarget(const Call& call) const;
    // The upload of path segment 6 of that target, or the error.
    std::variant<MultipartUpload*, HttpAnswer> upload(const Call& call);
    HttpAnswer completeNewFile(Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents);
    HttpAnswer completeNewContents(Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents);
    HttpAnswer completePostedFile(Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents);
    // The item's object for the caller: the look-up keys, and the item's
    // keys when it lies in one of the caller's volumes.
    QJsonObject itemAnswer(const Call& call, const FakeItem& item);

    // The signed-in user of the request, or the error answer.
    std::variant<FakeUser*, HttpAnswer> bearerUser(const RecordedRequest& request);
    std::optional<HttpAnswer> deviceRefusal(
        const RecordedRequest& request, const FakeUser& user, const FakeEnterprise& enterprise);

    FakeDirectory& m_directory;
    QString m_environment;
    PushApp m_push;
    QList<Route> m_routes;
    QList<QPair<QString, QString>> m_clients;
    QUrl m_webBase;
    StreamStore* m_streams = nullptr;
    FileStore* m_files = nullptr;
    std::chrono::seconds m_lifetime { 7200 };
    QHash<QString, AccessGrant> m_accessTokens;
    QHash<QString, QString> m_refreshTokens; // refresh token to its access token
    QHash<qint64, QString> m_mailedTokens;
    QHash<QString, MultipartUpload> m_uploads;
    QMap<qint64, FakeSharedLink> m_sharedLinks;
    qint64 m_nextSharedLinkId = 1;
    qint64 m_nextPostedFileId = 1;
    QHash<QString, QByteArray> m_uploadedContents; // file id to contents
    PartSigner m_signPart;
    PartReader m_readPart;
    PartReader m_readPartTag;
    QUrl m_partSink;
    int m_folderPageSize = 100;
    QSet<QString> m_withoutCollection;
    // Item mails made with POST /item_mails, by identifier.
    struct StoredItemMail {
        qint64 id = 0;
        qint64 enterpriseId = 0;
        QString accessKey;
        bool shareLink = false;
        bool notify = false;
        bool hasPassword = false;
        QJsonValue expiresAt;
        QDateTime createdAt;
        QDateTime updatedAt;
        QJsonArray postedItems;
        QJsonArray destinations;
        QJsonObject toJson() const;
    };
    QHash<qint64, StoredItemMail> m_itemMails;
    // Destinations and settings of the body into `mail`; a refusal otherwise.
    std::optional<HttpAnswer> applyItemMail(Call& call, const QJsonObject& body, StoredItemMail& mail);
    OutsidePartSigner m_outsideSigner;
    QList<FakeDirectItemMail> m_directItemMails;
    std::function<void(qint64 userId, const QByteArray& data)> m_publishItemMail;
    bool partsOutside() const { return !m_partSink.isEmpty() || m_outsideSigner; }
};

} // namespace tessra::testing
