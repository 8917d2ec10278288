#pragma once

#include <tessra/foundation/Error.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

namespace tessra::network {

// A multipart/form-data body made of fields and files. Files are read while
// the body is sent, never held in memory; the length of the whole body is
// known before the first byte goes out, so it travels as Content-Length.
class MultipartForm {
public:
    struct Field {
        QString name;
        QByteArray value;
    };
    struct File {
        QString name; // the form field, "files[]"
        QString path; // where the content is read from
        QString fileName; // the name the receiver sees
        QByteArray contentType = "application/octet-stream";
    };
    // One piece of the encoded body: bytes in memory, or the whole content of a file.
    struct Segment {
        QByteArray bytes;
        QString path; // non-empty: the file's content instead of `bytes`
        qint64 length = 0;
    };

    // A random boundary.
    MultipartForm();
    explicit MultipartForm(QByteArray boundary);

    void addField(QString name, QByteArray value);
    void addFile(File file);

    const QByteArray& boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=<boundary>"
    QByteArray contentType() const;

    // The encoded body as the sequence to send, with each file's length as it
    // is now; an unreadable file gives TransferErrorSourceUnreadable.
    foundation::Result<QList<Segment>> segments() const;

private:
    struct Part {
        std::variant<Field, File> content;
    };
    QByteArray m_boundary;
    QList<Part> m_parts;
};

// A file opened once, shared by the bodies that send ranges of it and by
// whoever opened it: they all read the file that was opened, whatever its
// path names meanwhile. Closed with its last owner.
class OpenedFile {
public:
    // Takes the open descriptor.
    explicit OpenedFile(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

// What an upload sends.
class UploadBody {
public:
    struct FileRange {
        QString path;
        qint64 offset = 0;
        qint64 length = 0;
        std::shared_ptr<const OpenedFile> opened; // when set, read instead of `path`
    };

    // `length` bytes of the file from `offset`, read in bounded blocks.
    static UploadBody fileRange(QString path, qint64 offset, qint64 length);
    // Likewise from a file opened already.
    static UploadBody openedFileRange(std::shared_ptr<const OpenedFile> file, qint64 offset, qint64 length);
    static UploadBody memory(QByteArray bytes);
    static UploadBody multipart(MultipartForm form);

    const std::variant<FileRange, QByteArray, MultipartForm>& content() const { return m_content; }

private:
    explicit UploadBody(std::variant<FileRange, QByteArray, MultipartForm> content);
    std::variant<FileRange, QByteArray, MultipartForm> m_content;
};

} // namespace tessra::network
