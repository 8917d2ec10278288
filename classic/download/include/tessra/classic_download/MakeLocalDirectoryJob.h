#pragma once

#include <tessra/classic_download/DownloadJob.h>

#include <memory>

namespace tessra::classic_download {

// Creates one directory of a folder download, `relativePath` below `base`,
// with every missing folder between, following no symbolic link on the way.
// resume() does the work before it returns; a failure is logged and kept in
// `error` (state and totals stay 0). cancel() only logs.
class MakeLocalDirectoryJob final : public DownloadJob {
public:
    MakeLocalDirectoryJob(QString base, QString relativePath);
    ~MakeLocalDirectoryJob() override;

    const QString& base() const { return m_base; }
    const QString& relativePath() const { return m_relativePath; }

    void resume() override;
    void cancel(bool needsResume) override;

private:
    const QString m_base;
    const QString m_relativePath;
};

} // namespace tessra::classic_download
