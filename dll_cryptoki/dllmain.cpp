// Library load and unload: what the loader's process attach and detach
// notifications do for this library. Logging is decided once at load and is
// the last thing to go at unload, after the module state.
#include "config.h"
#include "logger_client.h"
#include "master.h"
#include "platform/library_unload.h"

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
    // reverse order of their creation, after the handler registered below.
    ck::master_holder();
    // Plays DLL_PROCESS_DETACH. Registered last, so it runs before every
    // static object created so far is destroyed, at dlclose and at process
    // exit alike.
    platform::at_library_unload(dll_process_detach);
}

// Plays DllMain(DLL_PROCESS_ATTACH); the detach half is registered above.
[[gnu::constructor]] void on_library_load() noexcept
{
    dll_process_attach();
}

} // namespace
