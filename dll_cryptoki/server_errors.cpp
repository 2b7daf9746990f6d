#include "server_errors.h"

namespace ck {

CK_RV ipc_error_to_rv(ipc::error_code code) noexcept
{
    using ipc::error_code;
    switch (code) {
    case error_code::no_error:
        return CKR_OK;
    case error_code::pipe_not_found:
        // The server is gone: the caller's session and all others end.
        return CKR_SESSION_HANDLE_INVALID;
    case error_code::user_canceled_login:
    case error_code::user_canceled_auth:
    case error_code::stop_requested:
        return CKR_FUNCTION_CANCELED;
    case error_code::auth_failed:
        return CKR_FUNCTION_REJECTED;
    default:
        return CKR_FUNCTION_FAILED;
    }
}

} // namespace ck
