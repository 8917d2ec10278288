#pragma once

#include <tessra/classic_actions_contacts/DesktopContactsSource.h>

#include <memory>

namespace tessra::classic_actions_contacts {

// The people with an e-mail address in the desktop's default address book of
// Evolution Data Server, over the session bus (the services start on
// demand). Every step is asynchronous: libebook's callbacks run in the main
// thread's GLib context, which Qt's event loop drives. People are sorted by
// name; a person's addresses keep their order.
class EdsContactsSource final : public DesktopContactsSource {
public:
    EdsContactsSource();
    ~EdsContactsSource() override; // cuts short what is still being read
    EdsContactsSource(const EdsContactsSource&) = delete;
    EdsContactsSource& operator=(const EdsContactsSource&) = delete;

    void loadContacts(Completion completion) override;

    // Whether this thread's event loop runs the default GLib context, which
    // libebook's callbacks need.
    static bool mainLoopRunsGlib();

private:
    struct Cancellable;
    std::unique_ptr<Cancellable> m_cancellable;
};

} // namespace tessra::classic_actions_contacts
