#include "admin/adminhosts.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <fstream>

namespace norvane {

AdminHosts::AdminHosts(const std::vector<std::string>& more) {
    add("localhost");
    addOwn();
    for (const auto& name : more)
        add(name);
}

bool AdminHosts::includes(std::string_view host) const {
    const bool isBracketed = !host.empty() && host[0] == '[';
    const auto end = isBracketed ? host.find(']') : host.find(':');
    const std::string name(host.substr(isBracketed ? 1 : 0, end - (isBracketed ? 1 : 0)));
    boost::system::error_code noAddress;
    (void)boost::asio::ip::make_address(name, noAddress);
    return name.empty() || !noAddress || names.count(boost::to_lower_copy(name)) != 0;
}

void AdminHosts::add(std::string name) {
    boost::to_lower(name);
    names.insert(name);
    names.insert(name + "."); // which is the same to a name server
}

void AdminHosts::addOwn() {
    boost::system::error_code error;
    const std::string own = boost::asio::ip::host_name(error);
    if (error || own.empty())
        return;
    add(own);
    // The other names of the same line, of which one has the domain.
    std::ifstream file("/etc/hosts");
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> words;
        line.erase(std::min(line.find('#'), line.size()));
        boost::split(words, line, boost::is_space(), boost::token_compress_on);
        if (std::find(words.begin(), words.end(), own) != words.end())
            for (const auto& word : words)
                if (!word.empty())
                    add(word);
    }
}

} // namespace norvane
