/*
 * Records where data records begin, as (records, offset) pairs. CsvPlaces collects these during
 * one reading and takes a place only once the reading has moved at least its spacing past the last
 * place it took. CsvPageIndex keeps one sorted list for one key. learn merges a reading's places
 * into that list, and nearest binary-searches it. Both halve their list whenever it grows past
 * kMaxPlaces.
 */
#include "engine/csv_page_index.hpp"

#include <algorithm>
#include <iterator>

namespace engine {

namespace {

// Keeps every other place, so a file of any size costs at most kMaxPlaces of them.
void thin(std::vector<CsvPlace>& places) {
    // 4097 places keep indices 0, 2, …, 4096, which is 2049 of them. The first place always
    // survives.
    while (places.size() > CsvPageIndex::kMaxPlaces) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < places.size(); i += 2) places[kept++] = places[i];
        places.resize(kept);
    }
}

}  // namespace

CsvPlaces::CsvPlaces(std::uint64_t from) : last_offset_(from), spacing_(CsvPageIndex::kSpacing) {}

void CsvPlaces::reached(std::uint64_t records, std::uint64_t offset) {
    // The subtraction is unsigned, so offsets must not go back before the last offset taken.
    if (offset - last_offset_ < spacing_) return;
    places_.push_back({records, offset});
    last_offset_ = offset;
    if (places_.size() > CsvPageIndex::kMaxPlaces) {
        thin(places_);
        // After thinning, doubling the spacing keeps new places as sparse as the ones that were
        // kept.
        spacing_ *= 2;
    }
}

std::optional<CsvPlace> CsvPageIndex::nearest(const CsvPageKey& key, std::uint64_t records) const {
    // A place learnt for another file state, delimiter or header is never returned.
    if (key != key_) return std::nullopt;
    // This finds the first place with more records than asked for, and its predecessor is the
    // answer. With places at 100 and 250 records, asking for 200 returns the place at 100. Asking
    // for 50 returns none.
    auto after = std::upper_bound(places_.begin(), places_.end(), records,
                                  [](std::uint64_t n, const CsvPlace& place) { return n < place.records; });
    if (after == places_.begin()) return std::nullopt;
    return *std::prev(after);
}

void CsvPageIndex::learn(const CsvPageKey& key, const CsvPlaces& places) {
    if (key != key_) {
        key_ = key;
        places_.clear();
    }
    std::vector<CsvPlace> merged;
    merged.reserve(places_.size() + places.list().size());
    auto by_records = [](const CsvPlace& a, const CsvPlace& b) { return a.records < b.records; };
    std::merge(places_.begin(), places_.end(), places.list().begin(), places.list().end(),
               std::back_inserter(merged), by_records);
    // merge puts the index's own entry ahead of an equal one from the reading, so unique keeps the
    // existing place for a repeated record count.
    merged.erase(std::unique(merged.begin(), merged.end(),
                             [](const CsvPlace& a, const CsvPlace& b) { return a.records == b.records; }),
                 merged.end());
    thin(merged);
    places_ = std::move(merged);
}

}  // namespace engine
