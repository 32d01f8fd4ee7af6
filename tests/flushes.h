#pragma once

#include <boost/core/noncopyable.hpp>

namespace norvane {

/// The flushes of files to the disk in this process, from the constructor on: they wait, fail, or
/// are counted, until the object goes.
class Flushes : boost::noncopyable {
public:
    enum Mode { pass, wait, fail };

    explicit Flushes(Mode mode) { set(mode); }
    ~Flushes() { set(pass); }
    void set(Mode mode);
    /// How many have begun since the last call of set().
    int count() const;
};

} // namespace norvane
