#pragma once

#include <tessra/appkit/AttributedString.h>
#include <tessra/classic_records/QRVEvent.h>

#include <QString>

#include <optional>

namespace tessra::classic_event_texts {

// The one-line sentence of a recent event, with the acting user and the item
// names standing out, and its tool tip with the full paths. Keeps nothing
// between uses; the row makes a new one on each refresh.
class RecentEventMessageBuilder {
public:
    // `textEmphasized`: the row is drawn on the selection background.
    RecentEventMessageBuilder(classic_records::QRVEvent event, bool textEmphasized);

    const classic_records::QRVEvent& event() const { return m_event; }
    bool textEmphasized() const { return m_textEmphasized; }

    // Names and paths from the service are inserted as text: markup in them
    // never changes the emphasis.
    appkit::AttributedString buildMessage() const;
    QString buildToolTip() const;

    // The sentence of a localized text with emphasis markup ("<em>…</em>")
    // whose placeholders have been filled with `arguments`. Exposed for tests.
    appkit::AttributedString attributedMessage(const QString& markup, const QStringList& arguments = {}) const;

private:
    // A sentence: its markup text (with argument tokens) and the arguments.
    struct Sentence {
        QString markup;
        QStringList arguments;
    };
    using Item = std::optional<classic_records::QRVEventItem>;

    Sentence buildCopyMessage(const QString& username, const Item& item, const Item& toItem) const;
    Sentence buildCreateMessage(const QString& username, const Item& item) const;
    Sentence buildModifyMessage(const QString& username, const Item& item) const;
    Sentence buildMoveMessage(const QString& username, const Item& item, const Item& toItem) const;
    Sentence buildRenameMessage(const QString& username, const Item& item, const Item& toItem) const;
    Sentence buildTrashMessage(const QString& username, const Item& item) const;
    Sentence buildMetadataMessage(const QString& username, const Item& item) const;
    Sentence uploadOrCreate(const QString& username, const Item& item, const QString& path) const;
    Sentence fallback(const QString& text, const char* logText) const;

    QString buildFromToToolTip(const Item& item, const Item& toItem) const;
    QString buildRenameToolTip(const Item& item, const Item& toItem) const;

    classic_records::QRVEvent m_event;
    bool m_textEmphasized;
};

} // namespace tessra::classic_event_texts
