#pragma once

#include <string_view>
#include <vector>

namespace norvane {

/// A file of src/admin/page, compiled into the program.
struct Page {
    std::string_view path; ///< "/" for index.html, else "/" and the file's name
    std::string_view contentType;
    std::string_view content;
};

const std::vector<Page>& getPages();

} // namespace norvane
