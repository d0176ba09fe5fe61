// A packed record built here by hand (layout of tools/packed_record.py) decodes to its
// words, and every kind of damage is refused rather than decoded into wrong numbers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packed_record.hpp"

namespace dravik {
namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Words delta-coded, then split into byte planes.
template <class Word>
void put_planes(std::vector<unsigned char>& out, const std::vector<Word>& words) {
    for (std::size_t k = 0; k < sizeof(Word); ++k) {
        Word previous = 0;
        for (const Word w : words) {
            out.push_back(static_cast<unsigned char>(static_cast<Word>(w - previous) >> (8 * k)));
            previous = w;
        }
    }
}

// Runs (2 exact, 1 single) and (1 exact, 0 single): the record 1.0, 2.0, 0.1f, 3.0.
std::vector<unsigned char> good_record() {
    std::vector<unsigned char> stream;
    put_u32(stream, 2);
    for (const std::uint32_t c : {2u, 1u, 1u, 0u}) put_u32(stream, c);
    put_planes<std::uint64_t>(stream,
                              {std::bit_cast<std::uint64_t>(1.0), std::bit_cast<std::uint64_t>(2.0),
                               std::bit_cast<std::uint64_t>(3.0)});
    put_planes<std::uint32_t>(stream, {std::bit_cast<std::uint32_t>(0.1f)});
    std::vector<unsigned char> packed;
    put_u32(packed, static_cast<std::uint32_t>(stream.size()));
    uLongf size = compressBound(static_cast<uLong>(stream.size()));
    std::vector<unsigned char> deflated(size);
    EXPECT_EQ(compress(deflated.data(), &size, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    packed.insert(packed.end(), deflated.begin(),
                  deflated.begin() + static_cast<std::ptrdiff_t>(size));
    return packed;
}

TEST(PackedRecord, DecodesExactWordsAndWidensSingleOnes) {
    std::vector<double> out(4);
    ASSERT_TRUE(unpack_record(good_record(), out));
    EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, static_cast<double>(0.1f), 3.0}));
}

TEST(PackedRecord, DamageIsRefused) {
    struct Case {
        const char* what;
        std::vector<unsigned char> packed;
        std::size_t words;
    };
    std::vector<unsigned char> flipped = good_record();
    flipped[flipped.size() / 2] ^= 0x10;  // caught by zlib's checks (the Adler-32 sum at the end)
    std::vector<unsigned char> wrong_size = good_record();
    wrong_size[0] += 1;  // the inflated size it announces
    const std::vector<unsigned char> good = good_record();
    const Case cases[] = {
        {"the record's words are not what the caller expects", good, 5},
        {"fewer words than the record", good, 3},
        {"cut short", std::vector<unsigned char>(good.begin(), good.end() - 3), 4},
        {"only the size", std::vector<unsigned char>(good.begin(), good.begin() + 4), 4},
        {"empty", {}, 4},
        {"a damaged byte", flipped, 4},
        {"a wrong inflated size", wrong_size, 4},
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.words);
        EXPECT_FALSE(unpack_record(c.packed, out)) << c.what;
    }
}

}  // namespace
}  // namespace dravik
