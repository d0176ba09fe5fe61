// Decoding of a packed record: inflate, then undo the byte planes and the delta coding of
// its exact words and float32 words, and lay the runs out as the record's doubles.
#include "packed_record.hpp"

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dravik {
namespace {

static_assert(std::endian::native == std::endian::little, "the tables are stored little-endian");

template <class T>
T read_le(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads a stream of words split into byte planes and delta-coded, word after word: each
// next() gathers the word's bytes from the planes and adds it to the running sum.
template <class Word>
class PlaneReader {
public:
    PlaneReader(const unsigned char* planes, std::size_t count) : planes_(planes), count_(count) {}

    Word next() {
        Word delta = 0;
        for (std::size_t k = 0; k < sizeof(Word); ++k)
            delta |= static_cast<Word>(planes_[k * count_ + i_]) << (8 * k);
        ++i_;
        total_ = static_cast<Word>(total_ + delta);
        return total_;
    }

private:
    const unsigned char* planes_;
    std::size_t count_;
    std::size_t i_ = 0;
    Word total_ = 0;
};

}  // namespace

bool unpack_record(std::span<const unsigned char> packed, std::span<double> out) {
    if (packed.size() < 4) return false;
    const auto size = read_le<std::uint32_t>(packed.data());
    if (size < 4) return false;
    std::vector<unsigned char> stream(size);
    uLongf inflated = size;
    if (uncompress(stream.data(), &inflated, packed.data() + 4,
                   static_cast<uLong>(packed.size() - 4)) != Z_OK ||
        inflated != size) {
        return false;
    }
    const std::uint32_t runs = read_le<std::uint32_t>(stream.data());
    if (runs > (size - 4) / 8) return false;
    const unsigned char* run_counts = stream.data() + 4;
    std::uint64_t exact = 0, single = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
        exact += read_le<std::uint32_t>(run_counts + 8 * r);
        single += read_le<std::uint32_t>(run_counts + 8 * r + 4);
    }
    const std::size_t start = 4 + 8 * std::size_t{runs};
    if (exact + single != out.size() || start + 8 * exact + 4 * single != size) return false;

    PlaneReader<std::uint64_t> exact_words(stream.data() + start, exact);
    PlaneReader<std::uint32_t> single_words(stream.data() + start + 8 * exact, single);
    std::size_t pos = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
        const std::uint32_t n_exact = read_le<std::uint32_t>(run_counts + 8 * r);
        const std::uint32_t n_single = read_le<std::uint32_t>(run_counts + 8 * r + 4);
        for (std::uint32_t k = 0; k < n_exact; ++k)
            out[pos++] = std::bit_cast<double>(exact_words.next());
        for (std::uint32_t k = 0; k < n_single; ++k)
            out[pos++] = static_cast<double>(std::bit_cast<float>(single_words.next()));
    }
    return true;
}

}  // namespace dravik
