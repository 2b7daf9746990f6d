// The stand-in server's codec, written from the byte format alone: the
// header, the sign-and-size integers, strings, and the object framing
// (class information once per class, object ids for the tracked unions).
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "stand_in_codec.h"

namespace standin {

namespace {

constexpr const char* signature_text = "serialization::archive";

class writer {
public:
    std::vector<std::uint8_t> out;

    void integer(std::int64_t v)
    {
        if (v == 0) {
            out.push_back(0);
            return;
        }
        const bool negative = v < 0;
        std::uint64_t m =
            negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        std::vector<std::uint8_t> mag;
        for (; m != 0; m >>= 8)
            mag.push_back(static_cast<std::uint8_t>(m & 0xff));
        const auto n = static_cast<std::uint8_t>(mag.size());
        out.push_back(negative ? static_cast<std::uint8_t>(0x100 - n) : n);
        out.insert(out.end(), mag.begin(), mag.end());
    }

    void string(const std::string& s)
    {
        integer(static_cast<std::int64_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }

    void header()
    {
        string(signature_text);
        integer(19);
        out.push_back(0);
    }

    // Class information before the first object of a class; an object id
    // for every object of a tracked class.
    void object(const std::string& cls, bool tracked)
    {
        if (seen_.insert(cls).second) {
            integer(tracked ? 1 : 0);
            integer(0);
        }
        if (tracked)
            integer(next_id_++);
    }

    void bytes(const buffer& b)
    {
        object("buffer", false);
        object("byte vector", false);
        integer(static_cast<std::int64_t>(b.data.size()));
        integer(0);
        for (std::byte x : b.data)
            integer(static_cast<std::int64_t>(x));
    }

private:
    std::set<std::string> seen_;
    std::int64_t next_id_ = 0;
};

struct incomplete {};

class reader {
public:
    explicit reader(const std::vector<std::uint8_t>& in) : in_(in) {}

    std::uint8_t byte()
    {
        if (pos_ >= in_.size())
            throw incomplete{};
        return in_[pos_++];
    }

    std::int64_t integer(int limit)
    {
        const auto size_byte = static_cast<std::int8_t>(byte());
        if (size_byte == 0)
            return 0;
        if (size_byte == -128)
            throw std::runtime_error("size byte 80");
        const bool negative = size_byte < 0;
        const int n = negative ? -size_byte : size_byte;
        if (n > limit)
            throw std::runtime_error("integer cannot be represented");
        std::uint64_t m = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t b = byte();
            m |= msb_first_ ? b << (8 * (n - 1 - i)) : b << (8 * i);
        }
        const auto v = static_cast<std::int64_t>(m);
        return negative ? -v : v;
    }

    std::string string()
    {
        const auto n = static_cast<std::uint64_t>(integer(8));
        if (n > in_.size() - pos_) {
            pos_ = in_.size();
            throw incomplete{};
        }
        std::string s(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return s;
    }

    void header()
    {
        if (string() != signature_text)
            throw std::runtime_error("invalid signature");
        if (integer(2) > 19)
            throw std::runtime_error("unsupported version");
        msb_first_ = (byte() & 0x40) != 0;
    }

    // Reads the framing of an object; false when it is a reference to an
    // object already read (nothing more follows for it).
    bool object(const std::string& cls)
    {
        auto it = tracking_.find(cls);
        if (it == tracking_.end()) {
            const bool tracked = integer(1) != 0;
            integer(4); // version
            it = tracking_.emplace(cls, tracked).first;
        }
        if (it->second) {
            const std::int64_t id = integer(4);
            if (id < tracked_count_)
                return false;
            ++tracked_count_;
        }
        return true;
    }

    std::int32_t int32() { return static_cast<std::int32_t>(integer(4)); }

    void bytes(buffer& b)
    {
        if (!object("buffer") || !object("byte vector"))
            return;
        const auto n = static_cast<std::uint64_t>(integer(8));
        integer(4); // item version
        if (n > in_.size() - pos_)
            throw incomplete{}; // every byte takes at least one byte
        b.data.clear();
        for (std::uint64_t i = 0; i < n; ++i)
            b.data.push_back(static_cast<std::byte>(integer(4) & 0xff));
    }

    ipc::mechanism mechanism()
    {
        ipc::mechanism m;
        if (!object("mechanism"))
            return m;
        const auto tag = integer(4);
        if (tag == 0) {
            object("mechanism_pkcs1_v15");
            m = ipc::mechanism_pkcs1_v15{};
        } else if (tag == 1) {
            ipc::mechanism_pkcs1_pss pss;
            if (object("mechanism_pkcs1_pss")) {
                pss.hash_alg = string();
                pss.mgf = string();
                pss.salt_len = int32();
            }
            m = pss;
        } else if (tag > 1) {
            throw std::runtime_error("unsupported version");
        }
        return m;
    }

private:
    const std::vector<std::uint8_t>& in_;
    std::size_t pos_ = 0;
    bool msb_first_ = false;
    std::map<std::string, bool> tracking_;
    std::int64_t tracked_count_ = 0;
};

} // namespace

std::vector<std::uint8_t> encode_response(const ipc::response& r)
{
    writer w;
    w.header();
    w.object("response", true);
    w.integer(r.which());
    if (const auto* e = boost::get<ipc::response_error>(&r)) {
        w.object("response_error", false);
        w.object("exception", false);
        w.string(e->error.what());
        w.integer(static_cast<std::int32_t>(e->error.code()));
    } else if (const auto* c = boost::get<ipc::response_get_cert>(&r)) {
        w.object("response_get_cert", false);
        w.object("cert vector", false);
        w.integer(static_cast<std::int64_t>(c->certs.size()));
        w.integer(0);
        for (const auto& cert : c->certs) {
            w.object("cert", false);
            for (const buffer* b : {&cert.id, &cert.value, &cert.issuer, &cert.serial,
                                    &cert.subject, &cert.modulus, &cert.exponent})
                w.bytes(*b);
        }
    } else {
        w.object("response_sign", false);
        w.bytes(boost::get<ipc::response_sign>(r).signature);
    }
    return std::move(w.out);
}

std::vector<std::uint8_t> encode_error_response(std::int32_t code, const std::string& text)
{
    writer w;
    w.header();
    w.object("response", true);
    w.integer(0);
    w.object("response_error", false);
    w.object("exception", false);
    w.string(text);
    w.integer(code);
    return std::move(w.out);
}

std::vector<std::uint8_t> encode_request(const ipc::request& r)
{
    writer w;
    w.header();
    w.object("request", true);
    w.integer(r.which());
    if (boost::get<ipc::request_get_cert>(&r)) {
        w.object("request_get_cert", false);
        return std::move(w.out);
    }
    const auto& sign = boost::get<ipc::request_sign>(r);
    w.object("request_sign", false);
    w.object("mechanism", true);
    w.integer(sign.mechanism.which());
    if (const auto* pss = boost::get<ipc::mechanism_pkcs1_pss>(&sign.mechanism)) {
        w.object("mechanism_pkcs1_pss", false);
        w.string(pss->hash_alg);
        w.string(pss->mgf);
        w.integer(pss->salt_len);
    } else {
        w.object("mechanism_pkcs1_v15", false);
    }
    w.bytes(sign.data);
    return std::move(w.out);
}

std::optional<ipc::request> decode_request(const std::vector<std::uint8_t>& bytes)
{
    try {
        reader rd(bytes);
        rd.header();
        ipc::request r;
        if (!rd.object("request"))
            return r;
        const auto tag = rd.integer(4);
        if (tag == 0) {
            rd.object("request_get_cert");
            r = ipc::request_get_cert{};
        } else if (tag == 1) {
            ipc::request_sign sign;
            if (rd.object("request_sign")) {
                sign.mechanism = rd.mechanism();
                rd.bytes(sign.data);
            }
            r = std::move(sign);
        } else if (tag > 1) {
            throw std::runtime_error("unsupported version");
        }
        return r;
    } catch (const incomplete&) {
        return std::nullopt;
    }
}

} // namespace standin
