#pragma once

#include "tessra/classic_download_windows/DownloadCellView.h"
#include "tessra/classic_download_windows/FolderDownloadDetail.h"
#include "tessra/classic_download_windows/UserNoticePoster.h"

#include <tessra/appkit/TableView.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_download/DownloadQueue.h>

#include <QAction>

#include <memory>

namespace tessra::classic_download_windows {

// The download list: a row per job of the shared queue, in queue order, and
// the scheduling that the rows' reports drive. Every list shows the one
// queue; a completion is announced once whichever list hears of it first.
class DownloadListViewController final : public appkit::ViewController,
                                         public DownloadCellViewDelegate,
                                         private appkit::TableViewDataSource,
                                         private appkit::TableViewDelegate,
                                         private classic_download::DownloadAnnouncer {
    Q_OBJECT
public:
    explicit DownloadListViewController(
        classic_download::DownloadQueue& queue = classic_download::DownloadQueue::shared(),
        UserNoticePoster& poster = defaultNoticePoster());
    ~DownloadListViewController() override;

    appkit::TableView* downloadListTableView() const { return m_tableView; }
    FolderDownloadDetailWindowController* detailWindowController() const { return m_detailWindowController.get(); }

    // Adds a job and starts it when nothing runs or waits; the view must be loaded.
    void registerJob(const std::shared_ptr<classic_download::DownloadJob>& job);
    // Completed jobs leave the queue.
    void clear();
    void clickRow(int clickedRow);

    void jobStateChange(DownloadCellView& cell) override;
    void cancelButtonClick(DownloadCellView& cell) override;
    void suspendButtonClick(DownloadCellView& cell) override;

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    int numberOfRows(const appkit::TableView& table) const override;
    appkit::TableCellView* viewForRow(appkit::TableView& table, int row) override;
    void runCriticalAlert(const QString& messageText, const QString& informativeText) override;
    void postCompletionNotice() override;
    void handleReport(const std::shared_ptr<classic_download::DownloadJob>& job);
    void reloadIfLoaded();

    classic_download::DownloadQueue& m_queue;
    UserNoticePoster& m_poster;
    classic_download::DownloadScheduler m_scheduler;
    appkit::TableView* m_tableView = nullptr;
    std::unique_ptr<FolderDownloadDetailWindowController> m_detailWindowController;
};

class DownloadListWindowController final : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("DownloadListWindowController");

    // From the "Downloader" layout over the shared queue; none (logged) when
    // it gives something else.
    static std::unique_ptr<DownloadListWindowController> instantiate();

    explicit DownloadListWindowController(
        classic_download::DownloadQueue& queue = classic_download::DownloadQueue::shared(),
        UserNoticePoster& poster = defaultNoticePoster());
    ~DownloadListWindowController() override;

    DownloadListViewController* listViewController() const;
    QAction* clearAction() const { return m_clearAction; }

    void dismiss() override;
    void closeWindowAction();
    void clear();

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    QAction* m_clearAction = nullptr;
};

} // namespace tessra::classic_download_windows
