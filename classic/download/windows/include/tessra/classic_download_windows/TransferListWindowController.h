#pragma once

#include "tessra/classic_download_windows/TransferBehavior.h"
#include "tessra/classic_download_windows/TransferListCellView.h"
#include "tessra/classic_download_windows/UserNoticePoster.h"

#include <tessra/appkit/TableView.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/foundation/NotificationCenter.h>

#include <QAction>
#include <QPointer>

#include <memory>
#include <vector>

namespace tessra::classic_download_windows {

class UploadFinishHandler;

// The upload list: one row per job of the upload queue, read from the queue
// whenever the table asks. It reloads on the queue's notifications; the end
// of a job is announced and the queue turned to the next job once per
// process, however many lists are open. Main thread only, but for the
// notification handlers, which only hand their work to the main queue.
class TransferListViewController final : public appkit::ViewController,
                                         private appkit::TableViewDataSource,
                                         private appkit::TableViewDelegate {
    Q_OBJECT
public:
    TransferListViewController(
        classic_upload::UploadJobQueue& queue, foundation::NotificationCenter& center, UserNoticePoster& poster);
    ~TransferListViewController() override;

    appkit::TableView* transferListTableView() const { return m_tableView; }
    TransferBehavior behavior() const { return m_behavior; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    int numberOfRows(const appkit::TableView& table) const override;
    appkit::TableCellView* viewForRow(appkit::TableView& table, int row) override;
    void registerObservers();
    // A notification's trace line on the posting thread, then a reload on the
    // main queue in the upload behaviour.
    static void scheduleReload(const QPointer<TransferListViewController>& self, const char* function);

    classic_upload::UploadJobQueue& m_queue;
    foundation::NotificationCenter& m_center;
    UserNoticePoster& m_poster;
    appkit::TableView* m_tableView = nullptr;
    TransferBehavior m_behavior = TransferBehavior::download;
    std::vector<foundation::ObserverToken> m_observers;
    std::shared_ptr<UploadFinishHandler> m_finishHandler;
};

class TransferListWindowController final : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    static inline const QString layoutName = QStringLiteral("TransferListWindowController");

    // From the "TransferListWindowController" layout over the shared queue
    // and the default centre.
    static std::unique_ptr<TransferListWindowController> instantiate();

    explicit TransferListWindowController(
        classic_upload::UploadJobQueue& queue = classic_upload::UploadJobQueue::shared(),
        foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter(),
        UserNoticePoster& poster = defaultNoticePoster());
    ~TransferListWindowController() override;

    TransferBehavior behavior() const { return m_behavior; }
    TransferListViewController* listViewController() const;
    QAction* clearButton() const { return m_clearButton; }

    // Switches to uploads, shows the list, then appends the job, whose append
    // notification fills its row.
    void showWindow(const std::shared_ptr<classic_upload::UploadJob>& job);
    // Titled "Upload List" in the upload behaviour; shown, raised, activated.
    void showWindow();
    void openDownloadListWindow();
    void openUploadListWindow();
    void removeTerminatedJobs();
    // The upload behaviour with the window loaded, so that the upload list
    // notification shows it; nothing is shown here.
    void prepareUploadList();

    // Whether a loaded list in the upload behaviour exists in this process.
    static bool answersUploadListRequests();
    // A logout closes the list: it shows the jobs of the user who left.
    void dismiss() override { close(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    classic_upload::UploadJobQueue& m_queue;
    foundation::NotificationCenter& m_center;
    TransferBehavior m_behavior = TransferBehavior::download;
    QAction* m_clearButton = nullptr;
    std::vector<foundation::ObserverToken> m_openObservers;
};

// Registers the transfer list window with the process's layout registry (once).
void registerTransferListLayout();

} // namespace tessra::classic_download_windows
