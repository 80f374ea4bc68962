// Exact ends of media and byte-code kinds on small real files (fixtures/,
// made with sox, flac, ffmpeg and py_compile) and on damaged copies of them.
//
// The fixtures were made with:
//   sox -n -r 8000 -c 1 -b 16 m.wav synth 1.2 sine 300:900
//   flac -8 --blocksize=1152 --no-padding -o mono_lpc.flac m.wav
//   sox -n -r 8000 -c 2 -b 8 s8.wav synth 0.6 sine 440 sine 445; sox s8.wav -b 24 s24.wav
//   flac --blocksize=576 -o stereo_wasted.flac s24.wav
//   ffmpeg -filter_complex "sine=f=500:d=0.5:r=8000[a];sine=f=503:d=0.5:r=8000[b];[a][b]amerge"
//          -c:a flac -compression_level 8 ffmpeg.flac   (mid/side stereo)
//   python3.8 / 3.11 / 3.13: py_compile.compile('m.py', cfile='code_38.pyc') (and code_311, code_313)
//   ffmpeg -f lavfi -i testsrc=size=32x32:rate=5:duration=0.4 -c:v mpeg2video -f mpegts small.ts
//   (the same with -mpegts_m2ts_mode 1 small.m2ts; with -movflags frag_keyframe+empty_moov frag.mp4)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_harness.h"
#include "carve_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carve_test::fixture;
using carve_test::kind;

// `data` followed by 40 KiB of zeros or of random bytes.
Bytes with_tail(Bytes data, bool random, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 40960; ++i) data.push_back(random ? static_cast<uint8_t>(rng()) : 0);
    return data;
}

// A RIFF AVI chunk, then AVIX chunks: the layout of AVI files past 1 GiB.
// Each size counts the chunk's form and body (at least 12 bytes).
Bytes avi_with_avix(std::initializer_list<uint32_t> sizes) {
    Bytes s;
    bool first = true;
    for (uint32_t size : sizes) {
        const size_t at = s.size();
        s.resize(at + 8 + size, 0x5A);
        std::memcpy(&s[at], "RIFF", 4);
        for (int i = 0; i < 4; ++i) s[at + 4 + i] = static_cast<uint8_t>(size >> 8 * i);
        std::memcpy(&s[at + 8], first ? "AVI " : "AVIX", 4);
        if (first) {  // its chunks are followed: one JUNK chunk fills it
            std::memcpy(&s[at + 12], "JUNK", 4);
            for (int i = 0; i < 4; ++i) s[at + 16 + i] = static_cast<uint8_t>((size - 12) >> 8 * i);
        }
        first = false;
    }
    return s;
}

struct ExactCase {
    const char* name;
    const char* kind;
    const char* extension;
    Bytes data;
};

TEST(CarveMediaKinds, RealFilesEndExactly) {
    const ExactCase cases[] = {
        {"mono_lpc.flac", "flac", "flac", fixture("mono_lpc.flac")},
        {"stereo_wasted.flac", "flac", "flac", fixture("stereo_wasted.flac")},
        {"ffmpeg.flac", "flac", "flac", fixture("ffmpeg.flac")},
        {"code_38.pyc", "pyc", "pyc", fixture("code_38.pyc")},
        {"code_311.pyc", "pyc", "pyc", fixture("code_311.pyc")},
        {"code_313.pyc", "pyc", "pyc", fixture("code_313.pyc")},
        {"small.ts", "m2ts", "ts", fixture("small.ts")},
        {"small.m2ts", "m2ts", "m2ts", fixture("small.m2ts")},
        {"frag.mp4", "mov", "mp4", fixture("frag.mp4")},
        {"avi with avix", "riff", "avi", avi_with_avix({3000, 5001, 700})},
    };
    for (const ExactCase& c : cases) {
        for (bool random : {false, true}) {
            for (uint32_t block : {512u, 4096u}) {
                SCOPED_TRACE(std::string(c.name) + (random ? " random tail" : " zero tail") + " block " +
                             std::to_string(block));
                const auto out = carve_test::carve_alone(kind(c.kind), with_tail(c.data, random), block);
                ASSERT_TRUE(out.accepted);
                EXPECT_EQ(out.extension, c.extension);
                EXPECT_TRUE(out.ended_by_test);
                EXPECT_EQ(out.size, c.data.size());
            }
        }
    }
}

// A copy cut short or with a damaged byte ends after the last frame that
// still checks (frame starts from `flac -a`), never past what is left.
TEST(CarveMediaKinds, DamagedFlacEndsAfterItsLastGoodFrame) {
    const struct {
        const char* name;
        std::vector<uint64_t> frames;
    } files[] = {
        {"mono_lpc.flac", {108, 1151, 2254, 3248, 4127, 4974, 5758, 6722, 7520}},
        {"stereo_wasted.flac", {8348, 8780, 9200, 9629, 10059, 10501, 10932, 11359, 11780}},
        {"ffmpeg.flac", {8288, 8854, 9436, 9971, 10456, 10969, 11565}},
    };
    for (const auto& f : files) {
        const Bytes data = fixture(f.name);
        std::vector<uint64_t> ends(f.frames.begin() + 1, f.frames.end());
        ends.push_back(data.size());
        for (size_t k = 0; k < f.frames.size(); ++k) {
            const uint64_t start = f.frames[k], end = ends[k];
            // Cut inside frame k: the file ends where it starts.
            // (A cut inside the first frame's header leaves the frames
            // unknown: no end is given then.)
            for (uint64_t cut : {k == 0 ? start + 20 : start + 1, (start + end) / 2, end - 1}) {
                for (bool random : {false, true}) {
                    SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
                    const Bytes copy = with_tail(Bytes(data.begin(), data.begin() + cut), random);
                    const auto out = carve_test::carve_alone(kind("flac"), copy, 512);
                    EXPECT_TRUE(out.ended_by_test);
                    EXPECT_EQ(out.size, start);
                }
            }
            // A changed byte in the frame's audio data: its CRC-16 fails.
            Bytes copy = data;
            copy[start + (end - start) * 2 / 3] ^= 0x10;
            SCOPED_TRACE(std::string(f.name) + " damaged frame " + std::to_string(k));
            const auto out = carve_test::carve_alone(kind("flac"), with_tail(copy, true), 512);
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, start);
        }
    }
}

// Cut copies: byte code followed by zeros is still found, without an end
// (marshal data has no checksum: followed by random bytes a cut copy may
// seem to end anywhere); a transport stream cut between packets and
// followed by zeros or random bytes ends exactly at the cut.
TEST(CarveMediaKinds, CutCopiesDoNotGetAnEndPastTheCut) {
    for (const char* name : {"code_38.pyc", "code_311.pyc", "code_313.pyc"}) {
        const Bytes data = fixture(name);
        for (uint64_t cut = 17; cut < data.size(); cut += 37) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            const auto out =
                carve_test::carve_alone(kind("pyc"), with_tail(Bytes(data.begin(), data.begin() + cut), false));
            EXPECT_TRUE(out.accepted);
            EXPECT_FALSE(out.ended_by_test);
        }
    }
    for (const auto& [name, packet] : {std::pair{"small.ts", 188u}, std::pair{"small.m2ts", 192u}}) {
        const Bytes data = fixture(name);
        for (uint64_t cut = 10 * packet; cut < data.size(); cut += 3 * packet) {
            for (bool random : {false, true}) {
                SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
                const auto out =
                    carve_test::carve_alone(kind("m2ts"), with_tail(Bytes(data.begin(), data.begin() + cut), random));
                ASSERT_TRUE(out.accepted);
                EXPECT_TRUE(out.ended_by_test);
                EXPECT_EQ(out.size, cut);
            }
        }
    }
}

// The AVIX chunk that goes on with an AVI file is not a file of its own;
// elsewhere a RIFF chunk of any printable form is.
TEST(CarveMediaKinds, AvixChunkInsideARiffFileIsNoNewFile) {
    const Bytes avi = avi_with_avix({100, 4000});
    const Bytes avix(avi.begin() + 108, avi.end());
    const carve::Kind& riff = kind("riff");
    const carve::KindStat stat{0, &riff, 0};
    carve::CarveFile current = {};
    current.kind = &stat;
    EXPECT_FALSE(carve_test::carve_alone(riff, avix, 512, &current).accepted);
    EXPECT_TRUE(carve_test::carve_alone(riff, avix, 512).accepted);
}

}  // namespace
