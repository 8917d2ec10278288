#pragma once

#include <QWidget>

#include <functional>

namespace tessra::appkit {

// A window shown as a sheet of another: window-modal on it (the parent is
// blocked, the rest of the application is not), until endSheet. The sheet
// is not reparented, so its owner keeps it. Main thread only.
//
// `completion` runs once: with the response given to endSheet, or with
// ModalResponse::Abort when the sheet is closed or destroyed otherwise or the
// parent goes first. False, without a call, when `sheet` already is a sheet.
bool beginSheet(QWidget& sheet, QWidget& parent, std::function<void(int)> completion = {});

// Hides the sheet and ends it with `response`; nothing when it is no sheet.
void endSheet(QWidget& sheet, int response);

// The window a shown sheet belongs to; null when `sheet` is no sheet.
QWidget* sheetParent(const QWidget& sheet);

} // namespace tessra::appkit
