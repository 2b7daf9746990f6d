/*
 * Answers the attribute reads and template matches of the token's objects. A query is looked up
 * first among the attributes every object has (class, token, private), then in the certificate's
 * or private key's own table. Either table yields a value_view over a number, a truth value or the
 * object's own bytes, so one read rule and one match rule serve every attribute, whatever its
 * kind. A type found in neither table is rejected on a read and never matches.
 */
#include "object.h"

#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace ck {
namespace {

// One attribute value as an object answers it: a number, a truth value or
// bytes that the object owns.
using value_view = std::variant<CK_ULONG, CK_BBOOL, std::span<const std::byte>>;

// A view of the buffer's bytes, not a copy: it stays valid only while the object that owns the
// buffer lives, which holds for every use below.
std::span<const std::byte> bytes_of(const buffer& b) noexcept
{
    return {b.data.data(), b.data.size()};
}

// The read rule: the needed length always goes back to the caller; the value
// only when it fits whole. The caller's length is read before it is replaced.
CK_RV read_into(const value_view& v, CK_ATTRIBUTE& attribute) noexcept
{
    // Example: 8 bytes offered for a 128-byte modulus set ulValueLen to 128 and return
    // CKR_BUFFER_TOO_SMALL with nothing copied. With pValue null, this is a plain length query
    // that answers CKR_OK.
    const CK_ULONG available = attribute.ulValueLen;
    const auto write = [&](const void* src, CK_ULONG length) {
        attribute.ulValueLen = length;
        if (attribute.pValue == nullptr)
            return CKR_OK;
        if (available < length)
            return CKR_BUFFER_TOO_SMALL;
        // An empty value copies nothing, so the data pointer of an empty buffer never reaches
        // memcpy.
        if (length > 0)
            std::memcpy(attribute.pValue, src, length);
        return CKR_OK;
    };
    if (const auto* n = std::get_if<CK_ULONG>(&v))
        return write(n, sizeof(CK_ULONG));
    if (const auto* b = std::get_if<CK_BBOOL>(&v))
        return write(b, sizeof(CK_BBOOL));
    const auto& bytes = std::get<std::span<const std::byte>>(v);
    return write(bytes.data(), bytes.size());
}

// The match rule: a template value matches only with its exact length.
bool matches(const value_view& v, const CK_ATTRIBUTE& attribute) noexcept
{
    if (const auto* n = std::get_if<CK_ULONG>(&v)) {
        if (attribute.ulValueLen != sizeof(CK_ULONG) || attribute.pValue == nullptr)
            return false;
        // Copied out rather than read through a cast, so the caller's pValue need not be aligned
        // for CK_ULONG.
        CK_ULONG wanted;
        std::memcpy(&wanted, attribute.pValue, sizeof wanted);
        return wanted == *n;
    }
    if (const auto* b = std::get_if<CK_BBOOL>(&v)) {
        return attribute.ulValueLen == sizeof(CK_BBOOL) && attribute.pValue != nullptr &&
               *static_cast<const CK_BBOOL*>(attribute.pValue) == *b;
    }
    const auto& bytes = std::get<std::span<const std::byte>>(v);
    // A zero-length template value matches only an empty value, even when pValue is null; for
    // example, CKA_ID with length 0 matches an object whose id is empty.
    if (attribute.ulValueLen == 0)
        return bytes.empty();
    return attribute.pValue != nullptr && bytes.size() == attribute.ulValueLen &&
           std::memcmp(bytes.data(), attribute.pValue, bytes.size()) == 0;
}

CK_RV read_or_reject(const std::optional<value_view>& v, CK_ATTRIBUTE& attribute) noexcept
{
    if (!v) {
        // The length is marked unavailable so the caller does not take the type for an empty
        // value.
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    return read_into(*v, attribute);
}

// Checked before the derived tables, so these three attributes always come from the base fields.
std::optional<value_view> base_value(const object& o, CK_ATTRIBUTE_TYPE type) noexcept
{
    switch (type) {
    case CKA_CLASS:
        return o.object_class;
    case CKA_TOKEN:
        return o.token;
    case CKA_PRIVATE:
        return o.is_private;
    default:
        return std::nullopt;
    }
}

// Nine types; CKA_LABEL and CKA_ID answer the same bytes, so a search by either finds the same
// certificate.
std::optional<value_view> certificate_value(const certificate& c, CK_ATTRIBUTE_TYPE type) noexcept
{
    switch (type) {
    case CKA_LABEL:
        return bytes_of(c.id); // the label is the id's bytes, not a text
    case CKA_VALUE:
        return bytes_of(c.value);
    case CKA_CERTIFICATE_TYPE:
        return c.certificate_type;
    case CKA_ISSUER:
        return bytes_of(c.issuer);
    case CKA_SERIAL_NUMBER:
        return bytes_of(c.serial);
    case CKA_TRUSTED:
        return c.trusted;
    case CKA_CERTIFICATE_CATEGORY:
        return c.certificate_category;
    case CKA_SUBJECT:
        return bytes_of(c.subject);
    case CKA_ID:
        return bytes_of(c.id);
    default:
        return std::nullopt;
    }
}

// Seven types; the modulus and exponent are public parts only, and no type here gives out key
// material.
std::optional<value_view> private_key_value(const private_key& k, CK_ATTRIBUTE_TYPE type) noexcept
{
    switch (type) {
    case CKA_KEY_TYPE:
        return k.key_type;
    case CKA_ID:
        return bytes_of(k.id);
    case CKA_SENSITIVE:
        return k.sensitive;
    case CKA_SIGN:
        return k.can_sign;
    case CKA_MODULUS:
        return bytes_of(k.modulus);
    case CKA_PUBLIC_EXPONENT:
        return bytes_of(k.exponent);
    case CKA_EXTRACTABLE:
        return k.extractable;
    default:
        return std::nullopt;
    }
}

} // namespace

// An attribute of the base kind is decided here and never reaches the derived class.
bool object::match(const CK_ATTRIBUTE& attribute) const
{
    if (const auto v = base_value(*this, attribute.type))
        return matches(*v, attribute);
    return do_match(attribute);
}

CK_RV object::get_attribute(CK_ATTRIBUTE& attribute) const
{
    if (const auto v = base_value(*this, attribute.type))
        return read_into(*v, attribute);
    return do_get_attribute(attribute);
}

certificate::certificate(const buffer& id, buffer&& value, buffer&& issuer, buffer&& serial,
                         buffer&& subject)
    : object(CKO_CERTIFICATE), id(id), value(std::move(value)), issuer(std::move(issuer)),
      serial(std::move(serial)), subject(std::move(subject))
{
}

bool certificate::do_match(const CK_ATTRIBUTE& attribute) const
{
    const auto v = certificate_value(*this, attribute.type);
    // A type the certificate does not answer is false, never an error, so a search simply skips
    // the object.
    return v && matches(*v, attribute);
}

CK_RV certificate::do_get_attribute(CK_ATTRIBUTE& attribute) const
{
    return read_or_reject(certificate_value(*this, attribute.type), attribute);
}

private_key::private_key(const buffer& id, buffer&& modulus, buffer&& exponent)
    : object(CKO_PRIVATE_KEY), id(id), modulus(std::move(modulus)), exponent(std::move(exponent))
{
}

bool private_key::do_match(const CK_ATTRIBUTE& attribute) const
{
    const auto v = private_key_value(*this, attribute.type);
    return v && matches(*v, attribute);
}

CK_RV private_key::do_get_attribute(CK_ATTRIBUTE& attribute) const
{
    return read_or_reject(private_key_value(*this, attribute.type), attribute);
}

} // namespace ck
