// Writer of the pipe's byte format: Boost.Serialization's object framing over
// byte-order independent integers (a signed size byte, then the magnitude).
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

class portable_binary_oarchive_exception : public boost::archive::archive_exception {
public:
    portable_binary_oarchive_exception()
        : boost::archive::archive_exception(boost::archive::archive_exception::other_exception)
    {
    }
    const char* what() const noexcept override { return "cannot be both big and little endian"; }
};

class portable_binary_oarchive
    : public boost::archive::basic_binary_oprimitive<portable_binary_oarchive, char,
                                                     std::char_traits<char>>,
      public boost::archive::detail::common_oarchive<portable_binary_oarchive> {
    using primitive_base = boost::archive::basic_binary_oprimitive<portable_binary_oarchive, char,
                                                                   std::char_traits<char>>;
    using archive_base = boost::archive::detail::common_oarchive<portable_binary_oarchive>;
    friend archive_base;
    friend class boost::archive::detail::interface_oarchive<portable_binary_oarchive>;
    friend class boost::archive::save_access;
    friend primitive_base;

public:
    // Bits of the flags word: magnitudes most or least significant first.
    static constexpr unsigned endian_big = 0x4000;
    static constexpr unsigned endian_little = 0x8000;

    // flags: Boost's archive flags (0: write the header, install the
    // conversion facet) and the byte-order bits above.
    explicit portable_binary_oarchive(std::streambuf& sb, unsigned flags = 0);

    // One integer: 00 for zero, else the size byte (n, or 0x100 - n when
    // negative) and the n magnitude bytes.
    void save_integer(std::int64_t value);

    void write_header();

private:
    // Primitives: every integer goes through save_integer, whatever its type.
    template <class T>
    requires std::is_integral_v<T>
    void save(T t) { save_integer(static_cast<std::int64_t>(t)); }
    void save(const std::string& s);
    void save(const boost::serialization::collection_size_type& t)
    {
        save_integer(static_cast<std::int64_t>(static_cast<std::size_t>(t)));
    }
    void save(const boost::serialization::item_version_type& t)
    {
        save_integer(static_cast<std::int64_t>(static_cast<unsigned int>(t)));
    }

    // The framing values of Boost.Serialization.
    void save_override(const boost::archive::class_name_type& t);
    void save_override(const boost::archive::class_id_optional_type&) {}
    void save_override(const boost::archive::class_id_type& t)
    {
        save_integer(static_cast<std::int16_t>(t));
    }
    void save_override(const boost::archive::class_id_reference_type& t)
    {
        save_integer(
            static_cast<std::int16_t>(static_cast<const boost::archive::class_id_type&>(t)));
    }
    void save_override(const boost::archive::object_id_type& t)
    {
        save_integer(static_cast<std::uint32_t>(t));
    }
    void save_override(const boost::archive::object_reference_type& t)
    {
        save_integer(
            static_cast<std::uint32_t>(static_cast<const boost::archive::object_id_type&>(t)));
    }
    void save_override(const boost::archive::version_type& t)
    {
        save_integer(static_cast<std::uint32_t>(t));
    }
    void save_override(const boost::archive::tracking_type& t) { save_integer(t.t ? 1 : 0); }
    template <class T> void save_override(T& t) { archive_base::save_override(t); }

    std::uint32_t flags_;
};

BOOST_SERIALIZATION_REGISTER_ARCHIVE(portable_binary_oarchive)
