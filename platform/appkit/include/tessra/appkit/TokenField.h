#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;

namespace tessra::appkit {

class TokenField;

// What a token field asks of its owner; every hook has a neutral default.
class TokenFieldDelegate {
public:
    virtual ~TokenFieldDelegate() = default;
    // The tokens to insert at `index` out of those proposed.
    virtual QStringList shouldAddObjects(TokenField&, const QStringList& proposed, int /*index*/) { return proposed; }
    // The token an editing string stands for; none lets the field take the
    // string itself (the addition then still passes shouldAddObjects).
    virtual std::optional<QString> representedObjectForEditingString(TokenField&, const QString&) { return std::nullopt; }
    // Editing ended (Return, or the focus left the field).
    virtual void didEndEditing(TokenField&) { }
};

// A field whose value is a list of tokens: typed text becomes tokens at each
// tokenizing character, on Return and when editing ends; Backspace in an
// empty editor removes the last token. Main thread only.
class TokenField : public QWidget {
    Q_OBJECT
public:
    explicit TokenField(QWidget* parent = nullptr);

    QStringList value() const { return m_tokens; }
    void setValue(const QStringList& tokens);
    // Characters that end a token; a comma by default.
    QString tokenizingCharacters() const { return m_tokenizingCharacters; }
    void setTokenizingCharacters(const QString& characters) { m_tokenizingCharacters = characters; }
    void setDelegate(TokenFieldDelegate* delegate) { m_delegate = delegate; }

    // The text being typed, not yet a token.
    QLineEdit* editor() const { return m_editor; }
    // Turns what is typed (also pasted lists) into tokens now.
    void tokenizeEditingText();

Q_SIGNALS:
    void valueChanged(const QStringList& tokens);
    void editingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void editorTextEdited(const QString& text);
    void endEditing();
    void showTokens();

    QStringList m_tokens;
    QString m_tokenizingCharacters = QStringLiteral(",");
    TokenFieldDelegate* m_delegate = nullptr;
    QLabel* m_tokenView = nullptr;
    QLineEdit* m_editor = nullptr;
    bool m_tokenizing = false;
};

} // namespace tessra::appkit
