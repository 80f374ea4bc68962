// A file whose structure breaks before its end (a PNG whose chunk CRC
// fails, a ZIP archive whose next member is not there, a database page that
// is not one, a JPEG whose entropy data another file's header interrupts, a
// PDF that ends before its "%%EOF", a movie whose media data is followed by
// no movie atom, a document whose FAT sector is not one, because other data
// lies where the rest of it was): it is kept as far as it is proven and
// marked broken, what the break hid from the header search is searched
// again, with one walk or several, and the rest is joined to it where its
// checksums prove the join.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_join.h"
#include "carve_loop.h"
#include "carve_run_helpers.h"
#include "carve_samples.h"

namespace {

using carve_test::AllKinds;
using carve_test::fixture;
using carve_test::MemorySource;

struct Found {
    uint64_t start;
    uint64_t size;
    std::string extension;
    bool broken;
    bool operator==(const Found&) const = default;
};

class ListSink : public carve::CarveSink {
public:
    bool stop_requested() override { return false; }
    void progress(uint64_t bytes) override { walked += bytes; }
    void finished(const carve::CarveFile& file, std::span<const carve::Run> runs) override {
        uint64_t total = 0;
        for (const carve::Run& run : runs) total += run.length;
        EXPECT_EQ(total, file.size);
        files.push_back(Found{file.start, file.size, file.extension ? file.extension : "", file.broken_at != 0});
        // As in the deep scan, text found without a signature claims nothing:
        // it may be a broken file's rest.
        if (file.broken_at != 0) {
            broken.push_back(file);
        } else if (!file.kind->kind->signatures.empty()) {
            claimed.insert(claimed.end(), runs.begin(), runs.end());
        }
    }
    std::vector<Found> files;
    std::vector<carve::CarveFile> broken;
    std::vector<carve::Run> claimed;  // pieces of the files found whole by a signature, in order
    uint64_t walked = 0;
};

void append(std::vector<uint8_t>& disk, const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    disk.insert(disk.end(), bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
    disk.resize((disk.size() + 4095) / 4096 * 4096, 0);
}

// A file cut at `cut`, with a whole file and random bytes between its
// pieces, and a file behind it.
struct SplitDisk {
    std::vector<uint8_t> file;
    std::vector<uint8_t> hidden = fixture("two_streams.ole");
    std::vector<uint8_t> behind = fixture("small.ts");
    std::vector<uint8_t> disk = std::vector<uint8_t>(4096, 0);
    uint64_t hidden_at, rest_at, behind_at;
    SplitDisk(const char* name, size_t cut, bool with_rest = true) : file(fixture(name)) {
        append(disk, file, 0, cut);
        hidden_at = disk.size();
        append(disk, hidden);  // where the cut file's rest was
        std::mt19937 random(3);
        for (int i = 0; i < 8192; ++i) disk.push_back(static_cast<uint8_t>(random() & 0x7F));
        rest_at = disk.size();
        if (with_rest) append(disk, file, cut);
        behind_at = disk.size();
        append(disk, behind);
        disk.resize(disk.size() + 8192, 0);
    }
};

// plasma.png: IDAT chunks at 111, 32891 and 65671; cut in the second one,
// it keeps 32891 bytes. parts.zip: members at 0, 2287, 5082 and 8351; cut
// in the third, it keeps that member's 36-byte header. notes.sqlite: 24
// pages of 4 KiB; cut at its 14th, it keeps the 13 before. plasma.jpg: its
// entropy data runs from 346 to its end; cut, it keeps what lies before
// the next file. pages.pdf: six pages of text, cut inside the compressed
// stream of its fourth page; it keeps the objects before, up to 4001.
// clip.mp4: its media data runs from 44 to 7476, its movie atom follows;
// cut, it keeps what comes before its media data. letter.doc: its
// directory and FAT are its last two sectors; cut, it keeps its header.
struct SplitCase {
    const char* name;
    size_t cut;
    const char* extension;
    uint64_t kept;
};
const SplitCase kSplits[] = {
    {"plasma.png", 40960, "png", 32891}, {"parts.zip", 8192, "zip", 5118}, {"notes.sqlite", 53248, "sqlite", 53248},
    {"plasma.jpg", 16384, "jpg", 16384}, {"pages.pdf", 4096, "pdf", 4001},
    {"clip.mp4", 4096, "mp4", 44}, {"letter.doc", 8192, "doc", 512}};

ListSink carve_disk(const std::vector<uint8_t>& disk, unsigned workers = 1, uint64_t segment = 64 << 10) {
    static const AllKinds kinds;
    const carve::Range range{0, disk.size() - 1};
    MemorySource source(disk);
    ListSink sink;
    carve::carve_ranges({&range, 1}, 512, kinds.index, source, sink, workers, segment);
    return sink;
}

TEST(CarveBroken, AFileCutByOtherDataKeepsWhatIsProvenAndHidesNothing) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(c.name);
        const SplitDisk split(c.name, c.cut);
        std::vector<Found> one;
        for (unsigned workers : {1u, 2u}) {
            for (uint64_t segment : {uint64_t{8 * 512}, uint64_t{64 << 10}}) {
                const ListSink sink = carve_disk(split.disk, workers, segment);
                EXPECT_EQ(sink.walked, split.disk.size());
                if (workers == 1 && one.empty()) {
                    one = sink.files;
                    continue;
                }
                EXPECT_EQ(sink.files, one) << workers << " workers, segments of " << segment;
            }
        }
        // The rests of the database and the PDF, and the document's first
        // piece, hold text, read as text files here; the deep scan drops
        // them once it has joined the file.
        std::erase_if(one, [&](const Found& f) { return f.extension == "txt"; });
        const std::vector<Found> expected = {{4096, c.kept, c.extension, true},
                                             {split.hidden_at, split.hidden.size(), "doc", false},
                                             {split.behind_at, split.behind.size(), "ts", false}};
        EXPECT_EQ(one, expected);
    }
}

// The rest is found behind the data between the pieces, proven by the
// checksums over the join (the cut chunk's CRC and every chunk's after it;
// every member's CRC-32), by every page of the rest parsing, by the image
// decoding cleanly to its end, by every object at its offset, by every
// sample where the movie atom says or by the FAT sector marking itself; not where
// no rest lies, nor in blocks a file found whole holds.
TEST(CarveBroken, ABrokenFileIsJoinedToItsRestOnlyWhereItsChecksumsProveIt) {
    for (const SplitCase& c : kSplits) {
        for (const bool with_rest : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (with_rest ? " with its rest" : " without"));
            const SplitDisk split(c.name, c.cut, with_rest);
            ListSink sink = carve_disk(split.disk);
            ASSERT_EQ(sink.broken.size(), 1u);
            std::sort(sink.claimed.begin(), sink.claimed.end(), [](auto& a, auto& b) { return a.start < b.start; });
            MemorySource source(split.disk);
            std::vector<carve::Run> pieces;
            carve::CarveFile file = sink.broken[0];
            const carve::JoinSpace space(source, sink.claimed, 512, 4096, split.disk.size(), split.disk.size());
            ASSERT_EQ(carve::join_broken(&file, &pieces, space), with_rest);
            if (!with_rest) continue;
            const std::vector<carve::Run> expected = {{4096, c.cut}, {split.rest_at, split.file.size() - c.cut}};
            ASSERT_EQ(pieces.size(), 2u);
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(pieces[i].start, expected[i].start);
                EXPECT_EQ(pieces[i].length, expected[i].length);
            }
            EXPECT_EQ(file.size, split.file.size());
            EXPECT_EQ(file.broken_at, 0u);

            // The same rest, held by a file found whole, is not taken.
            std::vector<carve::Run> claimed = sink.claimed;
            claimed.push_back({split.rest_at, 4096});
            std::sort(claimed.begin(), claimed.end(), [](auto& a, auto& b) { return a.start < b.start; });
            carve::CarveFile again = sink.broken[0];
            const carve::JoinSpace taken(source, claimed, 512, 4096, split.disk.size(), split.disk.size());
            EXPECT_FALSE(carve::join_broken(&again, &pieces, taken));
        }
    }
}

}  // namespace

// A foreign page right behind a database's first piece whose first byte
// passes for a leaf page's: the walk keeps it, the join finds it does not
// parse and breaks the database before it.
TEST(CarveBroken, AForeignPageThatPassedTheWalkIsLeftOutOfTheJoin) {
    const std::vector<uint8_t> db = fixture("notes.sqlite");
    const size_t cut = 53248;
    std::vector<uint8_t> disk(4096, 0);
    append(disk, db, 0, cut);
    std::mt19937 random(7);
    std::vector<uint8_t> foreign(4096 + 8192);
    for (uint8_t& byte : foreign) byte = static_cast<uint8_t>(random());
    foreign[0] = 13;  // a table leaf page's type
    append(disk, foreign);
    const uint64_t rest_at = disk.size();
    append(disk, db, cut);
    ListSink sink = carve_disk(disk);
    ASSERT_EQ(sink.broken.size(), 1u);
    EXPECT_EQ(sink.broken[0].broken_at, cut + 4096);  // the walk took the foreign page for one
    MemorySource source(disk);
    const carve::JoinSpace space(source, sink.claimed, 512, 4096, disk.size(), disk.size());
    carve::CarveFile file = sink.broken[0];
    std::vector<carve::Run> pieces;
    ASSERT_TRUE(carve::join_broken(&file, &pieces, space));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].start, 4096u);
    EXPECT_EQ(pieces[0].length, cut);
    EXPECT_EQ(pieces[1].start, rest_at);
    EXPECT_EQ(pieces[1].length, db.size() - cut);
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A WAVE file of 16-bit PCM samples of a tone, and a 24-bit BMP of a
// gradient, each of about 40 KiB.
std::vector<uint8_t> pcm_wave() {
    std::vector<uint8_t> w;
    const uint32_t samples = 20000;
    for (char c : std::string("RIFF")) w.push_back(static_cast<uint8_t>(c));
    put32(w, 36 + 2 * samples);
    for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(c));
    put32(w, 16);
    put16(w, 1), put16(w, 1), put32(w, 44100), put32(w, 88200), put16(w, 2), put16(w, 16);
    for (char c : std::string("data")) w.push_back(static_cast<uint8_t>(c));
    put32(w, 2 * samples);
    for (uint32_t i = 0; i < samples; ++i) put16(w, static_cast<uint16_t>(12000 * std::sin(i * 0.05)));
    return w;
}
std::vector<uint8_t> gradient_bmp() {
    const uint32_t width = 120, height = 110, row = width * 3;
    std::vector<uint8_t> b = {'B', 'M'};
    put32(b, 54 + row * height), put32(b, 0), put32(b, 54);
    put32(b, 40), put32(b, width), put32(b, height), put16(b, 1), put16(b, 24);
    for (int i = 0; i < 6; ++i) put32(b, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < row; ++x) b.push_back(static_cast<uint8_t>(x + 2 * y));
    return b;
}

// Samples and pixels hold no files: a file found where their structure says
// they go on means they were cut off there. They end there, broken, and the
// file between the pieces is found; whole, they keep their declared size.
// An executable whose section table is not where its header says keeps its
// headers, a movie whose next chunk header is not one keeps the chunks
// before, both broken, and what lay under the rest of them is searched
// again.
struct CutCase {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t kept;
};

TEST(CarveBroken, AFileWhoseStructureIsCutByAnotherEndsBeforeIt) {
    const std::vector<uint8_t> hidden = fixture("two_streams.ole");
    // table.elf: program headers end at 792, the section table is at 24912.
    // small.avi: its stream chunk at 7332 spans the cut.
    const CutCase cases[] = {{"wav", pcm_wave(), 8192},
                             {"bmp", gradient_bmp(), 8192},
                             {"elf", fixture("table.elf"), 792},
                             {"avi", fixture("small.avi"), 7332}};
    for (const auto& [name, file, kept] : cases) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> disk(4096, 0);
        append(disk, file, 0, 8192);
        const uint64_t hidden_at = disk.size();
        append(disk, hidden);
        append(disk, file, 8192);
        const uint64_t whole_at = disk.size();
        append(disk, file);
        disk.resize(disk.size() + 8192, 0);
        const std::vector<Found> expected = {{4096, kept, name, true},
                                             {hidden_at, hidden.size(), "doc", false},
                                             {whole_at, file.size(), name, false}};
        EXPECT_EQ(carve_disk(disk).files, expected);
    }
}
