// Library load and unload: what the loader's process attach and detach
// notifications do for this library. Logging is decided once at load and is
// the last thing to go at unload.
#include "config.h"
#include "logger_client.h"
#include "platform/library_entry.h"
#include "provider.h"

namespace {

void dll_process_detach() noexcept
{
    try {
        LOG_CALL();
    } catch (...) {
        // Nothing may stop the unload.
    }
    // reset() empties the holder before it destroys the logger.
    logging::global_logger().reset();
}

void dll_process_attach() noexcept
{
    try {
        config::load_config();
        logging::initialize("cngksp", config::config_instance().logging.enabled);
        LOG_CALL();
    } catch (...) {
        // Attaching always succeeds; the library then runs without logging.
    }
    ksp::keep_registries_across_fork();
}

} // namespace

// DllMain: the loader's process attach and detach notifications.
TESSARINE_LIBRARY_ENTRY(dll_process_attach, dll_process_detach)
