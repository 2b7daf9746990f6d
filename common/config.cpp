/*
 * Finds config.ini in a fixed folder under the user's local application data, reads it into a
 * property tree and sets the logging switch from that tree. load_config calls populate, and every
 * failure along the way leaves logging off.
 */
#include "config.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <boost/property_tree/ini_parser.hpp>

#include "logger_base.h"
#include "platform/folders.h"

namespace config {

configuration& config_instance()
{
    // Built on the first call; the function-local static rule makes this happen once, even with
    // several threads.
    static configuration instance;
    return instance;
}

void populate(boost::property_tree::ptree& tree)
{
    try {
        const auto appdata = platform::local_appdata_folder();
        if (!appdata)
            throw std::runtime_error("SHGetFolderPathA(..., CSIDL_LOCAL_APPDATA, ...) failed");

        const std::string sep = platform::path_separator;
        const std::string folder = *appdata + sep + "Valmorex" + sep + "Tessarine Marlox";
        const std::string file = folder + sep + "config.ini";

        // Following links; "does not exist" covers a missing file or folder.
        const auto status = std::filesystem::status(platform::file_system_path(file));
        // No file gives an empty tree, so load_config turns logging off.
        if (status.type() == std::filesystem::file_type::not_found)
            return;
        // A folder or any other entry that is not a regular file is skipped in the same way.
        if (status.type() != std::filesystem::file_type::regular)
            return;

        boost::property_tree::read_ini(file, tree);
    } catch (const std::exception& e) {
        // The error goes to standard error instead of out of the function, so load_config still
        // reaches its default.
        write_stderr_line(source_file_name(__FILE__), __LINE__, __func__,
                          std::string("exception | what(): ") + e.what());
    }
}

void load_config()
{
    boost::property_tree::ptree tree;
    populate(tree);
    // A missing key, or a value that does not parse as a bool, gives false.
    config_instance().logging.enabled = tree.get_optional<bool>("logging.enabled").value_or(false);
}

} // namespace config
