// Reader of the pipe's byte format, the twin of portable_binary_oarchive.
// Lengths and counts come from the local server: memory grows with the
// bytes that actually arrive, never ahead of them by more than a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

// An integer wider than its type (or than a size) allows.
class portable_binary_iarchive_exception : public boost::archive::archive_exception {
public:
    portable_binary_iarchive_exception()
        : boost::archive::archive_exception(boost::archive::archive_exception::other_exception)
    {
    }
    const char* what() const noexcept override { return "integer cannot be represented"; }
};

class portable_binary_iarchive
    : public boost::archive::basic_binary_iprimitive<portable_binary_iarchive, char,
                                                     std::char_traits<char>>,
      public boost::archive::detail::common_iarchive<portable_binary_iarchive> {
    using primitive_base = boost::archive::basic_binary_iprimitive<portable_binary_iarchive, char,
                                                                   std::char_traits<char>>;
    using archive_base = boost::archive::detail::common_iarchive<portable_binary_iarchive>;
    friend archive_base;
    friend class boost::archive::detail::interface_iarchive<portable_binary_iarchive>;
    friend class boost::archive::load_access;
    friend primitive_base;

public:
    static constexpr unsigned endian_big = 0x4000;
    static constexpr unsigned endian_little = 0x8000;

    // Magnitude bytes of a length or count: the width of a size on this
    // platform (8 here; 4 in a 32-bit build).
    static constexpr unsigned default_size_limit = sizeof(std::size_t);
    // Longest class name accepted (Boost's key buffer holds one more byte).
    static constexpr std::size_t max_class_name = 127;
    // How far a string may be sized ahead of its received characters
    // (collections: serialization.h).
    static constexpr std::size_t string_chunk = 4096;

    // flags: Boost's archive flags (0: read and check the header, install the
    // conversion facet).
    explicit portable_binary_iarchive(std::streambuf& sb, unsigned flags = 0,
                                      unsigned size_limit = default_size_limit);

    // One integer of at most `limit` magnitude bytes.
    std::int64_t load_integer(unsigned limit);

    void read_header();

private:
    template <class T>
    requires std::is_integral_v<T>
    void load(T& t)
    {
        t = static_cast<T>(
            load_integer(std::is_same_v<T, bool> ? 1u : static_cast<unsigned>(sizeof(T))));
    }
    void load(std::string& s);
    void load_characters(std::string& s, std::uint64_t length);
    void load(boost::serialization::collection_size_type& t);
    void load(boost::serialization::item_version_type& t)
    {
        t = boost::serialization::item_version_type(static_cast<unsigned int>(load_integer(4)));
    }

    void load_override(boost::archive::class_name_type& t);
    void load_override(boost::archive::class_id_optional_type&) {}
    void load_override(boost::archive::class_id_type& t)
    {
        t = boost::archive::class_id_type(
            static_cast<int>(static_cast<std::int16_t>(load_integer(2))));
    }
    void load_override(boost::archive::object_id_type& t)
    {
        t = boost::archive::object_id_type(
            static_cast<std::size_t>(static_cast<std::uint32_t>(load_integer(4))));
    }
    void load_override(boost::archive::version_type& t)
    {
        t = boost::archive::version_type(static_cast<std::uint32_t>(load_integer(4)));
    }
    void load_override(boost::archive::tracking_type& t) { t = load_integer(1) != 0; }
    template <class T> void load_override(T& t) { archive_base::load_override(t); }

    std::uint32_t flags_ = 0;
    unsigned size_limit_;
};

BOOST_SERIALIZATION_REGISTER_ARCHIVE(portable_binary_iarchive)
