// The per-user configuration, read once when a library attaches.
#pragma once

#include <boost/property_tree/ptree.hpp>

namespace config {

struct configuration {
    struct logging_group {
        bool enabled = false;
    } logging;
};

configuration& config_instance();

// Reads config.ini into config_instance(). A missing, unreadable or
// malformed file leaves logging off; problems go to standard error.
void load_config();

// Finds the configuration folder and reads its file into tree; the tree
// stays empty unless the whole file was read. Lets no standard exception out.
void populate(boost::property_tree::ptree& tree);

} // namespace config
