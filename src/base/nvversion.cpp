#include "base/nvversion.h"

#include <sstream>

namespace norvane {

// Of the project, in CMakeLists.txt.
int NVVersion::getMajorVersionNumber() { return NORVANE_MAJOR; }
int NVVersion::getMinorVersionNumber() { return NORVANE_MINOR; }
int NVVersion::getBuildDate() { return 20130522; }
int NVVersion::getVersionCode() {
    return NORVANE_MAJOR * (NORVANE_MINOR < 10 ? 10 : 100) + NORVANE_MINOR;
}
std::string NVVersion::getPlatform() { return "MacOS32"; }

std::string NVVersion::getVersion() {
    std::ostringstream text;
    text << getMajorVersionNumber() << "." << getMinorVersionNumber() << "." << getBuildDate()
         << "-" << getPlatform();
    return text.str();
}

std::string NVVersion::getInfo() {
    std::ostringstream text;
    text << "Norvane " << getMajorVersionNumber() << "." << getMinorVersionNumber() << " ("
         << getPlatform() << ", build " << getBuildDate() << ")\n"
         << getCopyright() << "\n";
    return text.str();
}

std::string NVVersion::getCopyright() {
    return "Copyright (C) 2013 the Norvane developers\nAll rights reserved.";
}

} // namespace norvane
