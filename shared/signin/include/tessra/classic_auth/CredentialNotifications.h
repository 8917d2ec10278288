#pragma once

#include <tessra/ipc/DistributedNotificationCenter.h>

#include <functional>

namespace tessra::classic_auth {

// What the shell hands the refresh timer as its poster: posts the classic
// client's did-update-credential notification, without user info, through
// `center`, on which the File Provider client and its extension reload the
// credential. Nothing is posted once the center is gone; a failed post is
// logged.
std::function<void()> didUpdateCredentialPoster(ipc::DistributedNotificationCenter& center);

} // namespace tessra::classic_auth
