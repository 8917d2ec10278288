#pragma once

#include <QString>

namespace tessra::sync_windows {

// Whether `text` is one mailbox of a recipient: a dot-atom local part
// (ASCII atext or any non-ASCII character) and a domain of labels (letters,
// digits, hyphens inside, or non-ASCII), at most 64 and 253 UTF-8 bytes.
// Address literals ("[192.0.2.1]") and quoted local parts are refused.
bool isMailboxSyntax(const QString& text);

// The recipient rule of the create-shared-link window.
bool isAcceptedRecipient(const QString& text);

} // namespace tessra::sync_windows
