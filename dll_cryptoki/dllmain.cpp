// Library load and unload: logging is decided once at load, and the module
// state goes before the logger at unload.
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
    global_logger().reset();
}

void dll_process_attach() noexcept
{
    try {
        load_config();
        initialize("pkcs11", config_instance().logging.enabled);
        LOG_CALL();
    } catch (...) {
        // Attaching always succeeds; the module then runs without logging.
    }
    // Created now so that it outlives the detach step: statics die in the
    // reverse order of their creation, after the detach step.
    ck::master_holder();
}

} // namespace

// DllMain: the loader's process attach and detach notifications.
TESSARINE_LIBRARY_ENTRY(dll_process_attach, dll_process_detach)
