/*
 * Converts the configuration to and from the line-based store text. format writes a comment
 * header, then each provider with its aliases, images, interfaces and functions, then each context
 * function with its providers, every text quoted and every number as eight hexadecimal digits.
 * parse reads the text line by line, splits each line with line_parser and attaches nested
 * statements to the most recent enclosing one through pointers it resets at each section start.
 * Any malformed line throws corrupt_store carrying its line number.
 */
#include "store_configuration.h"

#include <algorithm>
#include <charconv>

#include "platform/utf.h"

namespace bcrypt_store {

// The file format, one statement a line; indentation is only for the reader,
// '#' starts a comment line, texts are double-quoted with \" \\ \xHH escapes:
//
//   provider "<name>"
//     alias "<alias>"
//     user-image "<file name>"            (or kernel-image)
//       interface 0x<id> flags 0x<flags>
//         function "<function>"
//   context-function table 0x<t> context "<ctx>" interface 0x<id> function "<f>"
//     function-provider "<provider>"        (in priority order)

provider_registration* configuration::find_provider(std::string_view name)
{
    // A linear scan by exact name; the pointer points into providers and stays valid only until
    // that vector grows or shrinks.
    auto it = std::find_if(providers.begin(), providers.end(),
                           [&](const provider_registration& p) { return p.name == name; });
    return it == providers.end() ? nullptr : &*it;
}

context_function* configuration::find_function(std::uint32_t table, std::string_view context,
                                               std::uint32_t interface_id,
                                               std::string_view function)
{
    // All four fields must match, so the same function name in another table, context or interface
    // is a separate entry.
    auto it = std::find_if(functions.begin(), functions.end(), [&](const context_function& f) {
        return f.table == table && f.context == context && f.interface_id == interface_id &&
               f.function == function;
    });
    return it == functions.end() ? nullptr : &*it;
}

corrupt_store::corrupt_store(std::size_t line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what)
{
}

namespace {

// Both lines start with '#', so parse skips the header as comments.
const char* const header = "# CNG provider registrations. Written by the registration tool, which\n"
                           "# replaces the whole file on every change.\n";

std::string quoted(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // Quote and backslash are escaped by a backslash; control bytes and 0x7F become \xHH, so a
        // newline in a text is written as \x0A and never splits a statement. Bytes from 0x80 up
        // pass unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string hex32(std::uint32_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Always eight digits: 1 is written 0x00000001, which number reads back because it takes one
    // to eight digits.
    for (int shift = 28; shift >= 0; shift -= 4)
        out += hex[(v >> shift) & 0xF];
    return out;
}

void format_image(std::string& out, const char* keyword, const image_registration& image)
{
    // The indentation is for readers only; parse ignores it and nests by statement order.
    out += "  ";
    out += keyword;
    out += ' ' + quoted(image.image) + '\n';
    for (const auto& i : image.interfaces) {
        out += "    interface " + hex32(i.id) + " flags " + hex32(i.flags) + '\n';
        for (const auto& f : i.functions)
            out += "      function " + quoted(f) + '\n';
    }
}

// One statement split into words and quoted texts.
struct token {
    // Set for a quoted text, so a quoted "provider" can never be taken for a keyword.
    bool is_text;
    std::string value;
};

class line_parser {
public:
    // One parser per line, so every failure names the line it came from.
    line_parser(std::size_t number) : number_(number) {}

    [[noreturn]] void fail(const std::string& what) const { throw corrupt_store(number_, what); }

    std::vector<token> split(std::string_view line) const
    {
        std::vector<token> tokens;
        std::size_t i = 0;
        while (true) {
            // Carriage returns count as blanks, so a file with CRLF line ends splits the same way.
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
                ++i;
            if (i == line.size())
                return tokens;
            if (line[i] == '"') {
                tokens.push_back({true, unquote(line, i)});
            } else {
                std::size_t start = i;
                // A quote also ends a word, so a"b" yields the word a followed by the text b.
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                       line[i] != '"')
                    ++i;
                tokens.push_back({false, std::string(line.substr(start, i - start))});
            }
        }
    }

    // The value of "0x" and one to eight hexadecimal digits.
    std::uint32_t number(const token& t) const
    {
        const std::string& s = t.value;
        // Between three and ten characters means 0x plus one to eight digits, so the value always
        // fits 32 bits; from_chars is given only the digits because it does not accept the prefix.
        // Example: 0xFF gives 255, while 0x alone fails.
        if (t.is_text || s.size() < 3 || s.size() > 10 || s[0] != '0' ||
            (s[1] != 'x' && s[1] != 'X'))
            fail("expected a hexadecimal number, found \"" + s + "\"");
        std::uint32_t v = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        if (ec != std::errc() || end != s.data() + s.size())
            fail("expected a hexadecimal number, found \"" + s + "\"");
        return v;
    }

    const std::string& text(const token& t) const
    {
        if (!t.is_text)
            fail("expected a quoted text, found \"" + t.value + "\"");
        return t.value;
    }

    void expect_word(const token& t, const char* word) const
    {
        if (t.is_text || t.value != word)
            fail(std::string("expected \"") + word + "\"");
    }

private:
    // Reads from the opening quote at i and leaves i just past the closing one.
    std::string unquote(std::string_view line, std::size_t& i) const
    {
        std::string out;
        ++i; // opening quote
        while (true) {
            if (i == line.size())
                fail("unterminated text");
            char c = line[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i == line.size())
                fail("unterminated text");
            char e = line[i++];
            if (e == '"' || e == '\\') {
                out += e;
            } else if (e == 'x' && line.size() - i >= 2) {
                unsigned v = 0;
                auto [end, ec] = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
                // Exactly two hexadecimal digits must follow; \x00 is refused, like a raw NUL in
                // the line, so a text never holds a NUL byte.
                if (ec != std::errc() || end != line.data() + i + 2 || v == 0)
                    fail("bad \\x escape");
                out += static_cast<char>(v);
                i += 2;
            } else {
                fail("bad escape");
            }
        }
        // Empty texts and texts that are not UTF-8 are refused, so every stored text converts to
        // UTF-16.
        if (out.empty())
            fail("empty text");
        if (!platform::to_utf16(out))
            fail("text is not UTF-8");
        return out;
    }

    std::size_t number_;
};

} // namespace

std::string format(const configuration& c)
{
    std::string out = header;
    for (const auto& p : c.providers) {
        // Each section is preceded by a blank line, and all providers come before all context
        // functions.
        out += "\nprovider " + quoted(p.name) + '\n';
        for (const auto& a : p.aliases)
            out += "  alias " + quoted(a) + '\n';
        if (p.user_mode)
            format_image(out, "user-image", *p.user_mode);
        if (p.kernel_mode)
            format_image(out, "kernel-image", *p.kernel_mode);
    }
    for (const auto& f : c.functions) {
        out += "\ncontext-function table " + hex32(f.table) + " context " + quoted(f.context) +
               " interface " + hex32(f.interface_id) + " function " + quoted(f.function) + '\n';
        for (const auto& p : f.providers)
            out += "  function-provider " + quoted(p) + '\n';
    }
    return out;
}

configuration parse(std::string_view text)
{
    configuration c;
    // The statement the nested ones belong to; reset by each section start.
    provider_registration* provider = nullptr;
    // These point into vectors of c; each push_back that could move them is followed by resetting
    // or re-pointing, so none is used after its vector reallocates.
    image_registration* image = nullptr;
    interface_registration* current_interface = nullptr;
    context_function* function = nullptr;

    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        // npos takes the rest as the last line; a final newline leaves the text empty and adds no
        // line.
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        line_parser p(number);
        if (line.find('\0') != std::string_view::npos)
            p.fail("NUL byte");
        std::vector<token> t = p.split(line);
        // Blank lines and lines whose first word starts with '#' are skipped but still counted; a
        // '#' after the first word is an ordinary word.
        if (t.empty() || (!t[0].is_text && t[0].value.starts_with('#')))
            continue;
        if (t[0].is_text)
            p.fail("a statement begins with a keyword");
        const std::string& keyword = t[0].value;
        auto arity = [&](std::size_t n) {
            if (t.size() != n)
                p.fail("wrong number of values for \"" + keyword + "\"");
        };

        if (keyword == "provider") {
            arity(2);
            if (c.find_provider(p.text(t[1])))
                p.fail("provider registered twice");
            c.providers.push_back({p.text(t[1]), {}, {}, {}});
            provider = &c.providers.back();
            // A new provider closes the previous sections, so a later function or
            // function-provider line must first open its own section.
            image = nullptr, current_interface = nullptr, function = nullptr;
        } else if (keyword == "alias") {
            arity(2);
            if (!provider)
                p.fail("alias outside a provider");
            provider->aliases.push_back(p.text(t[1]));
        } else if (keyword == "user-image" || keyword == "kernel-image") {
            arity(2);
            if (!provider)
                p.fail("image outside a provider");
            auto& slot = keyword == "user-image" ? provider->user_mode : provider->kernel_mode;
            if (slot)
                p.fail("image given twice");
            slot = image_registration{p.text(t[1]), {}};
            image = &*slot;
            // A new image closes the current interface, so a function line after it needs its own
            // interface line first.
            current_interface = nullptr;
        } else if (keyword == "interface") {
            arity(4);
            if (!image)
                p.fail("interface outside an image");
            p.expect_word(t[2], "flags");
            image->interfaces.push_back({p.number(t[1]), p.number(t[3]), {}});
            current_interface = &image->interfaces.back();
        } else if (keyword == "function") {
            arity(2);
            if (!current_interface)
                p.fail("function outside an interface");
            current_interface->functions.push_back(p.text(t[1]));
        } else if (keyword == "context-function") {
            // Keyword plus four label-value pairs: table, context, interface and function.
            arity(9);
            p.expect_word(t[1], "table");
            p.expect_word(t[3], "context");
            p.expect_word(t[5], "interface");
            p.expect_word(t[7], "function");
            context_function f{p.number(t[2]), p.text(t[4]), p.number(t[6]), p.text(t[8]), {}};
            if (c.find_function(f.table, f.context, f.interface_id, f.function))
                p.fail("context function given twice");
            c.functions.push_back(std::move(f));
            function = &c.functions.back();
            // A context function closes the provider sections, so an alias or image after it
            // fails.
            provider = nullptr, image = nullptr, current_interface = nullptr;
        } else if (keyword == "function-provider") {
            arity(2);
            if (!function)
                p.fail("function provider outside a context function");
            function->providers.push_back(p.text(t[1]));
        } else {
            p.fail("unknown statement \"" + keyword + "\"");
        }
    }
    return c;
}

} // namespace bcrypt_store
