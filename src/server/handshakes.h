#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <cstddef>

namespace norvane {

class ServerSession;

/// The handshakes that clients have begun and not finished, by their beginning. Each takes far more
/// memory than a connection that is open, and whoever begins one need not be known.
class Handshakes : boost::noncopyable {
public:
    /// How many there are at once at most. One takes 83 kB: see Port::encryptedLimit.
    static constexpr std::size_t limit = 2048;

    /// One that is under way until this goes.
    class Entry : public boost::intrusive::list_base_hook<>, boost::noncopyable {
    public:
        /// Both must outlive it.
        Entry(Handshakes& all, ServerSession& session) : session(session), all(all) {
            all.entries.push_back(*this);
        }
        ~Entry() { all.entries.erase(all.entries.iterator_to(*this)); }

        ServerSession& session;

    private:
        Handshakes& all;
    };

    /// The oldest, which has to go before another may begin; null if there is room. Whoever means
    /// to finish one does so before as many others have begun.
    Entry* getSurplus() { return entries.size() < limit ? nullptr : &entries.front(); }

private:
    boost::intrusive::list<Entry> entries;
};

} // namespace norvane
