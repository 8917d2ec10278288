#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::classic_app {

// What the developer menu reaches of the application. Main thread.
class DevMenuShell {
public:
    virtual ~DevMenuShell() = default;
    virtual void showMetadataWindow(const QString& path) = 0;
    virtual void showShareLinkWindow(const QStringList& paths) = 0;
    virtual void showCommentWindow(const QString& path) = 0;
    virtual void showItemMailWindow(const QStringList& paths) = 0;
    virtual void showDirectItemMailWindow(const QStringList& paths) = 0;
    virtual void showSearchWindow() = 0;
    virtual void crash() = 0;
    // The activity events' description or the failure's, on standard output.
    virtual void dumpEvents() = 0;
    virtual void showChooseUploadFolderWindow(const QStringList& paths) = 0;
    virtual void showChooseDownloadItemWindow() = 0;
    // One local file chosen by the user; none when cancelled.
    virtual void chooseFile(std::function<void(const QString& path)> chosen) = 0;
};

// Where the test data lives and how large the large file is.
struct DevMenuData {
    QString homeDirectory = {}; // empty: the user's
    QString testImage = QStringLiteral(":/classic_app/Upload/TestImage.tif");
    qint64 largeFileSize = qint64(1) << 30;
};

// The developer menu's items and actions: the item windows on a fixed test
// path, the activity events, test trees for uploads, the crash reporter.
class DevMenu : public QObject {
    Q_OBJECT
public:
    static inline const QString testImageName = QStringLiteral("TestImage.tif");
    // "10ギガバイト.mov" with the voiced kana decomposed.
    static QString largeMovieName();

    // Fills `menu` (which must outlive the controller).
    DevMenu(QMenu& menu, DevMenuShell& shell, DevMenuData data = {}, QObject* parent = nullptr);

    QString testPath() const;
    QString debugRoot() const; // "~/.Tessra/Debug"

    void debugMetadataAciton();
    void debugSharableLinkAciton();
    void debugCommentAciton();
    void debugFileDeliveryAciton();
    void debugDirectItemMailAction();
    void debugSearchAciton();
    void debugCrash();
    void debugEvents();
    void debugUploadSingleFile();
    void debugUploadSingleLargeFile();
    void debugUploadSingleFolder();
    void debugUploadSingleFolderWithLargeFiles();
    void debugUploadSingleFolderWithInvalidFiles();
    void debugDownload();

private:
    enum class Tree { basic, large, invalid };
    // Builds the tree and opens the upload window with its root; the large
    // file is written off the main thread first.
    void buildTree(Tree tree);
    QString home() const;

    DevMenuShell& shell_;
    DevMenuData data_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessra::classic_app
