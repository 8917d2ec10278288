// The normal preparation of the create-shared-link window: the draft, the
// rows of items already on the service, their thumbnails, the busy state.
#include "tessra/sync_windows/CreateSharedLinkViewController.h"

#include "tessra/sync_windows/SharedLinkItemTableCellView.h"
#include "CreateSharedLinkLog.h"

#include <tessra/common/ItemParameters.h>
#include <tessra/common/Log.h>
#include <tessra/common/MultipartUploader.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/network/TransferSession.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QToolButton>

namespace tessra::sync_windows {

namespace {

using create_shared_link::errorLine;
// The two names below are plain text that ends up inside logged error lines. They do not follow a
// rename of the functions they mention, and a changed name changes the log line.
const QString preparationFunction = QStringLiteral("prepareNormalSharedLinkGeneric(with:resolveItem:)");
const QString addFunction = QStringLiteral("addNormalSharedLinkItem(itemID:fileURL:skipThumbnail:)");

std::optional<common::WebConnection> backendConnection(common::OAuthManager* oauth)
{
    // The domain is read anew on each call, so a changed setting takes effect with the next
    // request and no connection is kept between calls. A stored value that is no known backend
    // gives nullopt, which callers turn into tessraBackendError before anything is sent.
    const std::optional<common::TessraBackend> backend
        = common::backendForRawValue(common::sharedContainerDefaults().domain());
    if (!backend) {
        return std::nullopt;
    }
    return common::WebConnection(common::baseURL(*backend), oauth);
}

QString thumbnailCacheFolder()
{
    // Qt returns an empty string when it can find no cache location. Without the fallback the path
    // would become "/SharedLinkThumbnails" at the root of the drive.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return (base.isEmpty() ? QDir::tempPath() : base) + QStringLiteral("/SharedLinkThumbnails");
}

// One run of the normal preparation; its steps follow each other on the main thread.
class NormalPreparation : public std::enable_shared_from_this<NormalPreparation> {
public:
    NormalPreparation(CreateSharedLinkViewController& window, std::vector<CreateSharedLinkViewController::ResolveElement> elements)
        : m_window(&window)
        , m_elements(std::move(elements))
    {
    }

    // Runs the steps draft, rows, thumbnails, finish. Each step's callback holds a shared_ptr to
    // this object, which keeps the run alive between steps, so the object must already be owned by
    // a shared_ptr. The window is held weakly, and a run whose window has gone stops without a
    // word. start() itself uses m_window unchecked; the caller checks it first.
    void start()
    {
        auto self = shared_from_this();
        m_window->createDraftSharedLink([self](foundation::Result<qint64> draft) {
            if (!self->m_window) {
                return;
            }
            if (!draft.ok()) {
                self->fail(draft.error());
                return;
            }
            // The draft is stored before the first row is added, because a row's retry in
            // reloadItemsTable does nothing while the window has no draft.
            self->m_window->setDraftSharedLinkID(draft.value());
            self->resolveNext();
        });
    }

private:
    // Resolves one element at a time, so rows appear in the order of the input. With two elements,
    // m_next goes 0, 1, 2, and the call that finds 2 moves on to the thumbnails.
    void resolveNext()
    {
        if (m_next == m_elements.size()) {
            post([](CreateSharedLinkViewController& window) { window.reloadItemsTable(); });
            // The thumbnail pass walks a copy of the list, so rows added or removed meanwhile
            // cannot shift m_next. The copy holds the window's whole list, including rows that
            // were there before this run. m_next is then reused as the index into it.
            m_snapshot = m_window->sharedLinkItems();
            m_next = 0;
            thumbnailNext();
            return;
        }
        auto self = shared_from_this();
        m_elements[m_next++]([self](foundation::Result<CreateSharedLinkViewController::ResolvedItem> resolved) {
            // A resolver may answer at once or from another thread. Posting brings the list change
            // to the main thread and lets the present call return first, so a long list does not
            // nest one resolveNext inside another.
            foundation::mainQueue().post([self, resolved = std::move(resolved)] {
                if (!self->m_window) {
                    return;
                }
                if (!resolved.ok()) {
                    // The rows added so far are shown, though the rest is dropped.
                    self->post([](CreateSharedLinkViewController& window) { window.reloadItemsTable(); });
                    self->fail(resolved.error());
                    return;
                }
                // Passing true for skipThumbnail leaves out the reload and fetch per row; this run
                // does one reload and its own thumbnail pass at the end. An item already listed is
                // skipped there without an error, and the run goes on.
                self->m_window->addNormalSharedLinkItem(resolved->itemID, resolved->fileURL, true);
                self->resolveNext();
            });
        });
    }

    void thumbnailNext()
    {
        // Items without an identifier have nothing to ask the service for. For a snapshot of A, a
        // row without identifier, and C, the pass fetches A, steps over index 1, fetches C, and
        // finishes when m_next is 3.
        while (m_next < m_snapshot.size() && !m_snapshot[m_next]->itemID()) {
            ++m_next;
        }
        if (m_next == m_snapshot.size()) {
            finish();
            return;
        }
        const std::shared_ptr<SharedLinkItem> item = m_snapshot[m_next++];
        auto self = shared_from_this();
        m_window->fetchThumbnail(*item->itemID(), item->fileURL(),
            [self, item](foundation::Result<std::optional<QImage>> image) {
                if (!self->m_window) {
                    return;
                }
                // An error ends the pass and leaves the later rows without thumbnails, while an
                // empty optional means there is no picture for this item and the pass continues.
                if (!image.ok()) {
                    self->fail(image.error());
                    return;
                }
                if (image.value()) {
                    const SharedLinkItems& items = self->m_window->sharedLinkItems();
                    // The row is searched for in the live list and not taken from the snapshot
                    // index, since rows may have been removed during the fetch. If the item is
                    // gone, nothing matches and the picture is dropped.
                    for (std::size_t row = 0; row < items.size(); ++row) {
                        if (items[row]->fileURL() == item->fileURL()) {
                            self->post([image = *image.value(), row](CreateSharedLinkViewController& window) {
                                window.setThumbnail(image, static_cast<int>(row));
                            });
                            break;
                        }
                    }
                }
                self->thumbnailNext();
            });
    }

    // Logs the error and then ends the run through finish(), so a failure releases the busy state
    // just as a success does. It uses m_window unchecked, so callers test it first.
    void fail(const foundation::Error& error)
    {
        TESSRA_LOG_ERROR(m_window->logger(), preparationFunction, errorLine(preparationFunction, error.localizedDescription()));
        finish();
    }

    void finish()
    {
        // Posted after the reloads and thumbnails queued before it, so whoever receives
        // normalPreparationFinished finds that work done. The signal is sent after failures too
        // and does not by itself mean success.
        post([](CreateSharedLinkViewController& window) {
            window.stopProcessing();
            Q_EMIT window.normalPreparationFinished();
        });
    }

    // The window is checked again when the work runs, because it may have closed between the
    // posting and the run.
    void post(std::function<void(CreateSharedLinkViewController&)> work)
    {
        foundation::mainQueue().post([window = m_window, work = std::move(work)] {
            if (window) {
                work(*window);
            }
        });
    }

    QPointer<CreateSharedLinkViewController> m_window;
    std::vector<CreateSharedLinkViewController::ResolveElement> m_elements;
    std::size_t m_next = 0;
    SharedLinkItems m_snapshot;
};

} // namespace

foundation::Error toError(CreateSharedLinkError error)
{
    return foundation::Error::withDescription(
        QStringLiteral("CreateSharedLinkError"), static_cast<qint64>(error), localizedDescription(error));
}

void CreateSharedLinkViewController::appendSharedLinkItem(std::shared_ptr<SharedLinkItem> item)
{
    m_sharedLinkItems.push_back(std::move(item));
    if (m_removeItemButton) {
        // The button follows the list: enabled while there is at least one row. The pointer is
        // null until the view has been loaded, and items may be added before that.
        m_removeItemButton->setEnabled(!m_sharedLinkItems.empty());
    }
    observeItemUploads();
}

void CreateSharedLinkViewController::removeSharedLinkItem(std::size_t row)
{
    // A row out of range leaves the list as it is; the button and the upload observation are still
    // brought up to date.
    if (row < m_sharedLinkItems.size()) {
        m_sharedLinkItems.erase(m_sharedLinkItems.begin() + static_cast<std::ptrdiff_t>(row));
    }
    if (m_removeItemButton) {
        m_removeItemButton->setEnabled(!m_sharedLinkItems.empty());
    }
    observeItemUploads();
}

SharedLinkItemTableCellView* CreateSharedLinkViewController::cellView(int row) const
{
    if (!m_itemsTableView || !m_itemsModel || row < 0 || row >= m_itemsModel->rowCount()) {
        return nullptr;
    }
    // The cast gives null when the row has no widget yet, so callers must expect null even for a
    // row in range.
    return qobject_cast<SharedLinkItemTableCellView*>(m_itemsTableView->indexWidget(m_itemsModel->index(row, 0)));
}

void CreateSharedLinkViewController::reloadItemsTable()
{
    if (!m_itemsModel) {
        return;
    }
    m_itemsModel->reload();
    QPointer<CreateSharedLinkViewController> self(this);
    for (int row = 0; row < m_itemsModel->rowCount(); ++row) {
        // Model rows index the item list directly, with no bounds check. The model must therefore
        // report no more rows than m_sharedLinkItems holds once reload() has run.
        const std::shared_ptr<SharedLinkItem> item = m_sharedLinkItems[static_cast<std::size_t>(row)];
        auto* cell = new SharedLinkItemTableCellView;
        // The retry keeps the item; it uploads into the draft the window holds then.
        cell->bind(item, m_itemsTableView, [self, item] {
            if (!self || !self->m_draftSharedLinkID) {
                return;
            }
            // The draft id is copied before the task starts, so the upload works with the item and
            // a number and does not need the window to stay open.
            const qint64 draft = *self->m_draftSharedLinkID;
            foundation::spawn([item, draft]() -> foundation::Task<void> {
                try {
                    auto upload = item->upload(draft);
                    co_await std::move(upload);
                } catch (...) {
                    // The item keeps its failure; its row shows it.
                }
            });
        });
        // The view takes ownership of the cell and deletes the widget that was set at this index
        // before, so no cell pointer should be kept across a reload.
        m_itemsTableView->setIndexWidget(m_itemsModel->index(row, 0), cell);
    }
}

void CreateSharedLinkViewController::startProcessing()
{
    // Work is counted, since several pieces can overlap. After two starts the count is 2; the
    // first stop lowers it to 1 and the window stays busy, the second reaches 0 and ends it. Each
    // start needs one stop.
    ++m_runningWork;
    m_isProcessing.set(true);
    if (m_progressIndicator) {
        // An empty range from 0 to 0 makes QProgressBar show its moving busy display; the range 0
        // to 1 in stopProcessing ends that.
        m_progressIndicator->setRange(0, 0);
    }
}

void CreateSharedLinkViewController::stopProcessing()
{
    // The lower bound keeps a surplus stop from driving the count to -1, after which the next
    // start would leave it at 0 while work runs.
    m_runningWork = std::max(m_runningWork - 1, 0);
    if (m_runningWork > 0) {
        return; // another piece of work still runs
    }
    if (m_progressIndicator) {
        m_progressIndicator->setRange(0, 1);
    }
    m_isProcessing.set(false);
}

void CreateSharedLinkViewController::prepareNormalSharedLinkGeneric(std::vector<ResolveElement> elements)
{
    m_mode = SharedLinkMode::normal;
    // Counted at once, so that an early end of another piece of work does not end the busy state.
    startProcessing();
    auto preparation = std::make_shared<NormalPreparation>(*this, std::move(elements));
    QPointer<CreateSharedLinkViewController> self(this);
    // The run begins from the queue, after the caller has returned. The check matters because
    // start() uses the window at once.
    foundation::mainQueue().post([self, preparation] {
        if (self) {
            preparation->start();
        }
    });
}

void CreateSharedLinkViewController::prepareNormalSharedLink(const QStringList& itemIDs)
{
    QPointer<CreateSharedLinkViewController> self(this);
    // Looking up a path needs this window's manager, hence the weak pointer. If the window has
    // gone, done is still called, so the resolver keeps its promise to answer.
    prepareNormalSharedLinkGeneric<QString>(itemIDs, [self](const QString& itemID, ResolveDone done) {
        if (!self) {
            done(toError(CreateSharedLinkError::unexpected));
            return;
        }
        self->fileURLForItemID(itemID, std::move(done));
    });
}

void CreateSharedLinkViewController::prepareNormalSharedLink(const QList<QUrl>& fileURLs)
{
    prepareNormalSharedLinkGeneric<QUrl>(
        fileURLs, [](const QUrl& url, ResolveDone done) { itemIDForFileURL(url, std::move(done)); });
}

void CreateSharedLinkViewController::fileURLForItemID(const QString& itemID, ResolveDone done) const
{
    // This answer comes before the function returns, unlike the manager's own. resolveNext copes
    // with both because it posts whatever it receives.
    if (!m_manager) {
        done(foundation::Error::withDescription(QStringLiteral("NSFileProviderErrorDomain"), -2001,
            QStringLiteral("No manager")));
        return;
    }
    m_manager->userVisiblePath(fileprovider::ItemIdentifier(itemID), [itemID, done](foundation::Result<QString> path) {
        if (!path.ok()) {
            done(path.error());
            return;
        }
        done(ResolvedItem { QUrl::fromLocalFile(path.value()), itemID });
    });
}

void CreateSharedLinkViewController::itemIDForFileURL(const QUrl& fileURL, ResolveDone done)
{
    fileprovider::Manager::identifierForUserVisibleFile(
        fileURL.toLocalFile(), [fileURL, done](foundation::Result<fileprovider::UserVisibleItem> item) {
            if (!item.ok()) {
                done(item.error());
                return;
            }
            // The domain is not looked at: a file of any domain makes a row.
            done(ResolvedItem { fileURL, item->identifier.text() });
        });
}

void CreateSharedLinkViewController::addNormalSharedLinkItem(const QString& itemID, const QUrl& fileURL, bool skipThumbnail)
{
    for (const std::shared_ptr<SharedLinkItem>& listed : m_sharedLinkItems) {
        // An identifier may appear once in the list. A row whose identifier is still unset
        // compares unequal to any text, so it does not count as a duplicate.
        if (listed->itemID() == itemID) {
            TESSRA_LOG_DEBUG(m_logger, addFunction, QStringLiteral("Duplicated"));
            return;
        }
    }
    appendSharedLinkItem(SharedLinkItem::create(itemID, fileURL, false, m_dependencies.oauth));
    if (skipThumbnail) {
        return;
    }
    QPointer<CreateSharedLinkViewController> self(this);
    // The reload is posted before the fetch begins, and the fetch answers through the same queue,
    // so the row's cell exists by the time a picture is put into it.
    foundation::mainQueue().post([self] {
        if (self) {
            self->reloadItemsTable();
        }
    });
    fetchThumbnail(itemID, fileURL, [self, fileURL](foundation::Result<std::optional<QImage>> image) {
        if (!self) {
            return;
        }
        if (!image.ok()) {
            TESSRA_LOG_ERROR(self->m_logger, addFunction, errorLine(addFunction, image.error().localizedDescription()));
            return;
        }
        if (!image.value()) {
            return;
        }
        for (std::size_t row = 0; row < self->m_sharedLinkItems.size(); ++row) {
            if (self->m_sharedLinkItems[row]->fileURL() == fileURL) {
                foundation::mainQueue().post([self, picture = *image.value(), row] {
                    if (self) {
                        self->setThumbnail(picture, static_cast<int>(row));
                    }
                });
                return;
            }
        }
    });
}

void CreateSharedLinkViewController::fetchThumbnail(
    const QString& itemID, const QUrl&, std::function<void(foundation::Result<std::optional<QImage>>)> done)
{
    QPointer<CreateSharedLinkViewController> self(this);
    // Results reach done on the main queue and after this function has returned, including the
    // early failures below. If the window has closed, done is not called at all. An error means
    // the fetch failed; an empty optional means there is no picture.
    const auto answer = [self, done](foundation::Result<std::optional<QImage>> result) {
        foundation::mainQueue().post([self, done, result = std::move(result)] {
            if (self) {
                done(result);
            }
        });
    };
    const std::optional<common::WebConnection> connection = backendConnection(m_dependencies.oauth);
    if (!connection) {
        answer(common::tessraBackendError());
        return;
    }
    // An identifier that cannot stand in a URL path counts as having no picture, not as an error.
    // As an error it would end the preparation's whole thumbnail pass because of one item.
    if (!common::WebService::isSendablePathSegment(itemID)) {
        TESSRA_LOG_ERROR(m_logger, "fetchThumbnail(itemID:fileURL:)", QStringLiteral("Could not get request"));
        answer(std::optional<QImage>());
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("max_width"), QStringLiteral("32"));
    query.addQueryItem(QStringLiteral("max_height"), QStringLiteral("32"));
    query.addQueryItem(QStringLiteral("pixel_ratio"), QStringLiteral("2"));
    const zvwsdk::RestRequest rest
        = connection->urlRequest(common::WebService::FetchThumbnailParameter { itemID, query }, std::nullopt);
    network::DownloadRequest request;
    request.url = rest.url;
    for (const auto& [name, value] : rest.headers) {
        request.headers.append(network::HttpHeader { name, value });
    }
    request.cacheFolder = thumbnailCacheFolder();
    network::TransferHandlers handlers;
    // The completion runs off the main thread, so reading and decoding do not hold up the window.
    // That works because QImage, unlike QPixmap, may be used on other threads; answer then returns
    // to the main queue.
    handlers.queue = &foundation::globalQueue();
    handlers.completion = [answer](network::TransferResult result) {
        if (result.error) {
            answer(*result.error);
            return;
        }
        // An error page is simply no image, and is not decoded.
        QByteArray bytes = result.statusCode >= 200 && result.statusCode < 300 ? result.body : QByteArray();
        // The result may come as a file instead of in memory. The file is deleted for any status:
        // for a 404, bytes stay empty, the file goes, and the answer is no picture.
        if (!result.file.isEmpty()) {
            QFile file(result.file);
            if (result.statusCode >= 200 && result.statusCode < 300 && file.open(QIODevice::ReadOnly)) {
                bytes = file.readAll();
            }
            file.close();
            QFile::remove(result.file);
        }
        QImage image;
        if (!bytes.isEmpty() && image.loadFromData(bytes) && !image.isNull()) {
            answer(std::optional<QImage>(image));
            return;
        }
        answer(std::optional<QImage>());
    };
    common::MultipartUploader::sharedSession().download(std::move(request), std::move(handlers));
}

void CreateSharedLinkViewController::setThumbnail(const QImage& image, int row)
{
    // The row was worked out before this call was posted, and the list may have become shorter
    // since, so the range is checked again here.
    if (row < 0 || static_cast<std::size_t>(row) >= m_sharedLinkItems.size()) {
        return;
    }
    // Kept with the item, so that a row shown later has it too.
    m_sharedLinkItems[static_cast<std::size_t>(row)]->setThumbnail(image);
    if (SharedLinkItemTableCellView* cell = cellView(row)) {
        cell->setThumbnail(image);
    }
}

void CreateSharedLinkViewController::createDraftSharedLink(std::function<void(foundation::Result<qint64>)> done)
{
    QPointer<CreateSharedLinkViewController> self(this);
    // As in fetchThumbnail, the outcome is delivered later on the main queue and is dropped if the
    // window has closed. The id is handed to done and not stored here; NormalPreparation stores
    // it.
    const auto answer = [self, done](foundation::Result<qint64> result) {
        foundation::mainQueue().post([self, done, result = std::move(result)] {
            if (self) {
                done(result);
            }
        });
    };
    const std::optional<common::WebConnection> connection = backendConnection(m_dependencies.oauth);
    if (!connection) {
        answer(common::tessraBackendError());
        return;
    }
    const foundation::Result<QByteArray> body = common::WebService::CreateDraftSharedLinkParameter::bodyData();
    if (!body.ok()) {
        answer(body.error());
        return;
    }
    connection->makeAPICall(common::WebService::CreateDraftSharedLinkParameter {}, body.value(), true,
        foundation::mainQueue(), [answer](foundation::Result<common::SharedLink> link) {
            if (!link.ok()) {
                answer(link.error());
                return;
            }
            answer(link->id);
        });
}

common::WebCall CreateSharedLinkViewController::deleteDraftSharedLink(std::function<void(foundation::Result<void>)> done)
{
    QPointer<CreateSharedLinkViewController> self(this);
    const auto answer = [self, done](foundation::Result<void> result) {
        foundation::mainQueue().post([self, done, result = std::move(result)] {
            if (self) {
                done(result);
            }
        });
    };
    // Without a draft there is nothing to delete. The caller still gets its error through done,
    // together with an empty call that stands for no request.
    if (!m_draftSharedLinkID) {
        answer(toError(CreateSharedLinkError::unexpected));
        return {};
    }
    const std::optional<common::WebConnection> connection = backendConnection(m_dependencies.oauth);
    if (!connection) {
        answer(common::tessraBackendError());
        return {};
    }
    // The call is returned so that the caller can abort a deletion that takes too long.
    // m_draftSharedLinkID is read now and stays set afterwards, whatever the service answers.
    return connection->makeAPICall(common::WebService::DeleteDraftSharedLinkParameter { *m_draftSharedLinkID }, std::nullopt,
        true, foundation::mainQueue(), [answer](foundation::Result<foundation::Dictionary> deleted) {
            if (!deleted.ok()) {
                answer(deleted.error());
                return;
            }
            answer(foundation::Result<void>());
        });
}

} // namespace tessra::sync_windows
