#pragma once

#include <map>
#include <string>

namespace norvane {

/// A settings file of key=value lines, read whole when constructed.
///
/// White space around keys, values and lines does not count; empty lines and lines that begin with
/// "#" are skipped, and so is a UTF-8 byte order mark at the beginning; the last occurrence of a
/// key wins; keys are case-sensitive. There is no quoting: a value cannot contain "=".
///
/// Reading from several threads needs no lock; parse(), clear() and save() want the object alone.
class ConfigFile {
public:
    /// Reads the file; throws what parse() throws.
    explicit ConfigFile(const char* fileName);
    explicit ConfigFile(const std::string& fileName);
    virtual ~ConfigFile();

    /// Adds the file's properties to those already there. Throws TokenException
    /// "Cannot open file [F]" or, for a line without exactly one "=",
    /// "Incorrect file format line N[F]."; lines before N are kept; or "Cannot read file [F]", for
    /// a directory followed by ": it is a directory".
    void parse();

    /// The value read as atoi() does: no digits give 0. Throws TokenException
    /// "Property 'K' is missing in file [F]." where there is no such key.
    int getInt(const std::string& key) const;
    /// The same, but a missing key gives defaultValue.
    int getInt(const std::string& key, int defaultValue) const;
    /// The value; throws as getInt(key) does.
    std::string getString(const std::string& key) const;
    /// A key with an empty value is present.
    bool hasProperty(const std::string& key) const;

    /// Replaces the file's content by the properties, in the order of their keys. Does nothing
    /// where the file cannot be opened.
    void save() const;
    void clear();

    const std::string& getFileName() const { return fileName; }

protected:
    const std::map<std::string, std::string>& getProperties() const { return properties; }

private:
    /// The value of a key, or the missing-property error in the name of the function that asks.
    const std::string& find(const std::string& key, const char* function) const;

    std::string fileName;
    std::map<std::string, std::string> properties;
};

} // namespace norvane
