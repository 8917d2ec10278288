/*
 * Fills a menu with developer actions and passes each one on to the shell. The simple ones open a
 * window on a fixed path; the folder uploads first build a tree of test files below the debug
 * folder and then open the upload chooser on its root. Only the large tree leaves the main thread:
 * its big file is written on a global queue, and the result comes back to the main queue.
 * Callbacks that may arrive late hold a weak token and test it before they touch the object.
 */
#include "tessra/classic_app/DevMenu.h"

#include "ClassicLog.h"

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/security/SecureRandom.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tessra::classic_app {
namespace {

void logError(const char* function, const QString& text)
{
    TESSRA_LOG_ERROR(classicLogger(QStringLiteral("DevMenu")), function, text);
}

// Bounds how much random data is in memory at once: 4 << 20 is 4,194,304 bytes, or 4 MiB.
constexpr qint64 pieceSize = qint64(4) << 20;

// Writes `size` random bytes in pieces; the error's text, or none.
std::optional<QString> writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return file.errorString();
    }
    for (qint64 written = 0; written < size;) {
        // The last piece is whatever remains: a size of 10 MiB is written as 4, 4 and 2 MiB. A
        // size of 0 skips the loop and leaves an empty file.
        const qint64 count = std::min(pieceSize, size - written);
        const std::optional<QByteArray> piece = security::randomBytes(count);
        if (!piece) {
            return QStringLiteral("the random generator failed");
        }
        // A short write counts as a failure just like -1, so `written` never runs ahead of the
        // file.
        if (file.write(*piece) != count) {
            return file.errorString();
        }
        written += count;
    }
    return std::nullopt;
}

} // namespace

// Normalizing at run time gives the same decomposed name whichever form the literal was saved in.
QString DevMenu::largeMovieName()
{
    // Stored decomposed: each voiced kana as its base and U+3099.
    return QStringLiteral("10ギガバイト.mov").normalized(QString::NormalizationForm_D);
}

DevMenu::DevMenu(QMenu& menu, DevMenuShell& shell, DevMenuData data, QObject* parent)
    : QObject(parent)
    , shell_(shell)
    , data_(std::move(data))
{
    // The menu owns the items, but this object is the context of each connection, so a click after
    // its destruction calls nothing even if the menu lives on.
    const auto add = [&](const QString& title, void (DevMenu::*action)()) {
        QAction* item = menu.addAction(title);
        connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    };
    add(QStringLiteral("Metadata"), &DevMenu::debugMetadataAciton);
    add(QStringLiteral("Sharable Link"), &DevMenu::debugSharableLinkAciton);
    add(QStringLiteral("Comment"), &DevMenu::debugCommentAciton);
    add(QStringLiteral("File Delivery"), &DevMenu::debugFileDeliveryAciton);
    add(QStringLiteral("Direct File Delivery…"), &DevMenu::debugDirectItemMailAction);
    add(QStringLiteral("Search"), &DevMenu::debugSearchAciton);
    menu.addSeparator();
    add(QStringLiteral("Upload a File"), &DevMenu::debugUploadSingleFile);
    add(QStringLiteral("Upload a Large File"), &DevMenu::debugUploadSingleLargeFile);
    add(QStringLiteral("Upload a Folder"), &DevMenu::debugUploadSingleFolder);
    add(QStringLiteral("Upload a Folder with Large Files"), &DevMenu::debugUploadSingleFolderWithLargeFiles);
    add(QStringLiteral("Upload a Folder with Invalid Files"), &DevMenu::debugUploadSingleFolderWithInvalidFiles);
    add(QStringLiteral("Download"), &DevMenu::debugDownload);
    menu.addSeparator();
    add(QStringLiteral("Events"), &DevMenu::debugEvents);
    add(QStringLiteral("Crash"), &DevMenu::debugCrash);
}

// A home directory given in the data replaces the user's own, which moves both the debug trees and
// the upload sources.
QString DevMenu::home() const
{
    return data_.homeDirectory.isEmpty() ? QDir::homePath() : data_.homeDirectory;
}

QString DevMenu::testPath() const
{
    return classic_records::volumesRoot() + QStringLiteral("/Project-X/") + testImageName;
}

QString DevMenu::debugRoot() const
{
    return QDir(home()).filePath(QStringLiteral(".Tessra/Debug"));
}

void DevMenu::debugMetadataAciton() { shell_.showMetadataWindow(testPath()); }
void DevMenu::debugSharableLinkAciton() { shell_.showShareLinkWindow({ testPath() }); }
void DevMenu::debugCommentAciton() { shell_.showCommentWindow(testPath()); }
void DevMenu::debugFileDeliveryAciton() { shell_.showItemMailWindow({ testPath() }); }
void DevMenu::debugSearchAciton() { shell_.showSearchWindow(); }
void DevMenu::debugCrash() { shell_.crash(); }
void DevMenu::debugEvents() { shell_.dumpEvents(); }
void DevMenu::debugDownload() { shell_.showChooseDownloadItemWindow(); }

void DevMenu::debugDirectItemMailAction()
{
    // The answer may come after this object is gone, hence the token. An empty path means that
    // nothing was chosen.
    shell_.chooseFile([this, alive = std::weak_ptr<bool>(alive_)](const QString& path) {
        if (alive.lock() && !path.isEmpty()) {
            shell_.showDirectItemMailWindow({ path });
        }
    });
}

// The path is handed over as it is; neither single-file upload creates its file or checks that it
// exists.
void DevMenu::debugUploadSingleFile()
{
    shell_.showChooseUploadFolderWindow({ QDir(home()).filePath(QStringLiteral(".tessra/映画の試写会.mov")) });
}

void DevMenu::debugUploadSingleLargeFile()
{
    shell_.showChooseUploadFolderWindow({ QDir(home()).filePath(QStringLiteral(".tessra/") + largeMovieName()) });
}

void DevMenu::debugUploadSingleFolder() { buildTree(Tree::basic); }
void DevMenu::debugUploadSingleFolderWithLargeFiles() { buildTree(Tree::large); }
void DevMenu::debugUploadSingleFolderWithInvalidFiles() { buildTree(Tree::invalid); }

// Works in the order folders, copies, large file, because QFile::copy doesn't create missing
// parent folders. A failed step is logged and ends the run before the chooser opens, and what was
// already made stays on disk for the next run to build upon.
void DevMenu::buildTree(Tree tree)
{
    const char* function = "buildTree";
    // Five ideographs with the ideographic variation selector after the third.
    const QString variationFolder
        = QStringLiteral("葛飾区") + QString::fromUcs4(U"\U000E0100", 1) + QStringLiteral("役所");
    const QString name = tree == Tree::basic ? QStringLiteral("FolderUploadsContainingBasicFiles")
        : tree == Tree::large                ? QStringLiteral("FolderUploadsContainingLargeFiles")
                                             : QStringLiteral("FolderUploadsContainingInvalidFiles");
    // Tested before anything is created, so a missing image leaves no half-built tree.
    if (!QFileInfo::exists(data_.testImage)) {
        logError(function, QStringLiteral("unexpected"));
        return;
    }
    const QDir root(QDir(debugRoot()).filePath(name));
    // Common to the three trees. mkpath makes the levels between as well, so "a/foo/bar/baz"
    // stands for four folders; "d" must be there for the large file.
    QStringList folders { "a/foo/bar/baz", "b/hoge", "c/fuga/piyo", "d" };
    QStringList copies { testImageName, "a/foo/bar/baz/" + testImageName };
    if (tree == Tree::basic) {
        folders << ".e";
        copies << "d/" + testImageName << "d/.Hidden" + testImageName;
    } else if (tree == Tree::invalid) {
        folders << variationFolder;
        copies << "d/" + testImageName << variationFolder + "/" + testImageName;
    }
    if (!QDir().mkpath(root.path())) {
        logError(function, QStringLiteral("Could not create the folder ") + root.path());
        return;
    }
    for (const QString& folder : folders) {
        if (!root.mkpath(folder)) {
            logError(function, QStringLiteral("Could not create the folder ") + root.filePath(folder));
            return;
        }
    }
    for (const QString& copy : copies) {
        const QString target = root.filePath(copy);
        // QFile::copy refuses to overwrite, so the copy from an earlier run has to go first.
        QFile::remove(target);
        if (!QFile::copy(data_.testImage, target)) {
            logError(function, QStringLiteral("Could not copy the test image to ") + target);
            return;
        }
        // Gives each copy mode 0644, whatever permissions came over from the source image.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    const QString rootPath = root.path();
    if (tree != Tree::large) {
        shell_.showChooseUploadFolderWindow({ rootPath });
        return;
    }
    const QString large = root.filePath(QStringLiteral("d/Large.dat"));
    const QFileInfo existing(large);
    // Reuse is decided by size alone. A file cut short by an earlier failure has another size and
    // is written again from the start.
    if (existing.exists() && existing.size() == data_.largeFileSize) {
        shell_.showChooseUploadFolderWindow({ rootPath });
        return;
    }
    // Large: written in pieces off the main thread, the window opened afterwards.
    foundation::globalQueue().post([this, alive = std::weak_ptr<bool>(alive_), large, rootPath, size = data_.largeFileSize] {
        const std::optional<QString> failure = writeRandomFile(large, size);
        foundation::mainQueue().async([this, alive, failure, rootPath] {
            // The token is tested here on the main queue; until then the task works only on its
            // own copies of the path and size.
            if (!alive.lock()) {
                return;
            }
            if (failure) {
                logError("buildTree", *failure);
                return;
            }
            shell_.showChooseUploadFolderWindow({ rootPath });
        });
    });
}

} // namespace tessra::classic_app
