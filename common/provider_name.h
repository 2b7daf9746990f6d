// The name of the key storage provider: what it answers to when an
// application asks for its function table, shows as its Name property, and
// what the registration tool registers it under.
#pragma once

inline constexpr char16_t key_storage_provider_name[] =
    u"Valmorex Tessarine Marlox Key Storage Provider";
