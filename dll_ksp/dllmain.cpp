// Library load and unload: what the loader's process attach and detach
// notifications do for this library.
#include "config.h"
#include "logger_client.h"
#include "platform/library_unload.h"

namespace {

void dll_process_detach() noexcept
{
    try {
        LOG_CALL();
    } catch (...) {
        // Nothing may stop the unload.
    }
    // reset() empties the holder before it destroys the logger.
    global_logger().reset();
}

void dll_process_attach() noexcept
{
    try {
        load_config();
        initialize("cngksp", config_instance().logging.enabled);
        LOG_CALL();
    } catch (...) {
        // Attaching always succeeds; the library then runs without logging.
    }
    // Registered last, so it runs before every static object created so far
    // is destroyed, at dlclose and at process exit alike.
    platform::at_library_unload(dll_process_detach);
}

// Plays DllMain(DLL_PROCESS_ATTACH); the detach half is registered above.
__attribute__((constructor)) void on_library_load() noexcept
{
    dll_process_attach();
}

} // namespace
