#pragma once

#include <tessra/classic_browser/ChooseItemViewController.h>
#include <tessra/classic_browser/ProjectsWindowController.h>
#include <tessra/classic_browser/RecentEventsViewController.h>
#include <tessra/classic_browser/SearchWindowController.h>
#include <tessra/classic_browser/VolumesSearchWindowMounting.h>
#include <tessra/classic_volumes/LocalItemOpener.h>

#include <QObject>

#include <functional>
#include <memory>

namespace tessra::classic_app {

class AppDelegate;

// What the browser windows reach; the references must outlive them.
struct ShellBrowserServices {
    const classic_volumes::AFPMounter& mounter;
    classic_volumes::LocalVolumeService& volumes;
    classic_volumes::VolumeOpener& workspace;
    system::FileOpener& files;
    zvwsdk::ZVWRestClient* client = nullptr; // none: the shared client
    // The projects window's fetch; none: the projects use case on the client.
    std::function<void(classic_browser::ProjectsUseCase::Completion)> fetchProjects = {};
};

// The shell's projects window and search window, one of each at a time; a
// window that closes is dropped, so that the next request makes a new one
// (which fetches again). Their requests go to the application delegate: the
// item windows, mounting a chosen volume, the search window. The recent-events
// panel opens items through the mounted volumes. The choose-item window is
// one for downloads and uploads, kept once made. Main thread.
class ShellBrowserWindows final : public QObject,
                                  public classic_browser::ProjectsWindowControllerDelegate,
                                  public classic_browser::SearchWindowShell {
    Q_OBJECT
public:
    explicit ShellBrowserWindows(ShellBrowserServices services, QObject* parent = nullptr);
    ~ShellBrowserWindows() override;

    void setApplicationDelegate(std::weak_ptr<AppDelegate> delegate) { m_delegate = std::move(delegate); }

    void showProjectsWindow();
    void showSearchWindow();
    // The chooser in `behavior`; in upload mode it uploads the first of
    // `uploadPaths`. An open chooser switches to the new mode and paths.
    void showChooseItemWindow(classic_browser::TransferBehavior behavior, const QStringList& uploadPaths);

    classic_browser::ProjectsWindowController* projectsWindowController() const { return m_projects.get(); }
    classic_browser::SearchWindowController* searchWindowController() const { return m_search.get(); }
    classic_browser::ChooseItemWindowController* chooseItemWindowController() const { return m_chooser.get(); }
    // The recent-events panel the projects window shows, with the shell's item opener.
    std::unique_ptr<classic_browser::RecentEventsViewController> makeRecentEvents() const;

    void projectWindowControllerDidSelectVolume(
        classic_browser::ProjectsWindowController& controller, const classic_records::QRVVolume& volume) override;
    void projectWindowControllerWillClose(classic_browser::ProjectsWindowController& controller) override;

    void showCommentWindow(const QString& path) override;
    void showItemMailWindow(const QStringList& paths) override;
    void showMetadataWindow(const QString& path) override;
    void showShareLinkWindow(const QStringList& paths) override;
    void showVideoStreamingWindow(const classic_records::QRVItem& item) override;
    void viewOnWeb(const QString& path) override;
    void searchWindowControllerWillClose(classic_browser::SearchWindowController& controller) override;

private:
    // Runs `request` on the delegate when it is still there; else logs it.
    void withDelegate(const char* request, const std::function<void(AppDelegate&)>& run) const;

    ShellBrowserServices m_services;
    classic_browser::VolumesSearchWindowMounting m_mounting;
    std::weak_ptr<AppDelegate> m_delegate;
    std::unique_ptr<classic_browser::ProjectsWindowController> m_projects;
    std::unique_ptr<classic_browser::SearchWindowController> m_search;
    std::unique_ptr<classic_browser::ChooseItemWindowController> m_chooser;
};

} // namespace tessra::classic_app
