/*
 * Describes what an upload sends: a range of a file, bytes in memory or a multipart form. A form
 * is flattened into segments of text and whole files, each with its length, so the total can be
 * summed without reading any file. File contents are not opened here; files are only looked up for
 * their type and size.
 */
#include "tessra/network/UploadBody.h"

#include "tessra/network/URLError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::network {

namespace {

// Quotes and line breaks cannot appear inside a quoted disposition parameter;
// they are percent-encoded as browsers do.
QByteArray dispositionParameter(const QString& text)
{
    // Works on UTF-8 bytes, so other characters pass unchanged: `a"b` becomes `a%22b`. A bare
    // quote would end the parameter early.
    QByteArray out;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// For header values, where a line break would start a new header line. A CR LF pair becomes two
// spaces.
QByteArray withoutLineBreaks(QByteArray text)
{
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

MultipartForm::MultipartForm()
{
    // 16 bytes are filled as four 32-bit numbers and give 32 hex digits; with the 22-character
    // prefix the boundary has 54 characters, within the 70 that multipart allows.
    QByteArray random(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    m_boundary = "----TessraFormBoundary" + random.toHex();
}

// The boundary is used as given, so the caller must choose one that occurs in no part.
MultipartForm::MultipartForm(QByteArray boundary)
    : m_boundary(std::move(boundary))
{
}

void MultipartForm::addField(QString name, QByteArray value)
{
    m_parts.append(Part { Field { std::move(name), std::move(value) } });
}

void MultipartForm::addFile(File file)
{
    m_parts.append(Part { std::move(file) });
}

QByteArray MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

// Text gathers in `pending` across parts and is cut off only where a file follows. A field and
// then a 10-byte file give three segments: text up to the file's headers, the file, and the
// closing text. A form without parts gives just the closing delimiter.
foundation::Result<QList<MultipartForm::Segment>> MultipartForm::segments() const
{
    QList<Segment> segments;
    QByteArray pending;
    for (const Part& part : m_parts) {
        pending += "--" + m_boundary + "\r\n";
        if (const auto* field = std::get_if<Field>(&part.content)) {
            pending += "Content-Disposition: form-data; name=\"" + dispositionParameter(field->name) + "\"\r\n\r\n";
            pending += field->value;
        } else {
            const File& file = std::get<File>(part.content);
            struct stat status {};
            if (::stat(QFile::encodeName(file.path).constData(), &status) != 0) {
                return makeTransferError(TransferErrorSourceUnreadable, errno);
            }
            // Directories, pipes and devices have no size that could serve as a length; all are
            // reported as `EISDIR`.
            if (!S_ISREG(status.st_mode)) {
                return makeTransferError(TransferErrorSourceUnreadable, EISDIR);
            }
            pending += "Content-Disposition: form-data; name=\"" + dispositionParameter(file.name) + "\"; filename=\""
                + dispositionParameter(file.fileName) + "\"\r\n";
            pending += "Content-Type: " + withoutLineBreaks(file.contentType) + "\r\n\r\n";
            segments.append(Segment { pending, {}, pending.size() });
            pending.clear();
            // An empty file adds no segment of its own; its headers and the line break after them
            // still go out.
            if (status.st_size > 0) {
                segments.append(Segment { {}, file.path, static_cast<qint64>(status.st_size) });
            }
        }
        // Ends the part's content and opens the next delimiter; after a file it starts the next
        // text segment.
        pending += "\r\n";
    }
    pending += "--" + m_boundary + "--\r\n";
    segments.append(Segment { pending, {}, pending.size() });
    return segments;
}

UploadBody::UploadBody(std::variant<FileRange, QByteArray, MultipartForm> content)
    : m_content(std::move(content))
{
}

UploadBody UploadBody::fileRange(QString path, qint64 offset, qint64 length)
{
    return UploadBody(FileRange { std::move(path), offset, length, nullptr });
}

// The empty path marks a range read from the shared open file, which this body keeps open by
// owning a share of it.
UploadBody UploadBody::openedFileRange(std::shared_ptr<const OpenedFile> file, qint64 offset, qint64 length)
{
    return UploadBody(FileRange { QString(), offset, length, std::move(file) });
}

OpenedFile::~OpenedFile()
{
    // A negative descriptor means there is nothing to close.
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

UploadBody UploadBody::memory(QByteArray bytes)
{
    return UploadBody(std::move(bytes));
}

UploadBody UploadBody::multipart(MultipartForm form)
{
    return UploadBody(std::move(form));
}

} // namespace tessra::network
