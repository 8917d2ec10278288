/*
 * A line editor whose text becomes tokens, listed in a label in front of it. A tokenizing
 * character, Return or loss of focus splits the text; the delegate can replace each piece and
 * decide which ones are added. Changes to the tokens go through setValue(), which updates the
 * label and emits the signal.
 */
#include "tessra/appkit/TokenField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

namespace tessra::appkit {

TokenField::TokenField(QWidget* parent)
    : QWidget(parent)
    , m_tokenView(new QLabel(this))
    , m_editor(new QLineEdit(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tokenView);
    layout->addWidget(m_editor, 1);
    m_tokenView->setTextFormat(Qt::PlainText);
    m_tokenView->hide();
    m_editor->installEventFilter(this);
    setFocusProxy(m_editor);
    // textEdited comes only from the user's edits, so clearing the editor in code does not start
    // another split.
    connect(m_editor, &QLineEdit::textEdited, this, &TokenField::editorTextEdited);
    connect(m_editor, &QLineEdit::returnPressed, this, &TokenField::endEditing);
}

void TokenField::setValue(const QStringList& tokens)
{
    m_tokens = tokens;
    showTokens();
    Q_EMIT valueChanged(m_tokens);
}

void TokenField::editorTextEdited(const QString& text)
{
    for (const QChar character : text) {
        if (m_tokenizingCharacters.contains(character)) {
            tokenizeEditingText();
            return;
        }
    }
}

void TokenField::tokenizeEditingText()
{
    // The delegate or a valueChanged handler may move the focus, which leads back here through
    // endEditing().
    if (m_tokenizing) {
        return;
    }
    m_tokenizing = true;
    const QString text = m_editor->text();
    QStringList proposed;
    QString piece;
    const auto take = [&] {
        // Empty pieces are dropped: with a comma as tokenizing character, "a,,b" gives "a" and
        // "b". Without a represented object the piece itself is used.
        if (!piece.isEmpty()) {
            const std::optional<QString> represented
                = m_delegate ? m_delegate->representedObjectForEditingString(*this, piece) : std::nullopt;
            proposed.append(represented.value_or(piece));
        }
        piece.clear();
    };
    for (const QChar character : text) {
        if (m_tokenizingCharacters.contains(character)) {
            take();
        } else {
            piece.append(character);
        }
    }
    // The last piece has no tokenizing character after it.
    take();
    // The text goes even when the delegate then refuses every piece.
    m_editor->clear();
    if (!proposed.isEmpty()) {
        const int index = static_cast<int>(m_tokens.size());
        const QStringList added = m_delegate ? m_delegate->shouldAddObjects(*this, proposed, index) : proposed;
        if (!added.isEmpty()) {
            setValue(m_tokens + added);
        }
    }
    m_tokenizing = false;
}

void TokenField::endEditing()
{
    // Leftover text becomes tokens first, so the delegate and the signal's receivers see the
    // result.
    tokenizeEditingText();
    if (m_delegate) {
        m_delegate->didEndEditing(*this);
    }
    Q_EMIT editingEnded();
}

void TokenField::showTokens()
{
    m_tokenView->setText(m_tokens.join(QStringLiteral(", ")));
    m_tokenView->setVisible(!m_tokens.isEmpty());
}

bool TokenField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::FocusOut) {
            endEditing();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Backspace removes the last token only when there is no text to delete; otherwise the
            // key goes on to the editor.
            if (key->key() == Qt::Key_Backspace && m_editor->text().isEmpty() && !m_tokens.isEmpty()) {
                QStringList tokens = m_tokens;
                tokens.removeLast();
                setValue(tokens);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TokenField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        m_tokenView->setEnabled(isEnabled());
    }
    QWidget::changeEvent(event);
}

} // namespace tessra::appkit
