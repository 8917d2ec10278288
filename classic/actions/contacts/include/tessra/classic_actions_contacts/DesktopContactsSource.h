#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tessra::classic_actions_contacts {

// The errors of a desktop address book, in this domain.
inline const QString desktopContactsErrorDomain = QStringLiteral("TessraDesktopContactsErrorDomain");
enum class DesktopContactsErrorCode : qint64 {
    unavailable = 1, // no address book service to talk to
    noAddressBook = 2, // the service has no address book
    failed = 3, // the address book could not be opened or read
};

// The desktop's address book: people with an e-mail address, one entry per
// address, the address being the value a picker hands on.
class DesktopContactsSource {
public:
    struct Contact {
        QString name; // may be empty
        QString email;
        bool operator==(const Contact&) const = default;
    };
    using Contacts = std::vector<Contact>;
    using Completion = std::function<void(const foundation::Result<Contacts>&)>;

    virtual ~DesktopContactsSource() = default;
    // Reads the contacts without blocking; the completion runs once, on the
    // main queue, unless the source goes first. Main thread only.
    virtual void loadContacts(Completion completion) = 0;
};

// Where no desktop address book can be reached: every load fails.
class UnavailableContactsSource final : public DesktopContactsSource {
public:
    explicit UnavailableContactsSource(QString reason = {})
        : m_reason(std::move(reason))
    {
    }
    void loadContacts(Completion completion) override;

private:
    QString m_reason;
};

// The desktop's address book of this machine: Evolution Data Server, as
// long as the application runs a GLib-based main loop (Qt's default on
// Linux); otherwise one that says it is unavailable.
std::shared_ptr<DesktopContactsSource> makeDesktopContactsSource();

} // namespace tessra::classic_actions_contacts
