#pragma once
// Where data records begin in a CSV file, learnt while its pages were read, so that a later
// page starts reading near its records instead of at the start of the file. What was learnt
// holds only for one state of the file (any change to it, even with its modification time set
// back, makes another) and one choice of delimiter and header; anything else starts afresh.
// Memory stays bounded: a full index keeps every other place.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/csv_options.hpp"

namespace engine {

struct CsvPageKey {
    CsvFileState file;
    char delimiter = ',';
    bool header = false;
    bool operator==(const CsvPageKey&) const = default;
};

// The first `records` data records lie wholly before byte `offset`, each read and checked.
struct CsvPlace {
    std::uint64_t records = 0;
    std::uint64_t offset = 0;
};

// The places one reading passes, no closer together than the index keeps them, and no more
// of them than it keeps.
class CsvPlaces {
public:
    explicit CsvPlaces(std::uint64_t from);
    void reached(std::uint64_t records, std::uint64_t offset);
    const std::vector<CsvPlace>& list() const { return places_; }

private:
    std::uint64_t last_offset_;
    std::uint64_t spacing_;
    std::vector<CsvPlace> places_;
};

class CsvPageIndex {
public:
    // Places are taken at least this many bytes apart, so a page reads little more than this
    // before its first record; a file too large for kMaxPlaces of them gets wider gaps.
    static constexpr std::uint64_t kSpacing = 1 << 20;
    static constexpr std::size_t kMaxPlaces = 4096;

    // The known place nearest before data record `records` + 1.
    std::optional<CsvPlace> nearest(const CsvPageKey& key, std::uint64_t records) const;
    // Adds what a successful reading under `key` passed.
    void learn(const CsvPageKey& key, const CsvPlaces& places);

private:
    CsvPageKey key_;
    std::vector<CsvPlace> places_;  // ascending in both records and offset
};

}  // namespace engine
