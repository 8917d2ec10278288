/*
 * Turns one event into a one-line sentence of coloured runs and into a plain tool tip. For the
 * sentence, a builder chosen by the action returns localized markup with placeholder characters
 * and, beside it, the arguments; the markup is then cut into runs and each run is filled. Which of
 * the two items has a path decides the wording, so a copy or move seen from one side still gets a
 * sentence. When the needed paths are missing, a fixed text is shown and the event is logged as an
 * error. The tool tip follows the same actions but logs nothing.
 */
#include "tessra/classic_event_texts/RecentEventMessageBuilder.h"

#include "EventTextsLog.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>

namespace tessra::classic_event_texts {

using appkit::AttributedString;
using appkit::TextColor;
using classic_records::QRVEvent;
namespace L = classic_texts::LocalizedStrings;

namespace {

// The formats are filled with one private-use character per argument; the
// markup is read from the result and only then are the arguments put in, so
// that an argument's own "<em>" stays text.
QString token(qsizetype index)
{
    // Index 0 gives U+E000 and index 2 gives U+E002. `attributedMessage` subtracts the same base
    // to get the index back, so the two must change together.
    return QString(QChar(char16_t(0xE000 + index)));
}

// The size of this list also limits which characters `attributedMessage` replaces, so a sentence
// with a fourth argument needs a fourth entry here.
const QStringList& tokens()
{
    static const QStringList list { token(0), token(1), token(2) };
    return list;
}

std::optional<QString> pathOf(const std::optional<classic_records::QRVEventItem>& item)
{
    return item ? item->path : std::nullopt;
}

QString shortName(const QString& path)
{
    return classic_util::abbreviatedLastPathComponent(path);
}

// A missing item counts as not a file, which makes `uploadOrCreate` choose the "create" wording
// for it.
bool isFile(const std::optional<classic_records::QRVEventItem>& item)
{
    return item && item->type == QStringLiteral("file");
}

} // namespace

RecentEventMessageBuilder::RecentEventMessageBuilder(QRVEvent event, bool textEmphasized)
    : m_event(std::move(event))
    , m_textEmphasized(textEmphasized)
{
}

AttributedString RecentEventMessageBuilder::buildMessage() const
{
    // A missing account, user or name leaves this empty; the sentence is still built, beginning
    // with whatever suffix the localized text adds.
    QString name;
    if (m_event.account && m_event.account->user && m_event.account->user->name) {
        name = *m_event.account->user->name;
    }
    const QString username = name + L::commonMr();
    const Item item = m_event.target ? m_event.target->item : std::nullopt;
    const Item toItem = m_event.target ? m_event.target->toItem : std::nullopt;

    Sentence sentence;
    switch (m_event.action) {
    case QRVEvent::copy:
        sentence = buildCopyMessage(username, item, toItem);
        break;
    case QRVEvent::create:
        sentence = buildCreateMessage(username, item);
        break;
    case QRVEvent::modify:
        sentence = buildModifyMessage(username, item);
        break;
    case QRVEvent::move:
        sentence = buildMoveMessage(username, item, toItem);
        break;
    case QRVEvent::rename:
        sentence = buildRenameMessage(username, item, toItem);
        break;
    case QRVEvent::trash:
        sentence = buildTrashMessage(username, item);
        break;
    // Tag, metadata and property changes share one sentence, so the row does not tell them apart.
    case QRVEvent::updateTags:
    case QRVEvent::updateMetadata:
    case QRVEvent::createPropertyValue:
    case QRVEvent::updatePropertyValue:
    case QRVEvent::destroyPropertyValue:
        sentence = buildMetadataMessage(username, item);
        break;
    default:
        // An action without a sentence of its own gets a fixed text with no arguments, and unlike
        // the fallbacks it is not logged.
        sentence = Sentence { L::eventUknown(), {} };
        break;
    }
    return attributedMessage(sentence.markup, sentence.arguments);
}

// The verb comes from the type of `item` but the name from `path`, which for a copy or move is the
// destination's. A source of type "file" without a path, copied to "/P/b.txt", therefore reads as
// an upload of b.txt, whatever type the destination has.
RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::uploadOrCreate(
    const QString& username, const Item& item, const QString& path) const
{
    const QStringList arguments { username, shortName(path) };
    return isFile(item) ? Sentence { L::eventUpload(token(0), token(1)), arguments }
                        : Sentence { L::eventCreate(token(0), token(1)), arguments };
}

// `text` goes in as markup without arguments, so it must hold no placeholders. `logText` is put
// directly before the event's description and has to bring its own separator.
RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::fallback(const QString& text, const char* logText) const
{
    TESSRA_LOG_ERROR(eventTextsLogger(), "buildMessage", QLatin1String(logText) + m_event.logDescription());
    return Sentence { text, {} };
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildCopyMessage(
    const QString& username, const Item& item, const Item& toItem) const
{
    const auto from = pathOf(item);
    const auto to = pathOf(toItem);
    if (from && to) {
        return Sentence { L::eventCopy(token(0), token(1), token(2)), { username, shortName(*from), shortName(*to) } };
    }
    // The destination has no path to name, so a localized text takes its place as the third
    // argument, unshortened.
    if (from) {
        return Sentence { L::eventCopy(token(0), token(1), token(2)),
            { username, shortName(*from), L::eventNoPrivilegesFolder() } };
    }
    // With only the destination known, the copy is told as a new item appearing there.
    if (to) {
        return uploadOrCreate(username, item, *to);
    }
    return fallback(L::eventUknownCopy(), "unknown case of copy action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildCreateMessage(
    const QString& username, const Item& item) const
{
    if (const auto from = pathOf(item)) {
        return uploadOrCreate(username, item, *from);
    }
    return fallback(L::eventUknownCreate(), "unknown case of create action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildModifyMessage(
    const QString& username, const Item& item) const
{
    if (const auto from = pathOf(item)) {
        return Sentence { L::eventModify(token(0), token(1)), { username, shortName(*from) } };
    }
    return fallback(L::eventUknownModify(), "unknown case of modify action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildMoveMessage(
    const QString& username, const Item& item, const Item& toItem) const
{
    const auto from = pathOf(item);
    const auto to = pathOf(toItem);
    if (from && to) {
        return Sentence { L::eventMove(token(0), token(1), token(2)), { username, shortName(*from), shortName(*to) } };
    }
    // A move whose destination has no path is told as a deletion, since the item has left the part
    // the user can see.
    if (from) {
        return Sentence { L::eventDelete(token(0), token(1)), { username, shortName(*from) } };
    }
    if (to) {
        return uploadOrCreate(username, item, *to);
    }
    return fallback(L::eventUknownMove(), "unknown case of move action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildRenameMessage(
    const QString& username, const Item& item, const Item& toItem) const
{
    const auto from = pathOf(item);
    const auto to = pathOf(toItem);
    if (from && to) {
        return Sentence { L::eventRename(token(0), token(1), token(2)), { username, shortName(*from), shortName(*to) } };
    }
    // One path is not enough here, unlike for copy and move: a rename needs both the old and the
    // new name to make sense.
    return fallback(L::eventUknownRename(), "unknown case of rename action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildTrashMessage(
    const QString& username, const Item& item) const
{
    if (const auto from = pathOf(item)) {
        return Sentence { L::eventTrash(token(0), token(1)), { username, shortName(*from) } };
    }
    return fallback(L::eventUknownTrash(), "unknown case of trash action. event: ");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildMetadataMessage(
    const QString& username, const Item& item) const
{
    if (const auto from = pathOf(item)) {
        return Sentence { L::eventMetadata(token(0), token(1)), { username, shortName(*from) } };
    }
    // The metadata actions have no fallback text of their own.
    return fallback(L::eventUknownModify(), "unknown case of metadata action. event: ");
}

// Walks the markup in turns, a plain stretch up to the next "<em>" and then an emphasised one up
// to the next "</em>". For "<em>a</em> b" the first plain stretch is empty and dropped, "a" is
// emphasised and " b" is plain. An unclosed "<em>" emphasises the rest, and a "</em>" met in a
// plain stretch stays as text.
AttributedString RecentEventMessageBuilder::attributedMessage(const QString& markup, const QStringList& arguments) const
{
    static const QString open = QStringLiteral("<em>");
    static const QString close = QStringLiteral("</em>");
    // On the selection background both colours are white, so the emphasis does not show there.
    const TextColor emphasised
        = m_textEmphasized ? TextColor::ofColor(Qt::white) : TextColor::ofRole(QPalette::WindowText);
    const TextColor plain
        = m_textEmphasized ? TextColor::ofColor(Qt::white) : TextColor::ofRole(QPalette::PlaceholderText);
    const QFont font = appkit::systemFont(13);
    // One pass, so that an argument holding a token character stays as it is.
    const auto withArguments = [&arguments](const QString& text) {
        QString filled;
        for (const QChar character : text) {
            // Characters below U+E000 give a negative index and are copied as they are, which
            // includes both halves of a surrogate pair.
            const qsizetype index = character.unicode() - 0xE000;
            // A placeholder without a matching argument stays in the text instead of reading past
            // the end of the list.
            if (index >= 0 && index < arguments.size() && index < tokens().size()) {
                filled += arguments.at(index);
            } else {
                filled += character;
            }
        }
        return filled;
    };

    AttributedString result;
    const auto appendRun = [&](qsizetype from, qsizetype to, const TextColor& color) {
        if (to > from) {
            // The tags are located in `markup` before any filling, so positions stay valid however
            // long the arguments are.
            result.append({ withArguments(markup.mid(from, to - from)), color, font });
        }
    };
    qsizetype position = 0;
    const qsizetype end = markup.size();
    while (position < end) {
        qsizetype next = markup.indexOf(open, position);
        next = next < 0 ? end : next;
        appendRun(position, next, plain);
        position = next;
        // At the end of the markup `mid` returns an empty string, which does not match, so the
        // position never moves past `end`. Each turn either steps over a tag or reaches the end,
        // so the loop finishes.
        if (markup.mid(position, open.size()) == open) {
            position += open.size();
        }
        next = markup.indexOf(close, position);
        next = next < 0 ? end : next;
        appendRun(position, next, emphasised);
        position = next;
        if (markup.mid(position, close.size()) == close) {
            position += close.size();
        }
    }
    return result;
}

QString RecentEventMessageBuilder::buildToolTip() const
{
    const Item item = m_event.target ? m_event.target->item : std::nullopt;
    const Item toItem = m_event.target ? m_event.target->toItem : std::nullopt;
    switch (m_event.action) {
    case QRVEvent::create:
    case QRVEvent::modify:
    case QRVEvent::trash:
    case QRVEvent::updateTags:
    case QRVEvent::updateMetadata:
    case QRVEvent::createPropertyValue:
    case QRVEvent::updatePropertyValue:
    case QRVEvent::destroyPropertyValue:
        // A missing path gives an empty tool tip.
        return pathOf(item).value_or(QString());
    case QRVEvent::copy:
    case QRVEvent::move:
        return buildFromToToolTip(item, toItem);
    case QRVEvent::rename:
        return buildRenameToolTip(item, toItem);
    default:
        return L::eventUknown();
    }
}

QString RecentEventMessageBuilder::buildFromToToolTip(const Item& item, const Item& toItem) const
{
    const auto from = pathOf(item);
    const auto to = pathOf(toItem);
    if (from && to) {
        return L::eventTooltipFromTo(*from, *to);
    }
    // With one path known the tool tip is that path alone, and with neither it is empty.
    return from ? *from : to.value_or(QString());
}

QString RecentEventMessageBuilder::buildRenameToolTip(const Item& item, const Item& toItem) const
{
    const auto from = pathOf(item);
    const auto to = pathOf(toItem);
    // Either path missing leaves the tool tip empty, in step with the message, which then names no
    // item either.
    return from && to ? L::eventTooltipFromTo(*from, *to) : QString();
}

} // namespace tessra::classic_event_texts
