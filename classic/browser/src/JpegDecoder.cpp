/*
 * Decodes a JPEG held in memory into a QImage through libjpeg, writing each row straight into the
 * image. The entry point checks the leading bytes, then hands the image and an error record to an
 * inner function that drives the library. Errors, certain warnings and too many scans leave by
 * longjmp to that function, which frees the decompressor and reports a refusal. The error record
 * belongs to the entry point, so its message is still there to copy into the result.
 */
#include "JpegDecoder.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo is needed (its output colour spaces)"
#endif

namespace tessra::classic_browser {

namespace {

// Each scan of a progressive picture walks all of its coefficients again: a
// small file of endless scans would hold a thread for minutes.
constexpr int kMaximumScans = 500;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// RGB32 pixels are 0xffRRGGBB words, so memory holds B, G, R, FF here. The alpha variant makes the
// library write that FF; the X variants leave the byte undefined.
constexpr J_COLOR_SPACE kRgb32Bytes = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Bytes = JCS_EXT_ARGB;
#endif

// The manager must stay the first member: the callbacks get only its address and cast it back to
// Errors.
struct Errors {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] {};
};

[[noreturn]] void giveUp(j_common_ptr info)
{
    auto* errors = reinterpret_cast<Errors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg goes on past damage with grey or skipped rows and only warns;
// such a picture is refused. Other warnings (stray bytes before a marker,
// an odd revision) keep it.
void onMessage(j_common_ptr info, int level)
{
    if (level >= 0) {
        return;
    }
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        giveUp(info);
    default:
        ++info->err->num_warnings;
    }
}

void watchScans(j_common_ptr info)
{
    // Scan 500 passes, and scan 501 ends the decoding.
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaximumScans) {
        auto* errors = reinterpret_cast<Errors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaximumScans);
        std::longjmp(errors->jump, 1);
    }
}

// libjpeg leaves by longjmp from inside its calls: this frame holds nothing
// that needs destroying (the image is the caller's).
JpegDecoding::Outcome decodeInto(const QByteArray& bytes, qint64 maximumPixels, QImage& image, Errors& errors)
{
    // Zeroed so that the destroy after a jump is valid even when creation itself failed.
    jpeg_decompress_struct info {};
    jpeg_progress_mgr progress {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = giveUp;
    errors.manager.emit_message = onMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return JpegDecoding::Outcome::refused;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = watchScans;
    // Attached after creation, which clears the struct except for its error manager and client
    // data.
    info.progress = &progress;
    jpeg_mem_src(
        &info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    QImage::Format format = QImage::Format_RGB32;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        info.out_color_space = kRgb32Bytes;
        break;
    // Other colour spaces, such as CMYK, end here before the size check, so a large one is
    // notHandled rather than refused.
    default:
        jpeg_destroy_decompress(&info);
        return JpegDecoding::Outcome::notHandled;
    }
    // Widened before multiplying: 50000 by 50000 is 2,500,000,000, past a signed 32-bit int. The
    // check comes before decompression starts, so an oversized picture gets no pixel buffers.
    if (qint64(info.image_width) * info.image_height > maximumPixels) {
        std::snprintf(errors.message, sizeof errors.message, "%ux%u pixels is more than %lld", info.image_width,
            info.image_height, static_cast<long long>(maximumPixels));
        jpeg_destroy_decompress(&info);
        return JpegDecoding::Outcome::refused;
    }
    jpeg_start_decompress(&info);
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), format);
    if (image.isNull()) {
        std::snprintf(
            errors.message, sizeof errors.message, "no memory for %ux%u pixels", info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return JpegDecoding::Outcome::refused;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return JpegDecoding::Outcome::decoded;
}

} // namespace

JpegDecoding decodeJpeg(const QByteArray& bytes, qint64 maximumPixels)
{
    JpegDecoding decoding;
    if (!bytes.startsWith("\xFF\xD8")) {
        return decoding;
    }
    Errors errors;
    decoding.outcome = decodeInto(bytes, maximumPixels, decoding.image, errors);
    if (decoding.outcome != JpegDecoding::Outcome::decoded) {
        // A jump partway leaves rows unfilled, so the partial image is dropped.
        decoding.image = QImage();
        decoding.error = QString::fromLocal8Bit(errors.message);
    }
    return decoding;
}

} // namespace tessra::classic_browser
