#pragma once

#include <QString>

namespace tessra::sync_windows {

// Whether `text` is one mailbox of a recipient: a dot-atom local part
// (ASCII atext or any non-ASCII character) and a domain of labels (letters,
// digits, hyphens inside, or non-ASCII), at most 64 and 253 UTF-8 bytes.
// Address literals ("[192.0.2.1]") and quoted local parts are refused.
bool isMailboxSyntax(const QString& text);

// Whether `domain` lies below a public suffix of the built-in public-suffix
// list (not the catch-all rule for unlisted names) and is not a suffix itself:
// "example.co.jp" yes; "co.jp", "notarealtld", "localhost" no.
bool isRegistrableDomain(const QString& domain);

// The recipient rule of the create-shared-link window: mailbox syntax and a
// registrable domain.
bool isAcceptedRecipient(const QString& text);

} // namespace tessra::sync_windows
