#pragma once

// Response codes of modal sessions and alerts. The values are the ones callers
// compare against: an alert's buttons answer 1000, 1001, 1002... in the order
// they were added.
namespace tessra::appkit::ModalResponse {

inline constexpr int Cancel = 0;
inline constexpr int OK = 1;
inline constexpr int Stop = -1000;
inline constexpr int Abort = -1001;
inline constexpr int Continue = -1002;
inline constexpr int FirstButton = 1000;
inline constexpr int SecondButton = 1001;
inline constexpr int ThirdButton = 1002;

} // namespace tessra::appkit::ModalResponse
