#include "base/nvversion.h"

#include <sstream>

namespace norvane {

int NVVersion::getMajorVersionNumber() { return 3; }
int NVVersion::getMinorVersionNumber() { return 0; }
int NVVersion::getBuildDate() { return 20130522; }
int NVVersion::getVersionCode() { return 30; }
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
