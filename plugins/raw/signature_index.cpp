/*
 * Sorts header signatures into buckets by a probe byte, so that a block is compared only with the
 * signatures its own bytes select. add_signature() collects them in pending_, build() moves them
 * into groups, and flatten() copies the groups into the arrays that lookup() reads. A signature
 * added later is not found until build() runs again. The first accepting test wins, so the order
 * of groups and of signatures within a bucket decides the result.
 */
#include "signature_index.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace carve {

int compare_signatures(const Signature& a, const Signature& b) {
    const bool a_bytes = a.length != 0;
    const bool b_bytes = b.length != 0;
    if (a_bytes != b_bytes) return a_bytes ? 1 : -1;
    if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
    // A signature that is a prefix of another at the same offset ties with it: 50 4B and 50 4B 03
    // give 0, and the order of insertion decides.
    const uint32_t common = std::min(a.length, b.length);
    if (common == 0) return 0;
    return std::memcmp(a.bytes, b.bytes, common);
}

namespace {

// Inserts before the first element that `sig` orders before (ties after).
void insert_ordered(std::vector<Signature>& list, const Signature& sig) {
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const Signature& other) { return compare_signatures(sig, other) < 0; });
    list.insert(at, sig);
}

bool probe_inside(const SignatureGroup& group, const Signature& sig) {
    // The first test keeps the unsigned subtraction from wrapping when the probe lies before the
    // signature.
    return group.probe >= sig.offset && group.probe - sig.offset < sig.length;
}

}  // namespace

void SignatureIndex::add_signature(uint32_t offset, const uint8_t* bytes, uint32_t length, HeaderTest* test,
                                   const KindStat* kind) {
    Signature sig{
        length != 0 ? bytes : nullptr, length, offset, test, length == 0 ? precheck_of(test) : nullptr, kind, 0, 0};
    // Bytes 50 4B 03 04 give head 0x04034B50 and mask 0xFFFFFFFF. Bytes past the eighth are
    // compared through the caller's pointer, which must stay valid as long as the index is used.
    for (uint32_t i = 0; i < std::min<uint32_t>(length, 8); ++i) {
        sig.head |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        sig.head_mask |= uint64_t{0xFF} << (8 * i);
    }
    insert_ordered(pending_, sig);
}

void SignatureIndex::build() {
    // Going backwards takes the highest offsets first, so that longer signatures with lower
    // offsets can share their groups. After one at offset 4 has made a group with probe 4, an
    // 8-byte one at offset 0 joins it by its bytes[4], while a 4-byte one gets a new group with
    // probe 0. It also turns ties round: A added before B ends up behind B in a shared bucket.
    for (auto sig = pending_.rbegin(); sig != pending_.rend(); ++sig) {
        if (sig->length == 0) {
            // The group without bytes is kept at the end of the list.
            if (groups_.empty() || groups_.back().has_bytes) groups_.push_back(SignatureGroup{0, false, {}});
            insert_ordered(groups_.back().buckets[0], *sig);
            continue;
        }
        auto group = groups_.begin();
        for (; group != groups_.end() && group->has_bytes; ++group) {
            if (probe_inside(*group, *sig)) break;
            // Probes ascend, so once one lies past the signature, the later ones do too. Inserting
            // at this point keeps that order.
            if (group->probe > sig->offset) break;
        }
        if (group == groups_.end() || !group->has_bytes || !probe_inside(*group, *sig)) {
            group = groups_.insert(group, SignatureGroup{sig->offset, true, {}});
        }
        insert_ordered(group->buckets[sig->bytes[group->probe - sig->offset]], *sig);
    }
    pending_.clear();
    flatten();
}

void SignatureIndex::fill_first_pairs(const SignatureGroup& group) {
    first_pairs_.assign(65536 / 64, 0);
    // A signature opening with 50 4B sets pair 0x504B = 20555, which is bit 11 of word 321.
    // bytes[1] is the block's second byte because a signature in a group with probe 0 must itself
    // start at offset 0.
    auto set = [this](uint32_t pair) { first_pairs_[pair / 64] |= uint64_t{1} << (pair % 64); };
    for (uint32_t first = 0; first < 256; ++first) {
        for (const Signature& sig : group.buckets[first]) {
            if (sig.length >= 2) {
                set(first << 8 | sig.bytes[1]);
            } else {
                // A one-byte signature says nothing about the second byte, so all 256 pairs must
                // pass.
                for (uint32_t second = 0; second < 256; ++second) set(first << 8 | second);
            }
        }
    }
}

void SignatureIndex::flatten() {
    probes_.clear();
    used_.clear();
    starts_.clear();
    first_pairs_.clear();
    sigs_.clear();
    for (const SignatureGroup& group : groups_) {
        if (!group.has_bytes) continue;
        if (probes_.empty() && group.probe == 0) fill_first_pairs(group);
        probes_.push_back(group.probe);
        for (size_t b = 0; b < 256; ++b) {
            starts_.push_back(static_cast<uint32_t>(sigs_.size()));
            used_.push_back(group.buckets[b].empty() ? 0 : 1);
            sigs_.insert(sigs_.end(), group.buckets[b].begin(), group.buckets[b].end());
        }
        // The 257th start closes bucket 255, so the look-up can read start[b + 1] for it as for
        // the others.
        starts_.push_back(static_cast<uint32_t>(sigs_.size()));
    }
    catch_all_ = static_cast<uint32_t>(sigs_.size());
    for (const SignatureGroup& group : groups_) {
        if (!group.has_bytes) sigs_.insert(sigs_.end(), group.buckets[0].begin(), group.buckets[0].end());
    }
}

namespace {

// Zeroes the scratch record by copying an empty one: for this size the
// compiler emits plain vector moves, where a memset (or a loop of zero
// stores) becomes a string instruction that costs more than most header
// tests.
void clear(CarveFile* file) {
    static_assert(std::is_trivially_copyable_v<CarveFile>);
    static const CarveFile kEmpty = {};
    std::memcpy(static_cast<void*>(file), &kEmpty, sizeof kEmpty);
}

// The signature's bytes match the block (for one without bytes: its
// precheck passes, or it has none).
bool bytes_match(const Signature& sig, const uint8_t* block, uint32_t read_size) {
    if (!inside(read_size, sig.offset, sig.length)) return false;
    if (sig.length == 0) return sig.precheck == nullptr || sig.precheck(block, read_size);
    // The word load touches 8 bytes even for a shorter signature. For 4 bytes at offset 508 of a
    // 512-byte read it would run to 516, so that case falls to the plain memcmp below.
    if (inside(read_size, sig.offset, 8)) {
        uint64_t word;
        std::memcpy(&word, block + sig.offset, 8);
        if ((word & sig.head_mask) != sig.head) return false;
        return sig.length <= 8 || std::memcmp(block + sig.offset + 8, sig.bytes + 8, sig.length - 8) == 0;
    }
    return std::memcmp(block + sig.offset, sig.bytes, sig.length) == 0;
}

}  // namespace

// Runs the header tests of sigs_[from .. to) whose bytes match, in order.
const Signature* SignatureIndex::try_range(uint32_t from, uint32_t to, const uint8_t* block, uint32_t read_size,
                                           const CarveFile* current, CarveFile* found) const {
    for (uint32_t i = from; i < to; ++i) {
        const Signature& sig = sigs_[i];
        if (!bytes_match(sig, block, read_size)) continue;
        // A rejected test may leave fields set, so the record is emptied before each test.
        clear(found);
        found->kind = sig.kind;
        if (sig.test(block, read_size, 1, current, found) != 0) {
            found->kind = sig.kind;
            return &sig;
        }
    }
    return nullptr;
}

// The returned pointer leads into sigs_ and holds only until the next build(). On null, `found`
// may still carry what the last rejected test wrote.
const Signature* SignatureIndex::lookup(const uint8_t* block, uint32_t read_size, const CarveFile* current,
                                        CarveFile* found, bool catch_all) const {
    const size_t groups = probes_.size();
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t probe = probes_[g];
        if (probe >= read_size) continue;
        const uint8_t b = block[probe];
        if (used_[g * 256 + b] == 0) continue;
        // Only a filter: a set bit still leads to the full comparison, and a clear one skips the
        // group. It reads block[1], hence the size test.
        if (g == 0 && !first_pairs_.empty() && read_size >= 2) {
            const uint32_t pair = uint32_t{b} << 8 | block[1];
            if ((first_pairs_[pair / 64] >> (pair % 64) & 1) == 0) continue;
        }
        const uint32_t* start = starts_.data() + g * 257 + b;
        if (const Signature* sig = try_range(start[0], start[1], block, read_size, current, found)) return sig;
    }
    if (!catch_all) return nullptr;
    return try_range(catch_all_, static_cast<uint32_t>(sigs_.size()), block, read_size, current, found);
}

}  // namespace carve
