#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/network/UploadBody.h>

#include <QList>

#include <memory>
#include <optional>

namespace tessra::network {

// The bytes of an upload body as curl asks for them: memory and file pieces
// in sequence, files read with pread into curl's own buffer and opened one
// at a time, so memory stays bounded whatever the body's size.
class BodySource {
public:
    static foundation::Result<std::unique_ptr<BodySource>> open(const UploadBody& body);
    ~BodySource();
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;

    qint64 length() const { return m_length; }
    // Up to `size` bytes; 0 at the end; -1 on failure, with error() set.
    qint64 read(char* buffer, qint64 size);
    bool seek(qint64 position);
    const std::optional<foundation::Error>& error() const { return m_error; }

private:
    struct Piece {
        QByteArray bytes;
        QString path; // non-empty: `length` bytes of this file from `offset`
        qint64 offset = 0;
        qint64 length = 0;
        std::shared_ptr<const OpenedFile> opened; // set: that file instead of `path`
    };
    explicit BodySource(QList<Piece> pieces);
    void closeFile();
    qint64 fail(foundation::Error error);

    QList<Piece> m_pieces;
    qint64 m_length = 0;
    qsizetype m_index = 0;
    qint64 m_offsetInPiece = 0;
    int m_fd = -1;
    std::optional<foundation::Error> m_error;
};

} // namespace tessra::network
