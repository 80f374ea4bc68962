// The signature index of one carving run: the header signatures of the
// enabled kinds, grouped by the block offset of one probe byte so that a
// block start costs one bucket look-up per group.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "carve_kind.h"

namespace carve {

struct Signature {
    const uint8_t* bytes;  // not copied; null when length is 0
    uint32_t length;       // 0 = no bytes: the test runs at every block start
    uint32_t offset;       // in the block
    HeaderTest* test;
    HeaderPrecheck* precheck;  // signatures without bytes: see precheck_of
    const KindStat* kind;
    // The first bytes (up to 8) as one little-endian word and the mask of
    // the bytes that count: most blocks are told apart without memcmp.
    uint64_t head;
    uint64_t head_mask;
};

struct SignatureGroup {
    uint32_t probe;  // block offset of the byte that picks the bucket
    bool has_bytes;
    std::array<std::vector<Signature>, 256> buckets;  // groups without bytes use bucket 0
};

class SignatureIndex {
public:
    // Adds to the pending list, kept in signature order: signatures without
    // bytes first, then by offset, then by their bytes over the shorter
    // length; a tie goes after the signatures it ties with.
    void add_signature(uint32_t offset, const uint8_t* bytes, uint32_t length, HeaderTest* test, const KindStat* kind);
    // Moves the pending signatures into groups. Groups with bytes stand in
    // the order of their probe offsets; the group of signatures without
    // bytes stands last, so a catch-all test never shadows a signature.
    void build();

    // Walks the groups for the block (read_size bytes valid) and returns the
    // first signature whose test accepts, with `found` filled; null when none.
    // Without `catch_all`, kinds without signature bytes are not tried.
    const Signature* lookup(const uint8_t* block, uint32_t read_size, const CarveFile* current, CarveFile* found,
                            bool catch_all = true) const;

    const std::list<SignatureGroup>& groups() const { return groups_; }
    size_t pending_count() const { return pending_.size(); }

private:
    // The groups laid out flat for the look-up, which runs at every block.
    // The groups with bytes come first, in probe order: group g probes
    // block[probes_[g]], and used_[g * 256 + byte] says whether that bucket
    // holds signatures, which are sigs_[starts_[g * 257 + byte] ..
    // starts_[g * 257 + byte + 1]). The signatures without bytes follow in
    // sigs_[catch_all_ ..). A block whose probe bytes hit no bucket (most
    // blocks) costs a load and a test per group.
    void flatten();
    void fill_first_pairs(const SignatureGroup& group);
    const Signature* try_range(uint32_t from, uint32_t to, const uint8_t* block, uint32_t read_size,
                               const CarveFile* current, CarveFile* found) const;

    std::vector<Signature> pending_;
    std::list<SignatureGroup> groups_;
    std::vector<uint32_t> probes_;
    std::vector<uint8_t> used_;
    std::vector<uint32_t> starts_;
    uint32_t catch_all_ = 0;
    // For the first group when it probes offset 0: bit (b0 << 8 | b1) is set
    // when a signature of the group may match a block opening with bytes
    // b0 b1. Most blocks are told apart by it alone.
    std::vector<uint64_t> first_pairs_;
    std::vector<Signature> sigs_;
};

// Signature order: <0 when a orders before b, 0 for a tie.
int compare_signatures(const Signature& a, const Signature& b);

}  // namespace carve
