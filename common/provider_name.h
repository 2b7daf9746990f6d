// The name of the key storage provider: what it answers to when an
// application asks for its function table, shows as its Name property, and
// what the registration tool registers it under.
#pragma once

#define TESSARINE_PROVIDER_NAME_TEXT "Valmorex Tessarine Marlox Key Storage Provider"

// In the platform's wide characters (WCHAR): wchar_t on Windows, char16_t
// elsewhere.
#ifdef _WIN32
inline constexpr wchar_t key_storage_provider_name[] = L"" TESSARINE_PROVIDER_NAME_TEXT;
#else
inline constexpr char16_t key_storage_provider_name[] = u"" TESSARINE_PROVIDER_NAME_TEXT;
#endif
