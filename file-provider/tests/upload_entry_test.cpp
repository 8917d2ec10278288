// The extension's upload: its connection, its transfer session and the
// domain's temporary folder for the part files.
#include "ExtensionFixture.h"

#include <QDir>
#include <QFile>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::processEventsUntil;

namespace {

// Adds one blocking helper to the fixture: it writes bytes to a local file, runs the extension's
// upload in a task and folds both outcomes, item or TaskError, into one Result the test can query.
class ExtensionUpload : public ExtensionFixture {
protected:
    foundation::Result<common::ZVWItem> upload(const std::shared_ptr<Extension>& extension, const QByteArray& bytes,
        std::shared_ptr<const uploading::MultiPartUploadParameter> parameter, const QString& item)
    {
        // Each call reuses this path. WriteOnly truncates, so the second upload, given no bytes,
        // really sends an empty file and not the first call's contents.
        const QString path = folder.filePath(s("upload.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        auto handle = foundation::spawn([=]() {
            return extension->uploadFile(path, item, s("upload.bin"), std::nullopt, parameter, foundation::Progress::create());
        });
        // Events are processed while the task runs. A timeout is only recorded as a failed
        // expectation, so the wait() below is still reached and then blocks until the task ends.
        EXPECT_TRUE(processEventsUntil([&] { return handle.isFinished(); }, 30s));
        try {
            return handle.wait();
        } catch (const foundation::TaskError& error) {
            return error.error();
        }
    }
};

TEST_F(ExtensionUpload, NewFilesAndNewContentsGoThroughTheExtensionsConnection)
{
    signIn();
    const auto extension = std::dynamic_pointer_cast<Extension>(start());
    ASSERT_TRUE(extension);

    const auto created = upload(extension, "fresh bytes", std::make_shared<uploading::CreatingMultiPartUploadParameter>(), drafts);
    ASSERT_TRUE(created.ok()) << created.error().localizedDescription().toStdString();
    EXPECT_EQ(created.value().parentID, drafts);
    EXPECT_EQ(service.uploadedContents(created.value().id), QByteArray("fresh bytes"));

    // Empty contents take the uploader's zero-byte path, one empty part, where the first upload
    // went through uploadParts; together the two calls cover both paths and both request sets.
    const auto modified = upload(extension, {}, std::make_shared<uploading::ModifyingMultiPartUploadParameter>(), report);
    ASSERT_TRUE(modified.ok()) << modified.error().localizedDescription().toStdString();
    EXPECT_EQ(modified.value().id, report);
    EXPECT_EQ(service.directory().itemById(report)->contents, QByteArray());

    // Every part file went to the domain's temporary folder and is gone.
    EXPECT_TRUE(QDir(extension->tempDir()).entryList(QDir::Files).isEmpty());
}

} // namespace
