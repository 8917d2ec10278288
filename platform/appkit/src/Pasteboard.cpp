/*
 * Gives callers one current pasteboard, which is the desktop clipboard unless a ScopedPasteboard
 * has put another in its place.
 */
#include "tessra/appkit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessra::appkit {

namespace {

class ClipboardPasteboard final : public Pasteboard {
public:
    void clearContents() override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
        }
    }
    void setString(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    }
};

Pasteboard*& current()
{
    static ClipboardPasteboard desktop;
    static Pasteboard* pasteboard = &desktop;
    return pasteboard;
}

} // namespace

Pasteboard& generalPasteboard()
{
    return *current();
}

ScopedPasteboard::ScopedPasteboard(Pasteboard& pasteboard)
    : m_previous(current())
{
    // Only the address is kept, so the pasteboard must outlive this scope. Nested scopes must end
    // in reverse order, as each restores what it found.
    current() = &pasteboard;
}

ScopedPasteboard::~ScopedPasteboard()
{
    current() = m_previous;
}

} // namespace tessra::appkit
