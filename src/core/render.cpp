// The four number renderings (plain, scientific, whole-number, debug) shared by
// every message and repr; all digits come from std::to_chars, so they are exact.
#include "render.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace dravik {
namespace {

// A finite double as its shortest round-trip digits: value = 0.D × 10^point.
struct ShortestDigits {
    bool negative = false;
    std::string digits;  // no leading zeros except for zero itself ("0")
    int exponent = 0;    // scientific exponent: value = D[0].D[1..] × 10^exponent
};

// With no precision given, scientific to_chars writes the shortest digits that round-trip. For
// example, 1234.5 becomes "1.2345e+03", which gives digits "12345" and exponent 3. Callers pass
// only finite values.
ShortestDigits shortest_digits(double x) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    ShortestDigits out;
    std::size_t i = 0;
    // The sign is split off, so `digits` holds only figures and the point is dropped from them in
    // the loop below.
    if (text[i] == '-') {
        out.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] != '.') out.digits.push_back(text[i]);
    }
    ++i;  // past 'e'
    const char* first = text.data() + i;
    if (*first == '+') ++first;
    // from_chars does not accept a leading '+', so it is stepped over first. A '-' is kept and
    // parsed as part of the exponent.
    std::from_chars(first, text.data() + text.size(), out.exponent);
    return out;
}

// Called only after an isfinite check fails, so anything that is not NaN is an infinity.
std::string non_finite(double x) {
    if (std::isnan(x)) return "NaN";
    return x < 0 ? "-inf" : "inf";
}

// "e+04" / "e-04" / "e+00" -> "e4" / "e-4" / "e0".
std::string compact_exponent(std::string_view text) {
    // The text always comes from scientific to_chars, so the 'e' is present.
    const std::size_t e = text.find('e');
    std::string out(text.substr(0, e + 1));
    std::size_t i = e + 1;
    if (text[i] == '-') out.push_back('-');
    if (text[i] == '-' || text[i] == '+') ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    out.append(text.substr(i));
    return out;
}

bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;     // C0, DEL, C1 controls
    if (c == 0xAD || c == 0x061C || c == 0x180E) return false;  // invisible format characters
    if (c >= 0x200B && c <= 0x200F) return false;               // zero widths, direction marks
    if (c >= 0x2028 && c <= 0x202E) return false;    // line/paragraph separators, embeddings
    if (c >= 0x2060 && c <= 0x206F) return false;    // word joiner, invisible operators
    if (c == 0xFEFF) return false;                   // byte-order mark
    if (c >= 0xD800 && c <= 0xDFFF) return false;    // surrogates
    if (c >= 0xE000 && c <= 0xF8FF) return false;    // private use
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;    // noncharacters
    if ((c & 0xFFFE) == 0xFFFE) return false;        // U+xFFFE, U+xFFFF noncharacters
    if (c >= 0xFFF9 && c <= 0xFFFB) return false;    // interlinear annotation
    if (c >= 0xE0000 && c <= 0xE007F) return false;  // tag characters
    if (c >= 0xF0000) return false;                  // supplementary private use
    return true;
}

// Writes 1 to 4 bytes by the same ranges that decode_utf8 accepts.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// `pos` must be less than text.size(), because the first byte is read unchecked.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    std::size_t length = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
    }
    // A sequence cut off at the end of the text is invalid.
    bool valid = length != 0 && pos + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) valid = false;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF))) {
        valid = false;
    }
    if (!valid) {
        code_point = 0xFFFD;
        // Any invalid sequence advances by one byte only, so each of its bytes is handled afresh
        // and a stray continuation byte also becomes U+FFFD.
        return 1;
    }
    code_point = c;
    return length;
}

std::string render_plain(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    const ShortestDigits d = shortest_digits(x);
    const int n = static_cast<int>(d.digits.size());
    // Example: 1e-7 gives digits "1" and exponent -7, so point is -6, which yields "0." followed
    // by six zeros and then "1".
    const int point = d.exponent + 1;  // digits before the decimal point
    std::string out = d.negative ? "-" : "";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string render_scientific(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    char buf[64];
    // Precision 3 means three digits after the point. Example: 12345 ties between 1.234 and 1.235,
    // goes to the even one, and "1.234e+04" is then compacted to "1.234e4".
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 3);
    return compact_exponent(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

std::string render_whole(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    // 1.8e308 has 309 integer digits.
    char buf[400];
    // Precision 0 rounds to an integer, ties to even. The buffer holds the 309 digits plus a sign.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string render_debug(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    const double magnitude = std::fabs(x);
    // Zero and magnitudes in [1e-4, 1e16) are written positionally. Integral values get ".0"
    // appended, so -0.0 becomes "-0.0".
    if (x == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        std::string out = render_plain(x);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    const ShortestDigits d = shortest_digits(x);
    std::string out = d.negative ? "-" : "";
    // The digits are never empty, so the first one can always be read. The exponent is written
    // without '+' or padding, so 1e-5 becomes "1e-5".
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return out;
}

std::string render_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        // decode_utf8 returns at least 1, so the loop always advances.
        const std::size_t length = decode_utf8(text, pos, c);
        switch (c) {
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                // Invalid bytes arrive as U+FFFD, which passes this check and is written as the
                // replacement character rather than escaped.
                if (is_printable(c)) {
                    append_utf8(out, c);
                } else {
                    char hex[16];
                    const auto res =
                        std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
                    out += "\\u{";
                    out.append(hex, res.ptr);
                    out += '}';
                }
        }
        pos += length;
    }
    out += '"';
    return out;
}

std::string render_debug(std::span<const std::pair<std::string, double>> pairs) {
    // An empty span gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out += ", ";
        out += '(';
        out += render_debug(std::string_view(pairs[i].first));
        out += ", ";
        out += render_debug(pairs[i].second);
        out += ')';
    }
    out += ']';
    return out;
}

}  // namespace dravik
