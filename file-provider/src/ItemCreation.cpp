/*
 * Turns a request for a new file or folder into service calls and answers with the resulting item.
 * createItem starts the work and maps its failures to system error codes; createItemInternal does
 * the steps: local checks, the folder's role, then either one folder request or a knock followed
 * by the upload. A returned answer without an item means the thing stays on this computer, while a
 * thrown error means the creation failed. Successful folders and uploads go into the shared item
 * cache before they are answered. While a file uploads, it is also held in the transfer list.
 */
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/ItemFieldsDescription.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"

#include <tessra/common/ItemParameters.h>
#include <tessra/common/Records.h>
#include <tessra/common/TessraError.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>

#include <QUuid>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

// Shared by createItem and createItemInternal, so the log lines of both carry the same function
// name.
const QString kFunction = QStringLiteral("createItem(basedOn:fields:contents:options:request:completionHandler:)");

// No item and no error: the system keeps the item to itself.
fp::ItemAnswer notSynchronised()
{
    // This is a normal result and not a failure: createItem passes it on without an error code,
    // and the null item keeps it from recording a local change.
    return fp::ItemAnswer { nullptr, {}, false };
}

// Stores the item under its own identifier and hands the same pointer back, so a caller can cache
// and answer in one expression.
fp::ItemPtr cached(TessraItemPtr item)
{
    TessraItemCache::shared().set(item->itemIdentifier().text(), item);
    return item;
}

// The service's definite "not here": an answer of 400–499 other than 401
// (signed out), 408 and 429 (later). No answer, a timeout or a 5xx passes,
// so the creation is tried again.
bool isQuotaRefusal(const foundation::Error& error)
{
    // An error that does not come from the service gives no TessraError here and so never counts
    // as a quota refusal.
    const std::optional<common::TessraError> service = common::TessraError::from(error);
    return service && service->serviceCode == QStringLiteral("quota_exceeded");
}

// Decides between keeping the item local and throwing. It is asked after a failed folder request
// and after a failed knock, but not after a failed upload.
bool refusedForGood(const foundation::Error& error)
{
    const std::optional<common::TessraError> service = common::TessraError::from(error);
    // A full quota is not for good: the file goes once there is room.
    if (!service || isQuotaRefusal(error)) {
        // The quota test comes before the status range, so a quota refusal sent with a 4xx status
        // still counts as temporary.
        return false;
    }
    const int status = service->status;
    // For example, 403 and 404 give true, while 401, 429 and 503 give false.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// The service's 401: the sign-in is no longer good, so the user is asked
// to sign in again rather than the creation tried again as it is.
bool signedOutBy(const foundation::Error& error)
{
    const std::optional<common::TessraError> service = common::TessraError::from(error);
    // createItem uses this to choose NotAuthenticated. The same 401 is left out of refusedForGood,
    // so it reaches createItem as a thrown error.
    return service && service->httpStatus() == common::HTTPStatusCode::unauthorized;
}

// The item named by a refused folder request's `info.id`, when there is one.
std::optional<QString> namedItem(const foundation::Error& error)
{
    const std::optional<common::TessraError> service = common::TessraError::from(error);
    if (!service) {
        return std::nullopt;
    }
    // Each step may find nothing: no info, info that is not a dictionary, no id, or an id that is
    // not text. A body of {"info": {"id": "abc"}} gives "abc"; an empty id counts as none.
    const foundation::Value* info = service->body.find(QStringLiteral("info"));
    const foundation::Dictionary* record = info != nullptr ? info->asDictionary() : nullptr;
    const foundation::Value* id = record != nullptr ? record->find(QStringLiteral("id")) : nullptr;
    if (id == nullptr || id->asString() == nullptr || id->asString()->isEmpty()) {
        return std::nullopt;
    }
    // Returns a copy, because id points into the body held by the local service value, which ends
    // with this function.
    return *id->asString();
}

// A transfer listed for as long as this lives: removed on every way out of
// the upload, a cancellation included.
class ListedTransfer {
public:
    // The id is copied in the initialiser list, before the constructor body moves the transfer
    // into the list. Reading it after that move could give an empty id, and the destructor would
    // then remove nothing.
    ListedTransfer(std::shared_ptr<TransferList> list, common::Transfer transfer)
        : m_list(std::move(list))
        , m_id(transfer.transferID)
    {
        m_list->add(std::move(transfer));
    }
    ~ListedTransfer() { m_list->remove(m_id); }
    // Not copyable: a second object with the same id would take the transfer off the list while
    // the first still stands for it.
    ListedTransfer(const ListedTransfer&) = delete;
    ListedTransfer& operator=(const ListedTransfer&) = delete;

private:
    std::shared_ptr<TransferList> m_list;
    QString m_id;
};

} // namespace

// Runs the creation and ends in one of two ways. It returns an answer, with or without an item,
// when the matter is settled, and throws when createItem should report an error. The parameters
// are taken by value because a coroutine keeps its own copies across waits, while references could
// outlive what they refer to.
foundation::Task<fp::ItemAnswer> Extension::createItemInternal(fp::ItemPtr itemTemplate, fp::ItemFields fields,
    std::optional<QString> contents, fp::CreateItemOptions options, std::shared_ptr<foundation::Progress> progress) const
{
    // Holds the extension for the whole coroutine; members such as m_connection and m_transfers
    // are read after waits, when the caller may have let go.
    const std::shared_ptr<const Extension> self = shared_from_this();
    const logging::Logger logger = m_logger;
    const std::optional<fp::UTType> contentType = itemTemplate->contentType();
    const QString typeText = contentType ? contentType->identifier() : QStringLiteral("nil");
    const QString filename = itemTemplate->filename();
    // The service gets the composed form of the name, so an "e" followed by a combining acute
    // accent is sent as the single character "é". The unchanged filename is still used for the
    // volume store and the transfer list.
    const QString backendName = filename.normalized(QString::NormalizationForm_C);
    const QString parent = itemTemplate->parentItemIdentifier().text();
    common::debug(logger,
        QStringLiteral("filename: ") + filename + QStringLiteral(" contentType: ") + typeText + QStringLiteral(" fields: ")
            + describe(fields) + QStringLiteral(" contents: ") + contents.value_or(QStringLiteral("nil")),
        source, kFunction, __LINE__);

    // Nothing is sent for such an item. When it sits directly in the root, the volume store's key
    // for that filename is dropped as well.
    if (options.testFlag(fp::CreateItemOption::MayAlreadyExist)) {
        common::debug(logger, QStringLiteral("may already exist in backend: ") + filename, source, kFunction, __LINE__);
        if (itemTemplate->parentItemIdentifier() == fp::ItemIdentifier::rootContainer()) {
            TessraVolumeStore& store = TessraVolumeStore::shared();
            if (const std::optional<fp::ItemIdentifier> key = store.key(filename)) {
                store.remove(*key);
            }
        }
        co_return notSynchronised();
    }
    const QString transferID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Links and aliases stay local. An item without a content type matches neither this test nor
    // the folder test below, so it is handled as a file.
    if (contentType == fp::UTType::symbolicLink() || contentType == fp::UTType::aliasFile()) {
        co_return notSynchronised();
    }
    // Refused here, before anything is sent: the service takes no such name.
    if (!common::WebService::isSendableName(backendName)) {
        throw foundation::TaskError(common::commonError(
            common::CommonErrorCode::invalidRequest, QStringLiteral("The name \"%1\" cannot be sent.").arg(backendName)));
    }

    // A new item carries what the system keeps of its folder.
    auto lookedUp = self->volumeRole(itemTemplate, parent);
    // A failed role lookup is not caught here and goes up to createItem, so nothing is created
    // while the folder's rights are unknown.
    const common::VolumeRole parentRole = co_await std::move(lookedUp);
    if (!common::inheritedFolderCapabilities(parentRole).testFlag(fp::ItemCapability::AddingSubItems)) {
        common::error(logger, QStringLiteral("Could not create because of a permission problem"), source, kFunction, __LINE__);
        co_return notSynchronised();
    }

    if (contentType == fp::UTType::folder()) {
        common::debug(logger, backendName + QStringLiteral(" is a folder (UTType: ") + typeText + QLatin1Char(')'), source,
            kFunction, __LINE__);
        // The error is copied out of the handler because C++ allows no co_await inside a catch
        // block, and the handling below may need to fetch another item.
        std::optional<foundation::Error> failure;
        std::optional<common::ZVWItem> created;
        try {
            foundation::Result<QByteArray> body = common::WebService::CreateFolderParameter::bodyData(backendName, parent);
            // A body that cannot be built is thrown inside the try, so it takes the same path as a
            // refusal by the service.
            if (!body.ok()) {
                throw foundation::TaskError(body.error());
            }
            auto sent = m_connection.makeAPICall(common::WebService::CreateFolderParameter {}, body.value(), true);
            created.emplace(co_await std::move(sent));
        } catch (const foundation::TaskError& error) {
            failure = error.error();
        }
        if (created) {
            // A folder has no contents to transfer, so its progress goes straight to the full 100
            // units set in createItem.
            progress->setCompletedUnitCount(100);
            co_return fp::ItemAnswer { cached(std::make_shared<TessraItem>(created->entry())), {}, false };
        }
        common::error(logger, failure->localizedDescription() + QStringLiteral(": ") + backendName, source, kFunction,
            __LINE__);
        // A refusal may name an item that is already there. That item is then fetched and can be
        // answered in place of a new folder, so repeating the same creation can end in success.
        const std::optional<QString> existing = namedItem(*failure);
        if (!existing) {
            common::error(logger, failure->localizedDescription(), source, kFunction, __LINE__);
            // Refused for good: kept on this computer, and the changes after it go on.
            if (refusedForGood(*failure)) {
                co_return notSynchronised();
            }
            throw foundation::TaskError(*failure);
        }
        // An id that cannot stand in a request path is not looked up; the first failure is
        // reported instead.
        if (!common::WebService::isSendablePathSegment(*existing)) {
            throw foundation::TaskError(*failure);
        }
        // This request has no handler of its own: if it fails, its error and not the first refusal
        // reaches createItem.
        auto fetched = m_connection.makeAPICall(common::WebService::ZVWItemParameter(*existing), std::nullopt, true);
        const common::ZVWItem record = co_await std::move(fetched);
        auto item = std::make_shared<TessraItem>(record.entry());
        // Only the item in the requested folder stands for the new one.
        if (item->parentItemIdentifier().text() != parent) {
            common::error(logger,
                QStringLiteral("The item of that name is not in the folder: ") + *existing + QStringLiteral(" parent: ")
                    + item->parentItemIdentifier().text(),
                source, kFunction, __LINE__);
            co_return notSynchronised();
        }
        co_return fp::ItemAnswer { cached(item), {}, false };
    }

    common::debug(logger, backendName + QStringLiteral(" is a file (UTType: ") + typeText + QLatin1Char(')'), source,
        kFunction, __LINE__);
    // Without the Contents field or a contents path there is nothing to upload, so the template
    // goes back with its fields unchanged and no knock is made.
    if (!fields.testFlag(fp::ItemField::Contents) || !contents) {
        co_return fp::ItemAnswer { itemTemplate, fields, false };
    }
    // When no size can be had, the knock carries 0.
    const std::int64_t size = common::fileSize(*contents).value_or(0);
    std::optional<foundation::Error> knockFailure;
    try {
        // Puts name, size and folder to the service before the contents are sent, so a refusal
        // costs no transfer.
        foundation::Result<common::WebService::ZVWKnockParameter> knock
            = common::WebService::ZVWKnockParameter::make(backendName, size, parent);
        if (!knock.ok()) {
            throw foundation::TaskError(knock.error());
        }
        auto sent = m_connection.makeAPICall(knock.value(), std::nullopt, true);
        co_await std::move(sent);
    } catch (const foundation::TaskError& error) {
        knockFailure = error.error();
    }
    if (knockFailure) {
        common::error(logger, knockFailure->localizedDescription(), source, kFunction, __LINE__);
        // A 403 here, unless it is a quota refusal, keeps the file local without an error. A 503
        // or a full quota is thrown, so createItem can report it.
        if (refusedForGood(*knockFailure)) {
            co_return notSynchronised();
        }
        throw foundation::TaskError(*knockFailure);
    }

    // Listed only after the knock has passed, so a refused file never shows up as a transfer. It
    // must be a named local: a temporary would be destroyed, and the entry removed, at the end of
    // this statement.
    const ListedTransfer listed(m_transfers,
        common::Transfer { transferID, parent, filename, common::eventActionText(common::ZVWEventActionType::create) });
    std::optional<foundation::Error> failure;
    std::optional<common::ZVWItem> uploaded;
    common::VolumeRole role = parentRole;
    try {
        // Asks for the role again just before the upload. A role carried by the template is
        // returned without a request; otherwise it is fetched anew, and this later value goes into
        // the finished entry.
        auto again = self->volumeRole(itemTemplate, parent);
        role = co_await std::move(again);
        auto sent = self->uploadFile(*contents, parent, backendName, itemTemplate->contentModificationDate(),
            std::make_shared<uploading::CreatingMultiPartUploadParameter>(), progress);
        uploaded.emplace(co_await std::move(sent));
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    // Unlike after the knock, every TaskError is thrown here, a 4xx included. The check must come
    // before uploaded is read, because a failure leaves it empty.
    if (failure) {
        common::error(logger, failure->localizedDescription(), source, kFunction, __LINE__);
        throw foundation::TaskError(*failure);
    }
    // The folder asked for and the role just looked up replace whatever the uploaded record holds,
    // before the item is cached, so cache and answer agree.
    common::Entry entry = uploaded->entry();
    entry.setParentIdentifier(parent);
    entry.setVolumeRole(role);
    co_return fp::ItemAnswer { cached(std::make_shared<TessraItem>(entry)), {}, false };
}

fp::ProgressPtr Extension::createItem(fp::ItemPtr itemTemplate, fp::ItemFields fields, std::optional<QString> contents,
    fp::CreateItemOptions options, const fp::Request&, fp::Handler<fp::ItemAnswer> completion)
{
    common::info(m_logger, QStringLiteral("Called"), source, kFunction, __LINE__);
    const auto progress = foundation::Progress::create(100);
    const std::shared_ptr<const Extension> self = shared_from_this();
    const logging::Logger logger = m_logger;
    // sentAt is taken while the captures are built, before createItemInternal sends anything. The
    // local change is thus dated from the start of the request and not from its end.
    return runEntryPoint<fp::ItemAnswer>(EntryPointLog { m_logger, source, kFunction }, progress, std::move(completion),
        [self, itemTemplate, fields, contents, options, progress, logger, sentAt = QDateTime::currentDateTimeUtc()](
            std::shared_ptr<OnceAnswer<fp::ItemAnswer>> answer) -> foundation::Task<void> {
            std::optional<QString> failure;
            bool signedOut = false;
            bool overQuota = false;
            std::optional<fp::ItemAnswer> result;
            try {
                auto created = self->createItemInternal(itemTemplate, fields, contents, options, progress);
                result.emplace(co_await std::move(created));
            } catch (const foundation::TaskError& error) {
                failure = error.error().localizedDescription();
                signedOut = signedOutBy(error.error());
                overQuota = isQuotaRefusal(error.error());
            } catch (const foundation::CancellationError&) {
                // Cancellation sets neither flag, so it is answered as ServerUnreachable below.
                failure = QStringLiteral("The creation was cancelled.");
            }
            if (failure) {
                // The system tries again later: after the user has signed in
                // again when the service no longer knows the user, once there
                // is room when the quota is full.
                common::error(logger, *failure, source, kFunction, __LINE__);
                // Being signed out wins over a full quota. Everything else, including a name
                // refused before sending, gets ServerUnreachable unless one of the two flags is
                // set.
                const fp::errors::FileProviderCode code = signedOut ? fp::errors::FileProviderCode::NotAuthenticated
                    : overQuota                                      ? fp::errors::FileProviderCode::InsufficientQuota
                                                                     : fp::errors::FileProviderCode::ServerUnreachable;
                answer->answer(fp::errors::fileProviderError(code));
                co_return;
            }
            // Its event is this computer's own: the replica has the item already.
            if (result->item)
                self->m_localChanges->record(result->item->itemIdentifier().text(), sentAt);
            // The answer is moved away here, so the local change has to be recorded first, while
            // result still holds the item.
            answer->answer(std::move(*result));
        });
}

} // namespace tessra::file_provider
