#pragma once

namespace norvane {

/// Holds a token, or none; how it is obtained is a subclass's business.
class TokenClient {
public:
    virtual ~TokenClient() = default;

    /// Takes a token; does nothing if one is held.
    virtual void takeToken() = 0;
    /// Gives the token back; does nothing if none is held.
    virtual void releaseToken() = 0;
    /// Whether a token is held.
    virtual bool hasToken() = 0;
};

} // namespace norvane
