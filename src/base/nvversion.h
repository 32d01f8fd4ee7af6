#pragma once

#include <string>

namespace norvane {

/// Which release this is.
class NVVersion {
public:
    NVVersion() = delete;

    static int getMajorVersionNumber();
    static int getMinorVersionNumber();
    /// The decimal digits YYYYMMDD.
    static int getBuildDate();
    /// Major and minor number behind each other as one decimal integer: the answer to VERSION.
    static int getVersionCode();
    static std::string getPlatform();
    /// The full form: major.minor.date-platform.
    static std::string getVersion();
    /// The information line with the short form major.minor, then the notice of getCopyright();
    /// each ends in a newline.
    static std::string getInfo();
    /// Two lines: the holder and the reserved rights. No newline at the end.
    static std::string getCopyright();
};

} // namespace norvane
