#include "config/configfile.h"

#include "base/tokenexception.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace norvane {

namespace {
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
}

ConfigFile::ConfigFile(const char* fileName) : ConfigFile(std::string(fileName)) {}

ConfigFile::ConfigFile(const std::string& fileName) : fileName(fileName) { parse(); }

ConfigFile::~ConfigFile() = default;

void ConfigFile::parse() {
    std::ifstream file(fileName);
    if (!file)
        throw TokenException(__FILE__, __LINE__, __func__, "Cannot open file [" + fileName + "]");

    std::string line;
    for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
        if (lineNumber == 1 && line.compare(0, byteOrderMark.size(), byteOrderMark) == 0)
            line.erase(0, byteOrderMark.size());
        boost::trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> parts;
        boost::split(parts, line, boost::is_any_of("="));
        if (parts.size() != 2)
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "Incorrect file format line " + std::to_string(lineNumber) + "[" +
                                     fileName + "].");
        boost::trim(parts[0]);
        boost::trim(parts[1]);
        properties[parts[0]] = parts[1];
    }
    if (file.bad()) {
        std::error_code unknown;
        const bool isDirectory = std::filesystem::is_directory(fileName, unknown);
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Cannot read file [" + fileName + "]" +
                                 (isDirectory ? ": it is a directory" : ""));
    }
}

int ConfigFile::getInt(const std::string& key) const {
    return std::atoi(find(key, __func__).c_str());
}

int ConfigFile::getInt(const std::string& key, int defaultValue) const {
    return hasProperty(key) ? getInt(key) : defaultValue;
}

std::string ConfigFile::getString(const std::string& key) const { return find(key, __func__); }

bool ConfigFile::hasProperty(const std::string& key) const { return properties.count(key) != 0; }

void ConfigFile::save() const {
    std::ofstream file(fileName);
    for (const auto& [key, value] : properties)
        file << key << "=" << value << std::endl;
}

void ConfigFile::clear() { properties.clear(); }

const std::string& ConfigFile::find(const std::string& key, const char* function) const {
    const auto property = properties.find(key);
    if (property == properties.end())
        throw TokenException(__FILE__, __LINE__, function,
                             "Property '" + key + "' is missing in file [" + fileName + "].");
    return property->second;
}

} // namespace norvane
