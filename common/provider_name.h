// The name of the key storage provider: what it answers to when an
// application asks for its function table, shows as its Name property, and
// what the registration tool registers it under.
#pragma once

#include "platform/utf.h"

#define TESSARINE_PROVIDER_NAME_TEXT "Valmorex Tessarine Marlox Key Storage Provider"

// In the platform's wide characters (WCHAR).
inline constexpr platform::wide_char key_storage_provider_name[] =
    WIDE_TEXT(TESSARINE_PROVIDER_NAME_TEXT);
