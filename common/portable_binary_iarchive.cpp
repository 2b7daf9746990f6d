/*
 * Reads the byte format that portable_binary_oarchive writes. Each integer is a signed size byte
 * followed by that many magnitude bytes. The constructor reads the header: signature, version and
 * a flags byte that sets the byte order for every later integer. Strings and class names grow
 * chunk by chunk as their bytes arrive. The explicit instantiations at the end give this archive
 * Boost's primitive reader and serializer map.
 */
#include "portable_binary_iarchive.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>

#include "portable_binary_format.h"

namespace {

[[noreturn]] void input_stream_error()
{
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
}

} // namespace

portable_binary_iarchive::portable_binary_iarchive(std::streambuf& sb, unsigned flags,
                                                   unsigned size_limit)
    : primitive_base(sb, (flags & boost::archive::no_codecvt) != 0), archive_base(flags),
      size_limit_(size_limit)
{
    // flags_ is still 0 while the header is read, so its integers are read least significant
    // first; read_header sets the byte order only at its end.
    if ((flags & boost::archive::no_header) == 0)
        read_header();
}

std::int64_t portable_binary_iarchive::load_integer(unsigned limit)
{
    signed char size = 0;
    load_binary(&size, 1);
    if (size == 0)
        return 0;
    // -128 has no positive twin; it can never be a valid size.
    if (size == -128)
        input_stream_error();
    const bool negative = size < 0;
    // A size byte of 0xFE is -2: two magnitude bytes, negative value.
    const auto n = static_cast<unsigned>(negative ? -size : size);
    // Both checks are needed: the limit rejects values too wide for the target type, and the cap
    // of 8 keeps reads within bytes.
    if (n > limit || n > 8)
        throw portable_binary_iarchive_exception();

    unsigned char bytes[8];
    load_binary(bytes, n);
    if (flags_ & endian_big)
        std::reverse(bytes, bytes + n);
    std::uint64_t magnitude = 0;
    for (unsigned i = 0; i < n; ++i)
        magnitude |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    // Wraps like the two's complement it is: 8 magnitude bytes may not fit.
    const std::uint64_t value = negative ? 0 - magnitude : magnitude;
    return static_cast<std::int64_t>(value);
}

void portable_binary_iarchive::load(std::string& s)
{
    // A negative length becomes a huge unsigned value and fails the max_size check.
    const auto length = static_cast<std::uint64_t>(load_integer(size_limit_));
    if (length > s.max_size())
        throw std::length_error("string too long");
    load_characters(s, length);
}

void portable_binary_iarchive::load_characters(std::string& s, std::uint64_t length)
{
    // Grow with the characters that arrive, not with the announced length.
    s.clear();
    std::uint64_t remaining = length;
    while (remaining > 0) {
        // A length of 10000 is read as 4096, 4096 and 1808 bytes, so the string is never more than
        // one chunk larger than the bytes received.
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, string_chunk));
        const std::size_t old = s.size();
        s.resize(old + chunk);
        load_binary(s.data() + old, chunk);
        remaining -= chunk;
    }
}

void portable_binary_iarchive::load(boost::serialization::collection_size_type& t)
{
    t = boost::serialization::collection_size_type(
        static_cast<std::size_t>(static_cast<std::uint64_t>(load_integer(size_limit_))));
}

void portable_binary_iarchive::load_override(boost::archive::class_name_type& t)
{
    const auto length = static_cast<std::uint64_t>(load_integer(size_limit_));
    // 127 characters leave room for the terminator written below.
    if (length > max_class_name)
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::invalid_class_name);
    std::string name;
    load_characters(name, length);
    std::memcpy(static_cast<char*>(t), name.data(), name.size());
    static_cast<char*>(t)[name.size()] = '\0';
}

void portable_binary_iarchive::read_header()
{
    std::string signature;
    load(signature);
    if (signature != boost::archive::BOOST_ARCHIVE_SIGNATURE())
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::invalid_signature);
    // The version may use at most two magnitude bytes.
    const std::int64_t version = load_integer(2);
    if (version > format_library_version)
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::unsupported_version);
    unsigned char flags_byte = 0;
    load_binary(&flags_byte, 1);
    // The flags byte is the high byte of the flags word: 0x40 becomes 0x4000, endian_big.
    flags_ = static_cast<std::uint32_t>(flags_byte) << 8;
    // Older announced versions change nothing: we read as 19.
    set_library_version(boost::archive::library_version_type(format_library_version));
}

template class boost::archive::basic_binary_iprimitive<portable_binary_iarchive, char,
                                                       std::char_traits<char>>;
template class boost::archive::detail::archive_serializer_map<portable_binary_iarchive>;
