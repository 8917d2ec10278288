/*
 * Picks the Evolution Data Server source as the desktop's address book and gives the fallback
 * source its one answer, an error.
 */
#include "tessra/classic_actions_contacts/DesktopContactsSource.h"

#include "tessra/classic_actions_contacts/EdsContactsSource.h"

#include <tessra/foundation/DispatchQueue.h>

namespace tessra::classic_actions_contacts {

void UnavailableContactsSource::loadContacts(Completion completion)
{
    const QString reason = m_reason.isEmpty() ? QStringLiteral("No desktop address book service is available.") : m_reason;
    // Captures the completion and the text, not the source, which may be gone when the queue runs
    // this.
    foundation::mainQueue().post([completion = std::move(completion), reason] {
        completion(foundation::Error::withDescription(
            desktopContactsErrorDomain, static_cast<qint64>(DesktopContactsErrorCode::unavailable), reason));
    });
}

std::shared_ptr<DesktopContactsSource> makeDesktopContactsSource()
{
    return std::make_shared<EdsContactsSource>();
}

} // namespace tessra::classic_actions_contacts
