// The token's objects: one certificate and one private key per certificate
// of the local server. They hold the server's bytes unchanged and never
// change after construction; the key carries no key material.
#pragma once

#include "cryptoki.h"

#include "messages.h"

namespace ck {

class object {
public:
    virtual ~object() = default;

    object(const object&) = delete;
    object& operator=(const object&) = delete;

    // Whether the object matches one template attribute. A type the object
    // does not answer never matches.
    bool match(const CK_ATTRIBUTE& attribute) const;

    // Fills one template attribute. A value is written only when it fits
    // whole; ulValueLen always tells the caller what the value needs, or
    // CK_UNAVAILABLE_INFORMATION with CKR_ATTRIBUTE_TYPE_INVALID for a type
    // the object does not answer.
    CK_RV get_attribute(CK_ATTRIBUTE& attribute) const;

    const CK_OBJECT_CLASS object_class;
    const CK_BBOOL token = CK_TRUE;
    const CK_BBOOL is_private = CK_FALSE;

protected:
    explicit object(CK_OBJECT_CLASS cls) noexcept : object_class(cls) {}

private:
    virtual bool do_match(const CK_ATTRIBUTE& attribute) const = 0;
    virtual CK_RV do_get_attribute(CK_ATTRIBUTE& attribute) const = 0;
};

class certificate final : public object {
public:
    // The id is copied (the private key of the same certificate needs it
    // too); the other buffers are taken over from the received certificate.
    certificate(const buffer& id, buffer&& value, buffer&& issuer, buffer&& serial,
                buffer&& subject);

    const CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
    const CK_ULONG certificate_category = 1; // token user
    const CK_BBOOL trusted = CK_TRUE;
    const buffer id;
    const buffer value;
    const buffer issuer;
    const buffer serial;
    const buffer subject;

private:
    bool do_match(const CK_ATTRIBUTE& attribute) const override;
    CK_RV do_get_attribute(CK_ATTRIBUTE& attribute) const override;
};

class private_key final : public object {
public:
    private_key(const buffer& id, buffer&& modulus, buffer&& exponent);

    const CK_KEY_TYPE key_type = CKK_RSA;
    const CK_BBOOL can_sign = CK_TRUE;
    const CK_BBOOL sensitive = CK_TRUE;
    const CK_BBOOL extractable = CK_FALSE;
    const buffer id;
    const buffer modulus;
    const buffer exponent;

private:
    bool do_match(const CK_ATTRIBUTE& attribute) const override;
    CK_RV do_get_attribute(CK_ATTRIBUTE& attribute) const override;
};

} // namespace ck
