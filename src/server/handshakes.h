#pragma once

#include <algorithm>
#include <boost/core/noncopyable.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <cstddef>

namespace norvane {

class ServerSession;

/// The encrypted connections that are not open yet: whoever makes one need not be known. Where room
/// is wanted the silent ones go first, those that have sent nothing; then those whose handshake has
/// begun and waits for the client; of each the oldest. Those that wait for this server's work stay:
/// a port that has enough of them accepts no more.
class Handshakes : boost::noncopyable {
public:
    struct Limits {
        std::size_t all = 4096;
        /// Of those the ones that have begun. One takes 83 kB: see Port::encryptedLimit.
        std::size_t begun = 2048;
        /// Of those the ones that wait for their first step: a fraction of a second's work. What
        /// is left is for those that have just come, whose first bytes may be there already.
        std::size_t waiting = 1024;
    };

    /// One of them, from its connection on until this goes.
    class Entry : public boost::intrusive::list_base_hook<>, boost::noncopyable {
    public:
        /// Both must outlive it.
        Entry(Handshakes& all, ServerSession& session) : session(session), all(all) {
            all.silent.push_back(*this);
        }
        ~Entry() { leave(); }

        /// It waits for a step.
        void setReady() {
            if (state != State::silent) {
                isAwaited = false;
                return;
            }
            leave();
            state = State::waiting;
            ++all.nbWaiting;
        }
        /// Its first step is done now.
        void begin() {
            leave();
            state = State::begun;
            all.begun.push_back(*this);
        }
        /// The step is done: it waits for the client again.
        void setAwaited() { isAwaited = true; }

        ServerSession& session;

    private:
        friend class Handshakes;
        enum class State { silent, waiting, begun };

        void leave() {
            if (state == State::waiting)
                --all.nbWaiting;
            else
                (state == State::silent ? all.silent : all.begun).erase(List::s_iterator_to(*this));
        }

        Handshakes& all;
        State state = State::silent;
        bool isAwaited = false; ///< the client's next bytes are
    };

    void setLimits(const Limits& most) { limits = most; }

    /// Whether one has to go before another may come.
    bool isFull() const { return silent.size() + nbWaiting + begun.size() >= limits.all; }
    /// The same of those that have begun.
    bool isBegunFull() const { return begun.size() >= limits.begun; }
    /// Whether any waits for its first step.
    bool hasWork() const { return nbWaiting != 0; }
    /// Whether there is work enough.
    bool isBusy() const { return nbWaiting >= limits.waiting; }

    /// The one that goes for another; null if all wait for this server's work.
    Entry* findSurplus() { return silent.empty() ? findAwaited() : &silent.front(); }
    /// The one that goes for another to begin; only where any has begun.
    Entry& findBegunSurplus() {
        Entry* const awaited = findAwaited();
        return awaited != nullptr ? *awaited : begun.front();
    }

private:
    using List = boost::intrusive::list<Entry>;

    /// Few precede it: a step of one that has begun is done before all others.
    Entry* findAwaited() {
        const auto found = std::find_if(begun.begin(), begun.end(),
                                        [](const Entry& entry) { return entry.isAwaited; });
        return found != begun.end() ? &*found : nullptr;
    }

    Limits limits;
    List silent;
    List begun; ///< by their first step
    std::size_t nbWaiting = 0;
};

} // namespace norvane
