// The item buttons, the cancel button and the direct mode's uploads.
#include "tessra/sync_windows/CreateSharedLinkViewController.h"

#include "tessra/sync_windows/SharedLinkFileChooser.h"
#include "CreateSharedLinkLog.h"

#include <tessra/appkit/WindowController.h>
#include <tessra/fileprovider/Identifiers.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Task.h>

#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>

#include <iostream>

namespace tessra::sync_windows {

namespace {

using create_shared_link::errorLine;
// These names only label log lines, and errorLine() receives them as well.
const QString cancelFunction = QStringLiteral("cancelButtonClicked(_:)");
const QString directFunction = QStringLiteral("prepareDirectSharedLink(with:)");

// One upload; its failure as text, empty on success.
foundation::Task<QString> uploadOne(std::shared_ptr<SharedLinkItem> item, qint64 draft)
{
    // Failures leave as text rather than as exceptions, so the chain in uploadInTurn() can log one
    // and move on. The item is held by value in the coroutine, which keeps it alive until the
    // upload ends.
    try {
        auto upload = item->upload(draft);
        co_await std::move(upload);
        co_return QString();
    } catch (const foundation::TaskError& error) {
        co_return error.error().localizedDescription();
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
}

// The direct mode's files in turn, one at a time. The chain keeps the items,
// not the window: a closed window's files are still tried.
void uploadInTurn(QPointer<CreateSharedLinkViewController> self, logging::Logger logger, SharedLinkItems items,
    std::size_t next, qint64 draft)
{
    // A row removed meanwhile was taken back: it is not uploaded.
    while (next < items.size() && self) {
        // The chain works on its own copy of the list, so it is compared with the window's present
        // list by item identity. With A, B and C, if B is removed while A uploads, next goes from
        // 1 to 2 and C follows. Once the window is gone there is no list to ask, and the remaining
        // items are taken as they are.
        const SharedLinkItems& listed = self->sharedLinkItems();
        if (std::find(listed.begin(), listed.end(), items[next]) != listed.end()) {
            break;
        }
        ++next;
    }
    // An empty list arrives here at once, so the end is announced even when there was nothing to
    // upload.
    if (next >= items.size()) {
        if (self) {
            self->stopProcessing();
            Q_EMIT self->directPreparationFinished();
        }
        return;
    }
    // Copied out first because items is moved into the completion handler below.
    const std::shared_ptr<SharedLinkItem> item = items[next];
    auto handle = foundation::spawn([item, draft] { return uploadOne(item, draft); });
    // The handler keeps the handle so that the result can be read later on the main queue, where
    // the window's list and state may be touched. The task has completed by then, so wait() has
    // nothing left to wait for. Going through the queue also means the next call starts on a fresh
    // stack, however many files there are.
    handle.onCompletion([self, logger, items = std::move(items), next, draft, handle]() mutable {
        foundation::mainQueue().post([self, logger, items = std::move(items), next, draft, handle] {
            const QString failure = handle.wait();
            if (!failure.isEmpty()) {
                TESSRA_LOG_ERROR(logger, directFunction, errorLine(directFunction, failure));
            }
            // A failed file is only logged; the next one is tried regardless.
            uploadInTurn(self, logger, items, next + 1, draft);
        });
    });
}

} // namespace

// exec() blocks in its own event loop until the user answers, so other queued work, even the
// closing of a window, can run meanwhile. A cancelled dialog and an empty selection both give
// nullopt.
std::optional<QUrl> DialogFileChooser::chooseFile(QWidget* parent, const QUrl& startFolder)
{
    QFileDialog dialog(parent, QObject::tr("Add a file"), startFolder.toLocalFile());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedUrls().constFirst();
}

void CreateSharedLinkViewController::segmentedControlAction(int selectedSegment)
{
    switch (selectedSegment) {
    case addSegment:
        addItemFromOpenPanel();
        break;
    case removeSegment:
        removeSelectedItem();
        break;
    default:
        break;
    }
}

// Three steps follow one another: find the root folder's visible path, let the user choose a file,
// then resolve that file to an item identifier. The results of both look-ups are posted to the
// main queue, since the dialog and the table belong there, and the window is checked again after
// each. Without a manager there is no root to start from and nothing happens.
void CreateSharedLinkViewController::addItemFromOpenPanel()
{
    if (!m_manager) {
        return;
    }
    QPointer<CreateSharedLinkViewController> self(this);
    m_manager->userVisiblePath(fileprovider::ItemIdentifier::rootContainer(), [self](foundation::Result<QString> root) {
        foundation::mainQueue().post([self, root = std::move(root)] {
            if (!self || !root.ok()) {
                return;
            }
            // Used only when no chooser was supplied. It is static because the reference below
            // must stay valid after this expression; it holds nothing specific to one window.
            static DialogFileChooser dialog;
            SharedLinkFileChooser& chooser
                = self->m_dependencies.fileChooser != nullptr ? *self->m_dependencies.fileChooser : dialog;
            const std::optional<QUrl> chosen = chooser.chooseFile(self->viewWindow(), QUrl::fromLocalFile(root.value()));
            if (!chosen || chosen->isEmpty()) {
                return;
            }
            itemIDForFileURL(*chosen, [self, url = *chosen](foundation::Result<ResolvedItem> item) {
                foundation::mainQueue().post([self, url, item = std::move(item)] {
                    if (!self) {
                        return;
                    }
                    if (!item.ok()) {
                        std::cout << "Error getting file provider ID: "
                                  << item.error().localizedDescription().toStdString() << std::endl;
                        return;
                    }
                    self->addNormalSharedLinkItem(item->itemID, url, false);
                });
            });
        });
    });
}

void CreateSharedLinkViewController::removeSelectedItem()
{
    // A table row serves as the index into m_sharedLinkItems, so both must keep the same order.
    // Only the first selected row is removed.
    const QModelIndexList selected
        = m_itemsTableView->selectionModel() != nullptr ? m_itemsTableView->selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty()) {
        return;
    }
    const int row = selected.constFirst().row();
    if (row < 0 || static_cast<std::size_t>(row) >= m_sharedLinkItems.size()) {
        return;
    }
    // Cancelled while the index still points at this item; after the removal the same index means
    // the following one. A direct upload chain that has not reached the item yet will skip it, as
    // it is no longer listed.
    m_sharedLinkItems[static_cast<std::size_t>(row)]->cancel();
    removeSharedLinkItem(static_cast<std::size_t>(row));
    reloadItemsTable();
}

void CreateSharedLinkViewController::cancelButtonClicked()
{
    startProcessing();
    // Whichever ends first, the deletion or the time limit, closes the window.
    struct Cancellation {
        // Set by whichever side finishes first. std::exchange() returns the old value: the first
        // caller gets false and acts, the second gets true and does not close the window again.
        bool ended = false;
        // Kept so that the time limit can cancel a deletion that is still running.
        common::WebCall deletion;
    };
    auto cancellation = std::make_shared<Cancellation>();
    QPointer<CreateSharedLinkViewController> self(this);
    cancellation->deletion = deleteDraftSharedLink([self, cancellation](foundation::Result<void> deleted) {
        if (!self) {
            return;
        }
        // A failed deletion is logged but does not hold the window open.
        if (!deleted.ok()) {
            TESSRA_LOG_ERROR(
                self->m_logger, cancelFunction, errorLine(cancelFunction, deleted.error().localizedDescription()));
        }
        if (!std::exchange(cancellation->ended, true)) {
            self->closeWindow();
        }
    });
    foundation::mainQueue().asyncAfter(
        cancelTimeLimit,
        [self, cancellation] {
            // The flag is set before cancel() is called, so a completion caused by the cancelling
            // finds it already true and leaves the closing to this block.
            if (std::exchange(cancellation->ended, true)) {
                return;
            }
            cancellation->deletion.cancel();
            if (self) {
                self->closeWindow();
            }
        },
        m_clock);
}

// The draft must exist before anything else, as the uploads need its identifier. Only then are the
// items added, the table reloaded and the upload chain started.
void CreateSharedLinkViewController::prepareDirectSharedLink(const QList<QUrl>& fileURLs)
{
    m_mode = SharedLinkMode::direct;
    startProcessing();
    QPointer<CreateSharedLinkViewController> self(this);
    createDraftSharedLink([self, fileURLs](foundation::Result<qint64> draft) {
        if (!self) {
            return;
        }
        if (!draft.ok()) {
            TESSRA_LOG_ERROR(self->m_logger, directFunction, errorLine(directFunction, draft.error().localizedDescription()));
            // The failure path also stops the processing state and emits the signal, so a listener
            // is not left waiting. The signal carries no result; the reason is found in the log.
            self->stopProcessing();
            Q_EMIT self->directPreparationFinished();
            return;
        }
        self->m_draftSharedLinkID = draft.value();
        for (const QUrl& url : fileURLs) {
            self->appendSharedLinkItem(SharedLinkItem::create(std::nullopt, url, false, self->m_dependencies.oauth));
        }
        self->reloadItemsTable();
        // The list is passed by value: items added to the window later are not part of this chain.
        uploadInTurn(self, self->m_logger, self->m_sharedLinkItems, 0, draft.value());
    });
}

// The button is enabled only when the window is not processing and no item is uploading. An item
// in any other state, a failed one included, does not block it.
void CreateSharedLinkViewController::updateCreateButton()
{
    if (m_createButton == nullptr) {
        return;
    }
    const bool uploading = std::any_of(m_sharedLinkItems.begin(), m_sharedLinkItems.end(),
        [](const std::shared_ptr<SharedLinkItem>& item) {
            return item->uploadState() == SharedLinkItem::UploadState::uploading;
        });
    m_createButton->setEnabled(!m_isProcessing.get() && !uploading);
}

// Observes the items listed now, so it has to run again after the list changes. Earlier
// observations are dropped first, or an item that stayed would be observed twice.
void CreateSharedLinkViewController::observeItemUploads()
{
    m_itemObservations.clear();
    QPointer<CreateSharedLinkViewController> self(this);
    for (const std::shared_ptr<SharedLinkItem>& item : m_sharedLinkItems) {
        m_itemObservations.push_back(item->observeChanges([self] {
            // A change may be reported away from the main thread, while the button may only be
            // touched on it.
            foundation::mainQueue().post([self] {
                if (self) {
                    self->updateCreateButton();
                }
            });
        }));
    }
    // Called directly too, because removing the last uploading item changes the answer without any
    // further item reporting a change.
    updateCreateButton();
}

} // namespace tessra::sync_windows
