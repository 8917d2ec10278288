/*
 * Sends each beep to the replacement beeper while one is set, otherwise to the system's.
 */
#include "tessra/appkit/Beeper.h"

#include <QApplication>

namespace tessra::appkit {

namespace {
Beeper* replacedBeeper = nullptr;
}

void SystemBeeper::beep()
{
    QApplication::beep();
}

Beeper& currentBeeper()
{
    static SystemBeeper system;
    return replacedBeeper ? *replacedBeeper : system;
}

void beep()
{
    currentBeeper().beep();
}

ScopedBeeper::ScopedBeeper(Beeper& beeper)
    : previous_(replacedBeeper)
{
    replacedBeeper = &beeper;
}

ScopedBeeper::~ScopedBeeper()
{
    // Puts back the beeper found at construction, so nested scopes must end in reverse order.
    replacedBeeper = previous_;
}

} // namespace tessra::appkit
