// Library load and unload: what the loader's process attach and detach
// notifications do for this library. Logging is decided once at load and is
// the last thing to go at unload, after the module state.
#include "config.h"
#include "logger_client.h"
#include "master.h"
#include "platform/library_entry.h"

namespace {

void dll_process_detach() noexcept
{
    try {
        LOG_CALL();
    } catch (...) {
        // Nothing may stop the unload.
    }
    ck::destroy_master();
    // reset() empties the holder before it destroys the logger.
    logging::global_logger().reset();
}

void dll_process_attach() noexcept
{
    try {
        config::load_config();
        logging::initialize("pkcs11", config::config_instance().logging.enabled);
        LOG_CALL();
    } catch (...) {
        // Attaching always succeeds; the library then runs without logging.
    }
    // Created now so that it outlives the detach step: statics die in the
    // reverse order of their creation, after the detach step.
    ck::master_holder();
    ck::leave_state_behind_at_fork();
}

} // namespace

// DllMain: the loader's process attach and detach notifications.
TESSARINE_LIBRARY_ENTRY(dll_process_attach, dll_process_detach)
