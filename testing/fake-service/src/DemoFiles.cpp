/*
 * Builds a PNG, a PDF and a tar archive byte by byte in memory. The picture wraps its raw rows in
 * checksummed chunks, the document notes where each object starts and then writes the table that
 * points there, and the archive fills header fields at fixed offsets. The helpers supply the byte
 * order, checksums and octal digits.
 */
#include "DemoFiles.h"

#include <QtEndian>

#include <array>

namespace tessra::testing::demo_files {

namespace {

// The CRC-32 that PNG uses: the register starts as all ones and is inverted at the end, so empty
// input gives 0.
quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> made {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            made[n] = c;
        }
        return made;
    }();
    quint32 c = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<quint8>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFU;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length counts `data` alone while the CRC covers type and data, so an empty IEND takes 4 + 4
// + 0 + 4 = 12 bytes.
QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian(static_cast<quint32>(data.size())) + type + data + bigEndian(crc32(type + data));
}

quint8 channel(quint32 colour, int shift)
{
    return static_cast<quint8>((colour >> shift) & 0xFF);
}

// An octal field of a tar header, NUL-terminated.
void octal(QByteArray& header, int offset, int width, qint64 value)
{
    // The value must fit in width - 1 octal digits, since rightJustified does not cut a longer
    // one; 0644 at width 8 becomes 0000644 and a NUL.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    header.replace(offset, width, digits + '\0');
}

} // namespace

QByteArray picture(int width, int height, quint32 from, quint32 to)
{
    QByteArray rows;
    rows.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        rows.append('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the top left to 255 at the bottom right: at 3 by 2 pixels, x = 1 and
            // y = 0 give 255 / 3 = 85. The max keeps a 1 by 1 picture from dividing by zero.
            const int weight = (x + y) * 255 / std::max(1, width + height - 2);
            for (const int shift : { 16, 8, 0 }) {
                rows.append(static_cast<char>((channel(from, shift) * (255 - weight) + channel(to, shift) * weight) / 255));
            }
        }
    }
    QByteArray header = bigEndian(static_cast<quint32>(width)) + bigEndian(static_cast<quint32>(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    // qCompress puts the length before the zlib stream that PNG wants.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(rows).mid(4))
        + chunk("IEND", {});
}

QByteArray document(const QByteArray& line)
{
    QByteArray escaped = line;
    // Backslashes go first, or the ones added before parentheses would be doubled too.
    escaped.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
    const QByteArray stream = "BT /F1 18 Tf 24 64 Td (" + escaped + ") Tj ET";
    // An object's number is its position plus one, so references such as "4 0 R" depend on this
    // order.
    const QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, ten digits and ten more; the first object follows
        // the 9-byte version line and gets 0000000009.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

QByteArray archive(const QList<QPair<QString, QByteArray>>& entries)
{
    QByteArray tar;
    for (const auto& [name, contents] : entries) {
        const bool folder = name.endsWith(u'/');
        QByteArray header(512, '\0');
        // Cut to 99 bytes so that the 100-byte name field still ends in a NUL.
        const QByteArray encodedName = name.toUtf8().left(99);
        header.replace(0, encodedName.size(), encodedName);
        octal(header, 100, 8, folder ? 0755 : 0644);
        octal(header, 108, 8, 0);
        octal(header, 116, 8, 0);
        octal(header, 124, 12, folder ? 0 : contents.size());
        octal(header, 136, 12, 1735689600); // 2025-01-01
        header[156] = folder ? '5' : '0';
        // The literal is in two parts, or the NUL and the digits after it would read as one octal
        // escape.
        header.replace(257, 8, QByteArray("ustar\0" "00", 8));
        // The checksum is summed with its own field full of spaces, then written over them.
        header.replace(148, 8, QByteArray(8, ' '));
        qint64 sum = 0;
        for (const char byte : header) {
            sum += static_cast<quint8>(byte);
        }
        header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        tar += header;
        if (!folder) {
            tar += contents;
            // Pads to whole 512-byte blocks: 700 bytes get 324 more, and 512 get none because of
            // the outer remainder.
            tar += QByteArray((512 - contents.size() % 512) % 512, '\0');
        }
    }
    return tar + QByteArray(1024, '\0');
}

} // namespace tessra::testing::demo_files
