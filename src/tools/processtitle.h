#pragma once

namespace norvane::tools {

/// To be called once, with what main() is given and before setTitle().
void keepTitle(int argc, char* argv[]);

/// Puts the text in the place of this process's command line, for ps(1) and pkill(1) to see; cut to
/// the room that is there. Async-signal-safe.
void setTitle(const char* title);

} // namespace norvane::tools
