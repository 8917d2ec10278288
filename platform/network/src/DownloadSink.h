#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/network/TransferRequest.h>

#include <memory>
#include <optional>

namespace tessra::network {

// The file a download's body goes to, and the rules of resuming: a resume
// appends only to a 206 whose range starts at the offset; a 200 starts the
// file over.
class DownloadSink {
public:
    // Makes the 0700 folder and opens the file: the resume data's when it
    // still holds the offset's bytes, else a new 0600 temporary file.
    static foundation::Result<std::unique_ptr<DownloadSink>> prepare(const DownloadRequest& request);
    ~DownloadSink();
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // The offset to ask for with Range and If-Range; 0: the whole body.
    qint64 resumeOffset() const { return m_resumeOffset; }
    const QByteArray& sentValidator() const { return m_sentValidator; }

    // Called once the answer's head is in, before its first body byte.
    // Whether the body goes to the file (a 2xx); an error for a 206 that does
    // not continue at the offset.
    foundation::Result<bool> begin(int status, const HttpHeaders& headers);
    bool isWritingFile() const { return m_writing; }
    // Appends; false with error() set when the disk refuses.
    bool write(const char* data, qint64 size);
    const std::optional<foundation::Error>& error() const { return m_error; }

    // Bytes of the body in the file, counting a resume's offset.
    qint64 fileSize() const { return m_fileSize; }
    // The offset a resumed answer continues from (0 when it started over).
    qint64 appendBase() const { return m_appendBase; }
    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // The file is done: it belongs to the caller now.
    void keep();
    // Resume data for the file as it stands, when the answer allows resuming:
    // up to `end` when the bytes from there on have gaps.
    std::optional<ResumeData> resumeData(const QUrl& url, std::optional<qint64> end = std::nullopt) const;

private:
    DownloadSink() = default;

    QString m_folder;
    QString m_path;
    int m_fd = -1;
    bool m_kept = false;
    bool m_writing = false;
    qint64 m_resumeOffset = 0;
    qint64 m_appendBase = 0;
    qint64 m_fileSize = 0;
    QByteArray m_sentValidator;
    QByteArray m_validator;
    std::optional<foundation::Error> m_error;
};

} // namespace tessra::network
