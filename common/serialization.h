// How the messages are written and read: their fields in wire order, and
// the collections, whose loading never sizes memory ahead of the input.
// Include only where an archive is instantiated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/variant.hpp>

#include "messages.h"

// Collections: count, item version (written 0, read and ignored), elements.
namespace tessarine_serialization {

// Bounds on how much a collection is sized ahead of the elements read.
inline constexpr std::size_t byte_vector_reserve = 4096;
inline constexpr std::size_t cert_vector_reserve = 16;

template <class Archive, class T> void save_header(Archive& ar, const std::vector<T>& v)
{
    const boost::serialization::collection_size_type count(v.size());
    const boost::serialization::item_version_type item_version(0);
    ar << count;
    ar << item_version;
}

// Reads count and item version; returns the count.
template <class Archive, class T> std::size_t load_header(Archive& ar, std::vector<T>& v)
{
    boost::serialization::collection_size_type count;
    boost::serialization::item_version_type item_version;
    ar >> count;
    ar >> item_version;
    if (static_cast<std::size_t>(count) > v.max_size())
        throw std::length_error("vector too long");
    return count;
}

// Tagged unions: the tag, then the alternative as an object. A tag not
// lower than the number of alternatives is refused; a negative tag reads
// nothing more and the union keeps its value. Any negative tag ends there,
// without counting it down through the alternatives.
template <class Archive, class... Ts> void load_variant(Archive& ar, boost::variant<Ts...>& v)
{
    int which = 0;
    ar >> boost::serialization::make_nvp("which", which);
    if (which >= static_cast<int>(sizeof...(Ts)))
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::unsupported_version);
    if (which < 0)
        return;
    int index = 0;
    const auto load_if_chosen = [&]<class T>() {
        if (index++ != which)
            return;
        T value;
        ar >> boost::serialization::make_nvp("value", value);
        v = std::move(value);
        ar.reset_object_address(&boost::get<T>(v), &value);
    };
    (load_if_chosen.template operator()<Ts>(), ...);
}

} // namespace tessarine_serialization

namespace boost::serialization {

// The message unions load through load_variant; being more specialised than
// Boost's own loader for any variant, these are the ones chosen.
template <class Archive> void load(Archive& ar, ipc::mechanism& v, unsigned int)
{
    tessarine_serialization::load_variant(ar, v);
}

template <class Archive> void load(Archive& ar, ipc::request& v, unsigned int)
{
    tessarine_serialization::load_variant(ar, v);
}

template <class Archive> void load(Archive& ar, ipc::response& v, unsigned int)
{
    tessarine_serialization::load_variant(ar, v);
}

// A byte is the integer value of the byte; a read value keeps its low 8 bits.
template <class Archive> void save(Archive& ar, const std::vector<std::byte>& v, unsigned int)
{
    tessarine_serialization::save_header(ar, v);
    for (std::byte b : v) {
        const int value = static_cast<int>(b);
        ar << value;
    }
}

template <class Archive> void load(Archive& ar, std::vector<std::byte>& v, unsigned int)
{
    const std::size_t count = tessarine_serialization::load_header(ar, v);
    v.clear();
    v.reserve(std::min(count, tessarine_serialization::byte_vector_reserve));
    for (std::size_t i = 0; i < count; ++i) {
        int value = 0;
        ar >> value;
        v.push_back(static_cast<std::byte>(value & 0xff));
    }
}

template <class Archive>
void serialize(Archive& ar, std::vector<std::byte>& v, unsigned int version)
{
    split_free(ar, v, version);
}

template <class Archive> void save(Archive& ar, const std::vector<ipc::cert>& v, unsigned int)
{
    tessarine_serialization::save_header(ar, v);
    for (const ipc::cert& c : v)
        ar << make_nvp("item", c);
}

template <class Archive> void load(Archive& ar, std::vector<ipc::cert>& v, unsigned int)
{
    const std::size_t count = tessarine_serialization::load_header(ar, v);
    v.clear();
    v.reserve(std::min(count, tessarine_serialization::cert_vector_reserve));
    for (std::size_t i = 0; i < count; ++i) {
        v.emplace_back();
        ar >> make_nvp("item", v.back());
    }
}

template <class Archive>
void serialize(Archive& ar, std::vector<ipc::cert>& v, unsigned int version)
{
    split_free(ar, v, version);
}

template <class Archive> void serialize(Archive& ar, buffer& b, unsigned int)
{
    ar& make_nvp("data", b.data);
}

template <class Archive> void serialize(Archive&, ipc::request_get_cert&, unsigned int) {}

template <class Archive> void serialize(Archive&, ipc::mechanism_pkcs1_v15&, unsigned int) {}

template <class Archive> void serialize(Archive& ar, ipc::mechanism_pkcs1_pss& m, unsigned int)
{
    ar& make_nvp("hash_alg", m.hash_alg);
    ar& make_nvp("mgf", m.mgf);
    ar& make_nvp("salt_len", m.salt_len);
}

template <class Archive> void serialize(Archive& ar, ipc::request_sign& r, unsigned int)
{
    ar& make_nvp("mechanism", r.mechanism);
    ar& make_nvp("data", r.data);
}

template <class Archive> void serialize(Archive& ar, ipc::response_error& r, unsigned int)
{
    ar& make_nvp("error", r.error);
}

template <class Archive> void serialize(Archive& ar, ipc::response_get_cert& r, unsigned int)
{
    ar& make_nvp("certs", r.certs);
}

template <class Archive> void serialize(Archive& ar, ipc::response_sign& r, unsigned int)
{
    ar& make_nvp("signature", r.signature);
}

template <class Archive> void serialize(Archive& ar, ipc::cert& c, unsigned int)
{
    ar& make_nvp("id", c.id);
    ar& make_nvp("value", c.value);
    ar& make_nvp("issuer", c.issuer);
    ar& make_nvp("serial", c.serial);
    ar& make_nvp("subject", c.subject);
    ar& make_nvp("modulus", c.modulus);
    ar& make_nvp("exponent", c.exponent);
}

} // namespace boost::serialization

// The server's text and code, loaded into the fields as they are.
template <class Archive> void ipc::exception::serialize(Archive& ar, unsigned int)
{
    ar& boost::serialization::make_nvp("text", text_);
    ar& boost::serialization::make_nvp("code", code_);
}
