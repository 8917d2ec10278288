/*
 * Turns an upload body into a stream of bytes that can be read in order and repositioned. `open`
 * checks the source and flattens it into pieces, each either bytes in memory or a stretch of a
 * file, and the constructor sums their lengths. `read` and `seek` share one cursor, made of a
 * piece index and an offset within that piece. The first failure inside `read` closes the current
 * file, stores the error and is reported as -1.
 */
#include "BodySource.h"

#include "tessra/network/URLError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::network {

using foundation::Error;
using foundation::Result;

Result<std::unique_ptr<BodySource>> BodySource::open(const UploadBody& body)
{
    QList<Piece> pieces;
    if (const auto* range = std::get_if<UploadBody::FileRange>(&body.content())) {
        struct stat status {};
        if (range->offset < 0 || range->length < 0) {
            return makeTransferError(TransferErrorSourceUnreadable, EINVAL);
        }
        // A file that is already open is measured through its descriptor, so the check concerns
        // the very file that will be read, even if its path now names another.
        const int statted = range->opened ? ::fstat(range->opened->descriptor(), &status)
                                          : ::stat(QFile::encodeName(range->path).constData(), &status);
        if (statted != 0) {
            return makeTransferError(TransferErrorSourceUnreadable, errno);
        }
        if (!S_ISREG(status.st_mode)) {
            return makeTransferError(TransferErrorSourceUnreadable, EISDIR);
        }
        // Subtracting instead of adding offset and length keeps two large values from overflowing.
        // With a size of 100, offset 40 and length 70, 60 < 70 refuses the range.
        if (status.st_size < range->offset || status.st_size - range->offset < range->length) {
            return makeTransferError(TransferErrorSourceChanged);
        }
        pieces.append(Piece { {}, range->path, range->offset, range->length, range->opened });
    } else if (const auto* bytes = std::get_if<QByteArray>(&body.content())) {
        pieces.append(Piece { *bytes, {}, 0, bytes->size(), nullptr });
    } else {
        auto segments = std::get<MultipartForm>(body.content()).segments();
        if (!segments) {
            return segments.error();
        }
        for (const auto& segment : *segments) {
            pieces.append(Piece { segment.bytes, segment.path, 0, segment.length, nullptr });
        }
    }
    return std::unique_ptr<BodySource>(new BodySource(std::move(pieces)));
}

BodySource::BodySource(QList<Piece> pieces)
    : m_pieces(std::move(pieces))
{
    for (const Piece& piece : m_pieces) {
        m_length += piece.length;
    }
}

BodySource::~BodySource()
{
    closeFile();
}

// Closes just the descriptor that `read` opened from a path. A piece's `opened` file is shared and
// is never closed here.
void BodySource::closeFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

qint64 BodySource::fail(Error error)
{
    closeFile();
    m_error = std::move(error);
    return -1;
}

// Fills the buffer across piece borders. With pieces of 5 memory bytes and 10 file bytes, a read
// of 8 takes 5, then 3, and leaves the cursor at piece 1, offset 3. A failure returns -1 even if
// earlier pieces had already filled part of the buffer.
qint64 BodySource::read(char* buffer, qint64 size)
{
    qint64 copied = 0;
    while (copied < size && m_index < m_pieces.size()) {
        const Piece& piece = m_pieces[m_index];
        const qint64 wanted = std::min(size - copied, piece.length - m_offsetInPiece);
        if (piece.path.isEmpty() && !piece.opened) {
            std::memcpy(buffer + copied, piece.bytes.constData() + m_offsetInPiece, static_cast<size_t>(wanted));
            copied += wanted;
            m_offsetInPiece += wanted;
        } else if (wanted > 0) {
            if (m_fd < 0 && !piece.opened) {
                m_fd = ::open(QFile::encodeName(piece.path).constData(), O_RDONLY | O_CLOEXEC);
                if (m_fd < 0) {
                    return fail(makeTransferError(TransferErrorSourceUnreadable, errno));
                }
            }
            const int descriptor = piece.opened ? piece.opened->descriptor() : m_fd;
            // pread takes an explicit position, so the shared descriptor's own file offset is
            // neither used nor moved.
            const ssize_t got
                = ::pread(descriptor, buffer + copied, static_cast<size_t>(wanted), piece.offset + m_offsetInPiece);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return fail(makeTransferError(TransferErrorSourceUnreadable, errno));
            }
            // The piece still owes bytes but the file has ended, so it became shorter after `open`
            // measured it.
            if (got == 0) {
                return fail(makeTransferError(TransferErrorSourceChanged));
            }
            copied += got;
            m_offsetInPiece += got;
        }
        // This also steps over empty pieces, for which nothing was copied; without it the loop
        // would never leave them.
        if (m_offsetInPiece == piece.length) {
            closeFile();
            ++m_index;
            m_offsetInPiece = 0;
        }
    }
    return copied;
}

bool BodySource::seek(qint64 position)
{
    if (position < 0 || position > m_length) {
        return false;
    }
    closeFile();
    m_index = 0;
    // The >= moves a position on a border to the start of the next non-empty piece. With lengths
    // 5, 0 and 10, position 5 lands at piece 2, offset 0. A position equal to the total length
    // passes every piece, and the next `read` returns 0.
    while (m_index < m_pieces.size() && position >= m_pieces[m_index].length) {
        position -= m_pieces[m_index].length;
        ++m_index;
    }
    m_offsetInPiece = position;
    return true;
}

} // namespace tessra::network
