/*
 * Writes the pipe's byte format. Each integer is stored as a size byte followed by its magnitude,
 * least significant byte first unless endian_big is set. The header holds the Boost signature,
 * format_library_version and the byte-order flags byte. Only the byte-order bits of the
 * constructor's flags are kept.
 */
#include "portable_binary_oarchive.h"

#include <array>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

#include "portable_binary_format.h"

namespace {

constexpr std::uint32_t byte_order_bits =
    portable_binary_oarchive::endian_big | portable_binary_oarchive::endian_little;

} // namespace

portable_binary_oarchive::portable_binary_oarchive(std::streambuf& sb, unsigned flags)
    : primitive_base(sb, (flags & boost::archive::no_codecvt) != 0), archive_base(flags),
      flags_(flags & byte_order_bits)
{
    if ((flags & boost::archive::no_header) == 0)
        write_header();
}

void portable_binary_oarchive::save_integer(std::int64_t value)
{
    // Zero is just the size byte 00, with no magnitude.
    if (value == 0) {
        const char zero = 0;
        save_binary(&zero, 1);
        return;
    }
    const bool negative = value < 0;
    // Unsigned negation also covers INT64_MIN, whose magnitude 0x8000000000000000 takes all 8
    // bytes.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);

    std::array<char, 9> out{};
    std::size_t n = 0;
    // 0x1234 gives out[1] = 34, out[2] = 12, n = 2.
    for (; magnitude != 0; magnitude >>= 8)
        out[1 + n++] = static_cast<char>(magnitude & 0xff);
    if (flags_ & endian_big) {
        // Swapping the n magnitude bytes end to end gives 12 34 for a big-endian archive.
        for (std::size_t i = 0; i < n / 2; ++i)
            std::swap(out[1 + i], out[n - i]);
    }
    // For -0x1234 the size byte is 0x100 - 2 = 0xFE.
    out[0] = static_cast<char>(negative ? 0x100 - n : n);
    save_binary(out.data(), n + 1);
}

void portable_binary_oarchive::save(const std::string& s)
{
    save_integer(static_cast<std::int64_t>(s.size()));
    save_binary(s.data(), s.size());
}

void portable_binary_oarchive::save_override(const boost::archive::class_name_type& t)
{
    save(std::string(static_cast<const char*>(t)));
}

void portable_binary_oarchive::write_header()
{
    // Setting both byte-order bits at once names no order, so it is refused.
    if (flags_ == byte_order_bits)
        throw portable_binary_oarchive_exception();
    save(std::string(boost::archive::BOOST_ARCHIVE_SIGNATURE()));
    save_integer(format_library_version);
    // endian_big, 0x4000, goes out as the byte 0x40.
    const char flags_byte = static_cast<char>((flags_ >> 8) & 0xff);
    save_binary(&flags_byte, 1);
}

template class boost::archive::basic_binary_oprimitive<portable_binary_oarchive, char,
                                                       std::char_traits<char>>;
template class boost::archive::detail::archive_serializer_map<portable_binary_oarchive>;
