#pragma once

namespace tessra::appkit {

// Sounds the system beep; tests put a recording one in its place.
class Beeper {
public:
    Beeper() = default;
    virtual ~Beeper() = default;
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;
    virtual void beep() = 0;
};

class SystemBeeper final : public Beeper {
public:
    void beep() override;
};

// The beeper in use: the system one unless a ScopedBeeper has replaced it.
Beeper& currentBeeper();
void beep();

class ScopedBeeper {
public:
    explicit ScopedBeeper(Beeper& beeper);
    ~ScopedBeeper();
    ScopedBeeper(const ScopedBeeper&) = delete;
    ScopedBeeper& operator=(const ScopedBeeper&) = delete;

private:
    Beeper* previous_;
};

} // namespace tessra::appkit
