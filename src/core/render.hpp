// The four number renderings used by every message and repr of the module.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace dravik {

// Shortest round-trip decimal, positional, no exponent, no point for integral
// values; "-0", "NaN", "inf", "-inf". Example: 1e-7 -> "0.0000001".
std::string render_plain(double x);

// d.ddde<exp>, rounded to nearest with ties to even. Example: 12345.0 -> "1.234e4".
std::string render_scientific(double x);

// Nearest integer (ties to even), positional. Example: 2.5 -> "2".
std::string render_whole(double x);

// Debug renderings: 1.0 -> "1.0", 1e-5 -> "1e-5", text -> "\"Fe\"" with escapes,
// a list of (text, number) pairs -> [("Fe", 0.5)].
std::string render_debug(double x);
std::string render_debug(std::string_view text);
std::string render_debug(std::span<const std::pair<std::string, double>> pairs);

// Decodes the UTF-8 character starting at byte `pos` into `code_point` and
// returns its length in bytes; an invalid byte decodes as U+FFFD, length 1.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

}  // namespace dravik
