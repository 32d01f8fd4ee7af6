#pragma once

#include <atomic>

namespace norvane {

/// How the system's name service answers in this process.
struct NameService {
    enum Mood {
        answers, ///< as ever; and there is the name three.test, with three addresses
        hangs,
        fails, ///< for a moment
        denies ///< that there is such a name
    };
    ~NameService() { mood = answers; }

    static std::atomic<Mood> mood;
    static std::atomic<int> nbAsked;
};

} // namespace norvane
