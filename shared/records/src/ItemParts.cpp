/*
 * Turns dictionaries into the small records attached to an item, and into nodes, and prints them
 * as text. The fromDictionary() functions take one route: leave early without a dictionary, wrap
 * it in a Reader, then read field by field under fixed keys through shared coercions. The item
 * records always come back, filled or default, whereas a node can be refused, because it has to be
 * a file or a folder.
 */
#include "tessra/classic_records/QRVItemParts.h"

#include "Describe.h"
#include "RecordLists.h"
#include "RecordsLog.h"
#include <tessra/values/QRVValueTransformer.h>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using T = values::QRVValueTransformer;

namespace {

// Reads one key of a dictionary through the coercion of the field's type.
class Reader {
public:
    // Keeps a reference, not a copy, so the dictionary must outlive the Reader. The functions
    // below meet this by using it as a local variable on a dictionary their caller holds.
    explicit Reader(const Dictionary& dictionary)
        : dictionary_(dictionary)
    {
    }
    // Also used directly where the three typed readers do not fit, as for an array, a nested
    // dictionary or a value to be logged as it came. The result can be null.
    const foundation::Value* find(const char* key) const { return dictionary_.find(QString::fromLatin1(key)); }
    std::optional<QString> string(const char* key) const { return T::stringFromObject(find(key)); }
    std::optional<foundation::Number> number(const char* key) const { return T::numberFromObject(find(key)); }
    bool flag(const char* key) const { return T::boolFromObject(find(key)); }

private:
    const Dictionary& dictionary_;
};

// Removes one dot at most, the same rule as in QRVItem::displayName(). A change to one has to be
// made in the other to keep the names of nodes and items alike.
QString withoutLeadingDot(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) ? name.mid(1) : name;
}

} // namespace

// No field is required or checked against another, so a record may have a width and no height.
// Whoever uses it has to test each field by itself.
QRVItemExtra QRVItemExtra::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVItemExtra extra;
    if (!dictionary) {
        return extra;
    }
    const Reader read(*dictionary);
    extra.audioChannels = read.number("audio_channels");
    extra.audioCodec = read.string("audio_codec");
    extra.audioSampleRate = read.number("audio_sample_rate");
    extra.bitrate = read.number("bitrate");
    extra.colorspace = read.string("colorspace");
    extra.duration = read.number("duration");
    extra.frameRate = read.number("frame_rate");
    extra.height = read.number("height");
    extra.pageCount = read.number("page_count");
    // Goes through the number coercion like the sizes and rates, so it is not kept as text.
    extra.pdfVersion = read.number("pdf_version");
    extra.timecode = read.string("timecode");
    extra.videoCodec = read.string("video_codec");
    extra.width = read.number("width");
    // Kept as the array that came in; its elements are not checked or turned into records here.
    extra.subtitles = T::arrayFromObject(read.find("subtitles"));
    return extra;
}

QString QRVItemExtra::description() const
{
    // The text is split over two templates, and the numbering starts again at %1 in the second. A
    // new field needs its placeholder and its argument at the same position of the same template.
    return detail::opening("QRVItemExtra", this)
        + QStringLiteral("audioChannels=%1; audioCodec=%2; audioSampleRate=%3; bitrate=%4; colorspace=%5; "
                         "duration=%6; frameRate=%7; height=%8; pageCount=%9; ")
              .arg(describe(audioChannels), describe(audioCodec), describe(audioSampleRate), describe(bitrate),
                  describe(colorspace), describe(duration), describe(frameRate), describe(height), describe(pageCount))
        + QStringLiteral("pdfVersion=%1; subtitles=%2; timecode=%3; videoCodec=%4; width=%5; }>")
              .arg(
                  describe(pdfVersion), describe(subtitles), describe(timecode), describe(videoCodec), describe(width));
}

// "id" and "account_id" are separate numbers and go to separate fields. The name is read from
// "user_name", not from "name" as in the parent and path records.
QRVItemUploader QRVItemUploader::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVItemUploader uploader;
    if (!dictionary) {
        return uploader;
    }
    const Reader read(*dictionary);
    uploader.accountID = read.number("account_id");
    uploader.avatarURL = read.string("avatar_url");
    uploader.identifier = read.number("id");
    uploader.login = read.string("login");
    uploader.name = read.string("user_name");
    return uploader;
}

QString QRVItemUploader::description() const
{
    return detail::opening("QRVItemUploader", this)
        + QStringLiteral("id=%1; accountID=%2; login=%3; name=%4; avatarURL=%5; }>")
              .arg(describe(identifier), describe(accountID), describe(login), describe(name), describe(avatarURL));
}

// QRVItem::isEqualToTagStrings() compares the word alone; the identifier plays no part there.
QRVItemTag QRVItemTag::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVItemTag tag;
    if (!dictionary) {
        return tag;
    }
    const Reader read(*dictionary);
    tag.identifier = read.number("id");
    tag.word = read.string("word");
    return tag;
}

QString QRVItemTag::description() const
{
    return detail::opening("QRVItemTag", this)
        + QStringLiteral("id=%1; word=%2; }>").arg(describe(identifier), describe(word));
}

// The identifier is text here, while uploaders and tags read "id" as a number, so the two kinds
// cannot be compared directly.
QRVParentItem QRVParentItem::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVParentItem parent;
    if (!dictionary) {
        return parent;
    }
    const Reader read(*dictionary);
    parent.identifier = read.string("id");
    parent.name = read.string("name");
    parent.type = read.string("type");
    return parent;
}

QString QRVParentItem::description() const
{
    return detail::opening("QRVParentItem", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; }>")
              .arg(describe(identifier), describe(name), describe(type));
}

// The two flags have camel-case keys and the other fields do not; keys are matched as written, so
// neither style can be changed on this side alone. QRVItem relies on isVolume and identifier for
// volumeID(), and on the type "folder" when it builds the parent path.
QRVPath QRVPath::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVPath path;
    if (!dictionary) {
        return path;
    }
    const Reader read(*dictionary);
    path.isVolume = read.flag("isVolume");
    path.isArchive = read.flag("isArchive");
    path.identifier = read.string("id");
    path.name = read.string("name");
    path.type = read.string("type");
    path.avatarName = read.string("avatar_name");
    path.avatarURL = read.string("avatar_url");
    return path;
}

// avatarName and avatarURL are parsed but do not appear in this text.
QString QRVPath::description() const
{
    return detail::opening("QRVPath", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; isVolume=%4; isArchive=%5;  }>")
              .arg(describe(identifier), describe(name), describe(type), detail::yesNo(isVolume),
                  detail::yesNo(isArchive));
}

// Gives nullopt silently when there is no dictionary, and after a warning when the type is neither
// "file" nor "folder". A missing type takes the second route, since an unset optional equals
// neither text.
std::optional<QRVNode> QRVNode::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    const Reader read(*dictionary);
    QRVNode node;
    node.identifier = read.string("id");
    node.name = read.string("name");
    const std::optional<QString> type = read.string("type");
    if (type == QStringLiteral("file")) {
        node.type = file;
    } else if (type == QStringLiteral("folder")) {
        node.type = folder;
    } else {
        // Looks the key up again to log the raw value instead of the coerced text, so the warning
        // shows what arrived. A missing key is printed as "(null)".
        const foundation::Value* value = read.find("type");
        TESSRA_LOG_WARNING(recordsLogger(), "initWithDictionary:",
            QStringLiteral("Unsupported type: %1").arg(value ? value->description() : QStringLiteral("(null)")));
        return std::nullopt;
    }
    node.volume = read.flag("volume");
    // Without such a dictionary the field stays as constructed; no permissions are made up for the
    // node.
    if (const std::optional<Dictionary> permissions = T::dictionaryFromObject(read.find("my_permissions"))) {
        node.myPermissions = QRVVolumePermissions::fromDictionary(*permissions);
    }
    return node;
}

// A missing array gives an empty vector, so callers can loop over the result without a check.
std::vector<QRVNode> QRVNode::nodesWithEntries(const std::optional<foundation::Array>& entries)
{
    if (!entries) {
        return {};
    }
    return detail::recordsFromArray<QRVNode>(*entries);
}

std::optional<QString> QRVNode::displayName() const
{
    return name ? std::optional(withoutLeadingDot(*name)) : std::nullopt;
}

QString QRVNode::description() const
{
    // The type is printed as its enum number, not as the text it was read from.
    return detail::opening("QRVNode", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; volume=%4; myPermissions=%5; }>")
              .arg(describe(identifier), describe(name), QString::number(type), detail::yesNo(volume),
                  describe(myPermissions));
}

} // namespace tessra::classic_records
