// The HFS+ plug-in on whole volumes behind a memory-backed device: images
// made by xorriso (an Apple partition map with an HFS+ volume inside) and
// by the test image builder (fragmented catalogs, files continued in the
// extents overflow file, HFSX), plus damaged catalog B-trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "hplus_volume.h"
#include "image_tools.h"
#include "plugin_volume.h"

using testing_support::load_image;
using testing_support::pattern;
using testing_support::ScratchDir;
using testing_support::sh;

namespace {

// The first 512-byte aligned offset whose byte 1024 starts an HFS+ or HFSX
// volume header (the partition inside an Apple partition map).
uint64_t volume_offset(const std::vector<std::byte>& image) {
    // The bound at + 1026 keeps both signature bytes inside the image. An image shorter than 1026
    // bytes never enters the loop.
    for (size_t at = 0; at + 1026 <= image.size(); at += 512) {
        const char a = static_cast<char>(image[at + 1024]), b = static_cast<char>(image[at + 1025]);
        if (a == 'H' && (b == '+' || b == 'X')) return at;
    }
    // A header found at offset 0 and no header at all give the same 0, so an image without a
    // partition map is taken from its first byte.
    return 0;
}

// One table serves both kinds of image in these tests. Each Volume below hands it to its base
// class, so a change here reaches every test that mounts an image.
const testing_support::VolumeCalls kHplusCalls = [] {
    testing_support::VolumeCalls calls;
    calls.check = hfsp_file_system_check;
    calls.mount = hplus::qv_hfsplus_init;
    calls.get_init_data = qv_get_file_system_init_info;
    // The table's scan slot takes untyped pointers, so this lambda restores the two types.
    // Whatever calls it must pass the mounted instance first and a scan_request second.
    calls.scan = [](void* inst, void* request) {
        return hplus::qv_hfsplus_log_and_normal_scan_file(static_cast<qv_file_system_init_info*>(inst),
                                                          static_cast<scan_request*>(request));
    };
    calls.release = hplus::qv_free_hplusvol;
    // The start is searched for rather than fixed, because xorriso puts the volume inside a
    // partition map while the builder's volume has its header at byte 1024 of the image.
    calls.start_of = volume_offset;
    calls.strict_scan = true;
    return calls;
}();

// A partition claimed by the plug-in's check, mounted and scanned.
class Volume : public testing_support::PluginVolume {
public:
    // Tests read claimed() and inst() straight after construction, so bytes that are to be damaged
    // must be changed in the image before a Volume is made from it.
    explicit Volume(std::vector<std::byte>& image) : PluginVolume(kHplusCalls, image) {}
};

// ---- xorriso images -----------------------------------------------------------

class XorrisoImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::have_tools({"xorriso"})) GTEST_SKIP() << "xorriso missing";
    }
    // Writes the file below src, the folder make() packs, and remembers its bytes under the same
    // relative path, which is later the key into the scanned tree. Files put after make() would be
    // in files_ but not in the image.
    void put(const std::string& path, const std::string& data) {
        const auto file = dir_.file("src") / path;
        std::filesystem::create_directories(file.parent_path());
        testing_support::write_file(file, data);
        files_[path] = data;
    }
    std::vector<std::byte> make() {
        sh("xorriso -as mkisofs -hfsplus -o " + dir_.file("img.iso").string() + " " + dir_.file("src").string());
        return load_image(dir_.file("img.iso"));
    }
    ScratchDir dir_;
    std::map<std::string, std::string> files_;
};

TEST_F(XorrisoImage, LiveTreeIsListedWithUtf16NamesAndEveryFileReadsBackExactly) {
    put("a.txt", "hello");
    // The e is written as \x65 because a hex escape takes every hex digit that follows: "\x9Fe"
    // would be read as one longer escape instead of the byte 9F and a letter.
    put("Stra\xC3\x9F\x65 \xCE\xB1.txt", pattern(3000, 1));
    put("sub/big.bin", pattern(100000, 2));
    put("sub/co:lon.txt", "colon");
    put("sub/deeper/empty.dat", "");
    std::vector<std::byte> image = make();
    Volume volume(image);
    ASSERT_TRUE(volume.claimed());
    EXPECT_EQ(volume.par().par_volume->file_system, hplus::kTypeHfsPlus);
    EXPECT_EQ(1u << volume.par().par_volume->unit_shift, volume.inst()->block_size);
    ASSERT_NE(volume.inst(), nullptr);
    volume.scan();
    // ':' is stored as '/' on disk; the entry shows it as ':' again.
    EXPECT_EQ(volume.listing(),
              "Stra\xC3\x9F\x65 \xCE\xB1.txt 3000\n"
              "a.txt 5\n"
              "sub/\n"
              "sub/big.bin 100000\n"
              "sub/co:lon.txt 5\n"
              "sub/deeper/\n"
              "sub/deeper/empty.dat 0\n");
    // The tree is keyed by path. Each path is checked with count() first, because operator[] on a
    // missing path would insert a null entry that the next line dereferences.
    auto tree = volume.tree();
    for (const auto& [path, data] : files_) {
        ASSERT_TRUE(tree.count(path)) << path;
        qv_scan_file_info* e = tree[path];
        EXPECT_EQ(e->name_space_type, 1);
        EXPECT_EQ(volume.read(e), data) << path;
    }
    // A second mount of the partition is the same instance.
    EXPECT_EQ(hplus::qv_hfsplus_init(&volume.par()), 1);
    EXPECT_EQ(qv_get_file_system_init_info(&volume.par()), volume.inst());
}

TEST(HplusTime, SecondsSince1904AreDecodedAsUtc) {
    qv_scan_file_info e = {};
    qv_entry_time t = {};
    // 2082844800 is the number of seconds from 1904-01-01 to 1970-01-01, and 1588748889 is the
    // Unix time of the date. The ull suffix makes the sum, 3671593689, a 64-bit one.
    e.time = 2082844800ull + 1588748889;  // 2020-05-06 07:08:09 UTC
    hplus::qv_hfsplus_parse_time(&e, &t);
    EXPECT_EQ(t.year, 2020);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 7);
    EXPECT_EQ(t.minute, 8);
    EXPECT_EQ(t.second, 9);
    // Zero stands for no date. t still holds 2020 from the call before, so a year of 0 shows that
    // the parser overwrote the old result and did not merely return early.
    e.time = 0;
    hplus::qv_hfsplus_parse_time(&e, &t);
    EXPECT_EQ(t.year, 0);
}

// ---- Images of the test image builder -------------------------------------------

bool have_builder() { return testing_support::have_tools({"python3"}) && std::filesystem::exists(HPLUS_IMAGE_BUILDER); }

// A live file or folder of the builder's manifest.
struct Truth {
    // The manifest's word, "file" or "folder". The tests map it to different entry types for live
    // and for deleted items.
    std::string type;
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // start block, block count
    std::string sha256;                                  // files
    uint32_t id = 0, modified = 0;
};

// What the tests know about an image without asking the plug-in: its bytes, where the catalog and
// journal lie, and the items a scan should find. It is a plain value, so a test can keep an intact
// copy and damage another.
struct Built {
    std::vector<std::byte> image;
    uint32_t block_size = 0;
    uint64_t catalog_start = 0;  // first block of the catalog file
    uint32_t node_size = 0, root = 0, depth = 0;
    std::map<std::string, Truth> live, deleted;  // by path without the leading '/'
    std::string stale_name;                      // the stale record of a reused id
    std::vector<size_t> node_copies;             // image offsets of the journal's old nodes
    uint64_t journal_offset = 0, journal_size = 0, journal_info_block = 0;
};

// Builds an image from a layout and reads the manifest back as lines.
Built build(const ScratchDir& dir, const std::string& layout) {
    Built b;
    testing_support::write_file(dir.file("layout.json"), layout);
    // The file names inside dir are fixed, so building twice in one ScratchDir overwrites the
    // first image and manifest. The returned Built does not depend on them, since the image is
    // loaded into memory.
    sh(std::string("python3 ") + HPLUS_IMAGE_BUILDER + " --layout " + dir.file("layout.json").string() + " --out " +
       dir.file("b.img").string() + " --manifest " + dir.file("m.json").string());
    // The script turns the JSON into whitespace-separated fields that the stream operators below
    // can read. Empty extents and hashes become "-" so that no column vanishes, the path comes
    // last because it may hold spaces, and the root folder is dropped. The field order here and
    // the reading order below must change together.
    const std::string flatten =
        "import json,sys; m=json.load(open(sys.argv[1])); g=m['geometry']; j=m['journal']; r=m['reused_id']; "
        "sys.stdout=open(sys.argv[2], 'w'); "
        "print(g['block_size'], g['catalog_extents'][0][0], g['catalog_node_size'], g['catalog_root_node'], "
        "g['catalog_tree_depth']); "
        "[print(k, e['type'], e['size'], ','.join('%d:%d' % tuple(x) for x in e.get('extents', [])) or '-', "
        "e['sha256'] or '-', e['id'], e['modified'], e['path'][1:]) "
        "for k in ('live', 'deleted') for e in m[k] if e['path'] != '/']; "
        "j and print('journal', j['offset'], j['size'], j['info_block']); "
        "j and [print('copy', c['image_offset']) for c in j['node_copies']]; "
        "r and print('stale', r['stale_name'])";
    testing_support::write_file(dir.file("flatten.py"), flatten);
    sh("python3 " + dir.file("flatten.py").string() + " " + dir.file("m.json").string() + " " +
       dir.file("m.txt").string());
    std::istringstream in(testing_support::read_file(dir.file("m.txt")));
    in >> b.block_size >> b.catalog_start >> b.node_size >> b.root >> b.depth;
    // The first word of a line decides how the rest is read. Lines tagged journal, copy and stale
    // are handled first; what remains is a live or deleted item.
    for (std::string tag; in >> tag;) {
        if (tag == "journal") {
            in >> b.journal_offset >> b.journal_size >> b.journal_info_block;
            continue;
        }
        if (tag == "copy") {
            size_t at = 0;
            in >> at;
            b.node_copies.push_back(at);
            continue;
        }
        if (tag == "stale") {
            // getline takes the rest of the line, so a name with spaces stays whole. std::ws first
            // skips the blank left after the tag.
            std::getline(in >> std::ws, b.stale_name);
            continue;
        }
        Truth t;
        std::string runs, path;
        in >> t.type >> t.size >> runs >> t.sha256 >> t.id >> t.modified;
        std::getline(in >> std::ws, path);
        std::istringstream r(runs);
        // Splits the runs at commas and each run at its colon: "120:3,200:1" gives the pairs (120,
        // 3) and (200, 1). A lone "-" means no extents and leaves the list empty.
        for (std::string piece; std::getline(r, piece, ',');) {
            if (piece == "-") continue;
            const size_t colon = piece.find(':');
            t.extents.emplace_back(std::stoull(piece.substr(0, colon)), std::stoull(piece.substr(colon + 1)));
        }
        (tag == "live" ? b.live : b.deleted)[path] = t;
    }
    b.image = load_image(dir.file("b.img"));
    return b;
}

// A file's bytes taken straight from the image at its manifest extents.
std::string truth_bytes(const Built& b, const Truth& t) {
    // Whole blocks are joined in extent order and the slack of the last one is cut off. For 60000
    // bytes in 2048-byte blocks that is 30 blocks, or 61440 bytes, trimmed to 60000. This makes it
    // a check of the plug-in's run handling that does not use the plug-in.
    std::string out;
    for (const auto& [start, count] : t.extents) {
        const auto* at = reinterpret_cast<const char*>(b.image.data()) + start * b.block_size;
        out.append(at, count * b.block_size);
    }
    out.resize(t.size);
    return out;
}

// The small 512-byte nodes spread the catalog over many leaves and give it index nodes, which the
// damage tests need. The eleven fragments of frag.bin exceed the eight extents a catalog record
// can hold, so the remainder goes to the extents overflow file.
std::string many_files_layout(bool hfsx, bool fragment_catalog) {
    std::ostringstream l;
    l << R"({"hfsx": )" << (hfsx ? "true" : "false") << R"(, "block_size": 2048, "catalog_node_size": 512, )"
      << R"("fragment_catalog": )" << (fragment_catalog ? "true" : "false") << R"(, "tree": [)"
      << R"({"path": "/big/frag.bin", "type": "file", "data": {"seed": 7, "size": 60000}, "fragments": 11},)"
      << R"({"path": "/a:b.txt", "type": "file", "data": {"text": "colon"}},)"
      << R"({"path": "/empty", "type": "folder"})";
    for (int i = 0; i < 40; ++i) {
        // i % 4 deals the 40 files out to d0 to d3, ten each. Sizes run from 100 to 3883 bytes, so
        // some files fit in one 2048-byte block and others need two.
        l << R"(, {"path": "/d)" << i % 4 << "/file" << i << R"(.dat", "type": "file", "data": {"seed": )" << i
          << R"(, "size": )" << 100 + i * 97 << "}}";
    }
    l << "]}";
    return l.str();
}

// The parameter chooses the format: false builds an HFS+ volume, true an HFSX one. Each TEST_P
// body runs once for both.
class BuiltImage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!have_builder()) GTEST_SKIP() << "python3 or the image builder missing";
    }
    ScratchDir dir_;
};

TEST_P(BuiltImage, FragmentedCatalogAndOverflowExtentsReadBackExactly) {
    const bool hfsx = GetParam();
    Built b = build(dir_, many_files_layout(hfsx, true));
    // Guards the fixture: with eight extents or fewer the overflow file would not be needed, and
    // the checks on frag.bin below would prove nothing about it.
    ASSERT_GT(b.live["big/frag.bin"].extents.size(), 8u);
    Volume volume(b.image);
    ASSERT_TRUE(volume.claimed());
    EXPECT_EQ(volume.par().par_volume->file_system, hfsx ? hplus::kTypeHfsx : hplus::kTypeHfsPlus);
    ASSERT_NE(volume.inst(), nullptr);
    volume.scan();
    auto tree = volume.tree();
    // Together with the lookup of every manifest path below, equal counts also rule out extra
    // entries.
    EXPECT_EQ(tree.size(), b.live.size());
    for (const auto& [path, truth] : b.live) {
        ASSERT_TRUE(tree.count(path)) << path;
        qv_scan_file_info* e = tree[path];
        EXPECT_EQ(e->type, truth.type == "folder" ? QV_ENTRY_FOLDER : QV_ENTRY_FILE) << path;
        if (truth.type == "folder") continue;
        EXPECT_EQ(e->size, truth.size) << path;
        EXPECT_EQ(volume.read(e), truth_bytes(b, truth)) << path;
    }
    // The file continued in the extents overflow file lacks runs in its
    // entry; opening it twice rebuilds them each time, the entry unchanged.
    qv_scan_file_info* frag = tree["big/frag.bin"];
    EXPECT_EQ(frag->flags & QV_FLAG_RUNS_COMPLETE, 0);
    EXPECT_EQ(frag->file_block_sec, 8);
    EXPECT_EQ(volume.read(frag), volume.read(frag));
    EXPECT_EQ(frag->file_block_sec, 8);
}

// Folder contents through the table's slot: every child of a folder whose
// records fill many 512-byte leaves, the root's top level, and nothing for
// an id without a thread record. Names come back as stored ('/' for ':').
TEST_P(BuiltImage, FolderContentsListExactlyTheChildrenAcrossLeaves) {
    Built b = build(dir_, many_files_layout(GetParam(), false));
    ASSERT_EQ(b.node_size, 512u);  // one file record per leaf: d0's ten span ten
    Volume volume(b.image);
    ASSERT_NE(volume.inst(), nullptr);
    using List = qv_hfsplus_dir_item* (*)(qv_file_system_init_info*, uint64_t);
    // The slot has to be cast back to the function's own signature before the call. If the
    // function's parameters change, this alias must follow, since the cast hides a mismatch from
    // the compiler.
    const auto list = reinterpret_cast<List>(volume.inst()->methods->folder_contents);
    ASSERT_NE(list, nullptr);
    // Copies the linked list into a map from name to id and frees the list before returning, so
    // nothing the caller keeps points into it.
    const auto children = [&](uint64_t id) {
        std::map<std::string, uint32_t> found;
        qv_hfsplus_dir_item* head = list(volume.inst(), id);
        for (const qv_hfsplus_dir_item* i = head; i != nullptr; i = i->next) {
            std::string name;
            for (uint32_t u = 0; u < i->name_len; ++u) {
                // Names are big-endian UTF-16, and name_len counts 16-bit units. The byte at 2 * u
                // + 1 is the low half of unit u, which is enough for the ASCII names of this
                // layout. The stored "a/b.txt" becomes "a:b.txt" to match the manifest.
                const char c = static_cast<char>(i->name[2 * u + 1]);
                name += c == '/' ? ':' : c;
            }
            // The raw catalog key has eight bytes before its name: the key length, the parent id
            // and the name length. For "file0.dat", nine units, the record must therefore be at
            // least 8 + 18 = 26 bytes long.
            EXPECT_GE(i->record_len, 8u + 2 * i->name_len) << name;
            EXPECT_EQ(std::memcmp(i->record + 8, i->name, 2 * i->name_len), 0) << name;
            found[name] = i->folder_id;
        }
        // Freeing the head releases the list, so this has to come after the last use of any item.
        qv_hfsplus_free_dir_entry_data(head);
        return found;
    };
    // Picks the manifest items whose parent is the given folder, with "" for the top level. For a
    // path without a slash, slash is npos and slash + 1 wraps to 0, so the whole path becomes the
    // name.
    const auto truth = [&](const std::string& folder) {
        std::map<std::string, uint32_t> want;
        for (const auto& [path, t] : b.live) {
            const size_t slash = path.rfind('/');
            if ((slash == std::string::npos ? "" : path.substr(0, slash)) == folder)
                want[path.substr(slash + 1)] = t.id;
        }
        return want;
    };
    EXPECT_EQ(children(b.live["d0"].id), truth("d0"));
    // Keeps the comparison above from passing on two empty maps: 40 files over four folders make
    // ten for d0.
    EXPECT_EQ(truth("d0").size(), 10u);
    EXPECT_EQ(children(hplus::kRootFolderId), truth(""));
    // An empty folder and an unknown id both give an empty list. The log tells them apart, which
    // is why the message for 0x7FFFFF00, or 2147483392, is looked for below.
    EXPECT_TRUE(children(b.live["empty"].id).empty());
    EXPECT_TRUE(children(0x7FFFFF00).empty());
    // Bit 32 is set on top of d0's id. If the function cut the id to 32 bits, it would list d0's
    // ten files here.
    EXPECT_TRUE(children(uint64_t{1} << 32 | b.live["d0"].id).empty());
    EXPECT_NE(volume.log().find("MODE :hplusvol FUNC :qv_hfsplus_get_dir_entry_data() TYPE:10 PAR :2 folder 2147483392 "
                                "is not found in the catalog"),
              std::string::npos)
        << volume.log();
}

INSTANTIATE_TEST_SUITE_P(HfsPlusAndHfsx, BuiltImage, ::testing::Bool());

// ---- Damaged catalog trees ----------------------------------------------------------

void put16(std::vector<std::byte>& image, size_t at, uint32_t v) {
    // HFS+ stores its numbers big-endian, so the high byte goes first: 0x5501 is written as 55 01.
    // Bits above the low 16 are dropped.
    image[at] = std::byte(v >> 8);
    image[at + 1] = std::byte(v);
}
void put32(std::vector<std::byte>& image, size_t at, uint32_t v) {
    put16(image, at, v >> 16);
    put16(image, at + 2, v & 0xFFFF);
}
uint32_t get16(const std::vector<std::byte>& image, size_t at) {
    return std::to_integer<uint32_t>(image[at]) << 8 | std::to_integer<uint32_t>(image[at + 1]);
}

// One way to break an intact catalog, together with a piece of the message the plug-in must log
// for it.
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must find
    // their targets through the Built they are given.
    void (*apply)(Built& b);
    const char* logged;
};

// Counts on from the catalog's first block, so the result is right only for nodes within the
// catalog's first extent; the layouts damaged through it do not request a fragmented catalog. With
// start block 10, 2048-byte blocks and 512-byte nodes, node 3 is at 20480 + 1536 = 22016.
size_t node_at(const Built& b, uint32_t n) { return b.catalog_start * b.block_size + size_t{n} * b.node_size; }
// Where the child pointer of record `i` of index node n stands.
size_t child_at(const Built& b, uint32_t n, uint32_t i) {
    const size_t node = node_at(b, n);
    // The table of record offsets grows backwards from the node's end. In a 512-byte node the
    // offset of record 0 is at byte 510 and that of record 1 at byte 508.
    const size_t record = node + get16(b.image, node + b.node_size - 2 * (i + 1));
    // A record starts with a 16-bit key length that does not count itself. The child pointer
    // follows the key: with a key length of 20 it is 22 bytes into the record.
    return record + 2 + get16(b.image, record);
}

// The first two entries redirect the root's first child. The third changes the offset of the
// root's record 1, four bytes before the node's end, to a value far beyond the node. The fourth
// writes to node 0, the header node, whose tree depth follows its 14-byte descriptor.
const Damage kDamages[] = {
    {"child pointing at its own node", [](Built& b) { put32(b.image, child_at(b, b.root, 0), b.root); },
     "already visited"},
    {"child past the tree file", [](Built& b) { put32(b.image, child_at(b, b.root, 0), 0x7FFFFFF0); },
     "outside the tree file"},
    {"record offset outside the node", [](Built& b) { put16(b.image, node_at(b, b.root) + b.node_size - 4, 0xFFF0); },
     "leaves the node"},
    {"tree shallower than it is", [](Built& b) { put16(b.image, node_at(b, 0) + 14, 1); },
     "deeper than the tree's depth"},
};

TEST(HplusDamage, DamagedCatalogNodesGivePartialResultsAndAreLogged) {
    if (!have_builder()) GTEST_SKIP() << "python3 or the image builder missing";
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        ScratchDir dir;
        Built b = build(dir, many_files_layout(false, false));
        // With a depth of one the root would be a leaf, and child_at() would overwrite file data
        // instead of a child pointer.
        ASSERT_GE(b.depth, 2u);
        damage.apply(b);
        Volume volume(b.image);
        ASSERT_NE(volume.inst(), nullptr);
        volume.scan();
        size_t found = 0;
        for (const auto& [path, e] : volume.tree()) {
            // Partial results may miss items but not invent them. Paths starting with LOST_FILE
            // are accepted because they are not in the manifest by nature.
            if (b.live.count(path) == 0 && path.rfind("LOST_FILE", 0) != 0) ADD_FAILURE() << "unexpected " << path;
            found += e->type == QV_ENTRY_FILE || e->type == QV_ENTRY_FOLDER;
        }
        // Proves that the damage was really met: had the scan found everything, the log check
        // alone would say little about partial results.
        EXPECT_LT(found, b.live.size());
        EXPECT_NE(volume.log().find(damage.logged), std::string::npos) << volume.log();
    }
}

TEST(HplusDamage, UnreadableCatalogMakesTheMountFail) {
    if (!have_builder()) GTEST_SKIP() << "python3 or the image builder missing";
    ScratchDir dir;
    Built b = build(dir, many_files_layout(false, false));
    // The volume header is at 1024, the catalog's fork data 272 bytes into it and the first extent
    // 16 bytes into that. The signature stays intact, so the check still claims the volume, and
    // the failure shows only in the null instance.
    put32(b.image, 1024 + 272 + 16, 0x7FFFFFF0);  // the catalog's first extent
    Volume volume(b.image);
    EXPECT_TRUE(volume.claimed());
    EXPECT_EQ(volume.inst(), nullptr);
}

// ---- The journal's old catalog nodes ----------------------------------------------

std::string sha256(const ScratchDir& dir, const std::string& data) {
    // The data goes through a file because it may hold zero bytes and quotes that would not
    // survive a command line. Each call overwrites data.bin and sha.txt in dir.
    testing_support::write_file(dir.file("data.bin"), data);
    sh("python3 -c \"import hashlib,sys; open(sys.argv[2], 'w').write(hashlib.sha256(open(sys.argv[1], 'rb')"
       ".read()).hexdigest())\" " +
       dir.file("data.bin").string() + " " + dir.file("sha.txt").string());
    return testing_support::read_file(dir.file("sha.txt"));
}

// Deleted files with several journal copies (the newest by modification
// date in the middle; two copies of equal date), a deleted folder holding a
// deleted file, and a stale record whose id a live file uses again.
const char* kJournalLayout = R"({"tree": [
  {"path": "/Docs/keep.txt", "data": {"text": "kept\n"}},
  {"path": "/Music/song.mp3", "data": {"seed": 3, "size": 5000}}],
 "journal_deleted": [
  {"path": "/Docs/newer.bin", "data": {"seed": 4, "size": 9000}, "fragments": 3,
   "copies": [{"modified": 3700000000}, {"modified": 3700000100}, {"modified": 3700000050}]},
  {"path": "/Docs/sa:me.txt", "data": {"text": "same date\n"},
   "copies": [{"modified": 3700000000}, {"modified": 3700000000}]},
  {"path": "/Old", "type": "folder"},
  {"path": "/Old/inner.dat", "data": {"seed": 5, "size": 3000}}],
 "journal_reused_id": "/Music/song.mp3"})";

class JournalImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_builder()) GTEST_SKIP() << "python3 or the image builder missing";
        // GTEST_SKIP returns from SetUp, so the build is not attempted without python3. Otherwise
        // each test gets a freshly built image.
        b_ = build(dir_, kJournalLayout);
    }
    ScratchDir dir_;
    Built b_;
};

TEST_F(JournalImage, DeletedItemsAreListedUnderTheirFoldersAndReadBackExactly) {
    Volume volume(b_.image);
    ASSERT_NE(volume.inst(), nullptr);
    volume.scan();
    auto tree = volume.tree();
    // No item may appear twice, although several have more than one journal copy, and the stale
    // record must not add an entry.
    EXPECT_EQ(tree.size(), b_.live.size() + b_.deleted.size());
    for (const auto& [path, truth] : b_.deleted) {
        ASSERT_TRUE(tree.count(path)) << path;
        qv_scan_file_info* e = tree[path];
        EXPECT_EQ(e->type, truth.type == "folder" ? QV_ENTRY_LOST_FOLDER : QV_ENTRY_DELETED_FILE) << path;
        EXPECT_EQ(e->file_id, truth.id) << path;
        if (truth.type == "folder") continue;
        EXPECT_EQ(e->size, truth.size) << path;
        // The content is compared with the manifest's hash rather than with the bytes at the
        // manifest's extents, so this does not rely on where the deleted file lay.
        EXPECT_EQ(sha256(dir_, volume.read(e)), truth.sha256) << path;
    }
    for (const auto& [path, e] : tree) EXPECT_EQ(path.find(b_.stale_name), std::string::npos) << path;
    EXPECT_EQ(tree["Music/song.mp3"]->type, QV_ENTRY_FILE);

    // One item per id, from its newest copy; equal dates give one item.
    const hplus::Volume& v = *hplus::volume_of(volume.inst());
    const auto area = hplus::journal_area(&volume.par(), v);
    ASSERT_TRUE(area.has_value());
    const auto items = hplus::journal_items(&volume.par(), v, *area, [](uint64_t) { return true; });
    // newer.bin has three copies and sa:me.txt two, yet each id may come out only once.
    ASSERT_EQ(items.size(), b_.deleted.size());
    for (const hplus::JournalItem& item : items) {
        const auto truth = std::find_if(b_.deleted.begin(), b_.deleted.end(),
                                        [&](const auto& d) { return d.second.id == item.record.id; });
        ASSERT_NE(truth, b_.deleted.end()) << item.record.id;
        // The copies of newer.bin are dated 3700000000, 3700000100 and 3700000050. Taking simply
        // the first or the last one found would give the wrong date; the newest is in the middle.
        EXPECT_EQ(item.record.modify_date, truth->second.modified) << truth->first;
    }
}

TEST_F(JournalImage, DeletedItemsAreLeftOutWhenTheScanAsksForLiveOnes) {
    Volume volume(b_.image);
    ASSERT_NE(volume.inst(), nullptr);
    // The mode names files, folders and live items but not deleted ones, so the journal's items
    // must stay out of the tree.
    volume.scan(QV_MODE_FILES | QV_MODE_FOLDERS | QV_MODE_LIVE);
    EXPECT_EQ(volume.tree().size(), b_.live.size());
}

struct JournalDamage {
    const char* name;
    void (*apply)(Built& b);
    // An exact number, not a limit: a damaged copy must not take more items with it than this, nor
    // leave more.
    size_t deleted_left;  // deleted items still found
};

const JournalDamage kJournalDamages[] = {
    {"first copy's record offsets out of order",
     [](Built& b) { put16(b.image, b.node_copies[0] + b.node_size - 4, 0xFFF0); }, 2},
    {"every copy's first key longer than its name",
     [](Built& b) {
         // A node's first record follows its 14-byte descriptor, so this overwrites the key length
         // of that record with 512.
         for (size_t at : b.node_copies) put16(b.image, at + 14, 0x200);
     },
     0},
    {"every copy's record count past the node",
     [](Built& b) {
         // Byte 10 of a node descriptor holds the record count; 65535 records would need an offset
         // table of 128 KiB.
         for (size_t at : b.node_copies) put16(b.image, at + 10, 0xFFFF);
     },
     0},
    {"journal of leaf-looking garbage",
     [](Built& b) {
         const std::string noise = pattern(b.journal_size, 9);
         for (size_t i = 0; i < b.journal_size; ++i) {
             // At every 512-byte step, byte 8 becomes 0xFF, the leaf kind, and byte 9 becomes
             // height 1. Each step thus looks like a leaf at first sight, while its records are
             // noise.
             b.image[b.journal_offset + i] = std::byte(i % 512 == 8 ? 0xFF : i % 512 == 9 ? 1 : noise[i]);
         }
     },
     0},
    {"journal past the volume", [](Built& b) { put32(b.image, b.journal_info_block * b.block_size + 36, 0x7FFFFFF0); },
     0},
};

TEST_F(JournalImage, DamagedJournalsGiveNoBogusEntries) {
    const Built intact = b_;
    for (const JournalDamage& damage : kJournalDamages) {
        SCOPED_TRACE(damage.name);
        // Restores the bytes so that the damages do not add up. The Volume of the previous round
        // is already gone here, so no mounted volume sees its image change.
        b_ = intact;
        damage.apply(b_);
        Volume volume(b_.image);
        ASSERT_NE(volume.inst(), nullptr);
        volume.scan();
        size_t deleted = 0;
        for (const auto& [path, e] : volume.tree()) {
            if (b_.live.count(path) != 0) continue;
            if (path.rfind("LOST_FILE", 0) == 0 && e->type == QV_ENTRY_LOST_FOLDER) continue;
            // Only the last path part is compared, because an item may be listed below another
            // folder when the record of its own folder was lost.
            const std::string name = path.substr(path.rfind('/') + 1);
            const bool known = std::any_of(b_.deleted.begin(), b_.deleted.end(), [&](const auto& d) {
                return d.first.substr(d.first.rfind('/') + 1) == name;
            });
            EXPECT_TRUE(known) << "unexpected " << path;
            ++deleted;
        }
        EXPECT_EQ(deleted, damage.deleted_left);
    }
}

// A damaged catalog leaf that the journal pass reads again for every old
// record it checks against the live catalog: the leaf holding the highest
// keys, where the searches for the deleted files' ids end.
const char* kSearchedLeafLayout = R"({"block_size": 2048, "catalog_node_size": 512, "tree": [
  {"path": "/d0/a.dat", "data": {"seed": 1, "size": 700}}, {"path": "/d0/b.dat", "data": {"seed": 2, "size": 800}},
  {"path": "/d1/c.dat", "data": {"seed": 3, "size": 900}}, {"path": "/d1/d.dat", "data": {"seed": 4, "size": 100}},
  {"path": "/zz/e.dat", "data": {"seed": 5, "size": 200}}, {"path": "/zz/f.dat", "data": {"seed": 6, "size": 300}},
  {"path": "/zz/g.dat", "data": {"seed": 7, "size": 400}}],
 "journal_deleted": [
  {"path": "/d0/gone1.dat", "data": {"seed": 8, "size": 500}}, {"path": "/d0/gone2.dat", "data": {"seed": 9, "size": 600}},
  {"path": "/d1/gone3.dat", "data": {"seed": 10, "size": 700}}, {"path": "/zz/gone4.dat", "data": {"seed": 11, "size": 800}}]})";

uint32_t get32(const std::vector<std::byte>& image, size_t at) { return get16(image, at) << 16 | get16(image, at + 2); }

// The last leaf of the catalog (the one without a forward link).
uint32_t last_leaf(const Built& b) {
    // The search starts at 1 because node 0 is the header node. It stops only at a node of kind
    // 0xFF whose forward link is 0, so it needs an intact catalog.
    for (uint32_t n = 1;; ++n) {
        const size_t at = node_at(b, n);
        if (std::to_integer<int>(b.image[at + 8]) == 0xFF && get32(b.image, at) == 0) return n;
    }
}

// The ids of the folder and file records of leaf n, read from the intact node.
std::set<uint32_t> record_ids(const Built& b, uint32_t n) {
    const size_t node = node_at(b, n);
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < get16(b.image, node + 10); ++i) {
        const size_t record = node + get16(b.image, node + b.node_size - 2 * (i + 1));
        const size_t data = record + 2 + get16(b.image, record);
        const uint32_t type = get16(b.image, data);
        // Types 1 and 2 are folder and file records, both with their id 8 bytes into the data.
        // Thread records, types 3 and 4, are passed over because they are not items of their own.
        if (type == 1 || type == 2) ids.insert(get32(b.image, data + 8));
    }
    return ids;
}

TEST(HplusDamage, ALeafTheJournalPassSearchesIsReportedOnceAndTheRestIsListed) {
    if (!have_builder()) GTEST_SKIP() << "python3 or the image builder missing";
    // Offsets count from the start of the leaf. Byte 10 is the record count, 512 - 4 the offset of
    // record 1 in the layout's 512-byte nodes, and byte 8 the node kind; there the 16-bit write
    // sets the kind to 0x55 and the height to 1.
    const struct {
        const char* name;
        size_t offset;  // in the node
        uint32_t value;
    } damages[] = {
        {"record count past the record table", 10, 0xFFFF},
        {"record offset outside the node", 512 - 4, 0xFFF0},
        {"unknown node kind", 8, 0x5501},
    };
    ScratchDir dir;
    const Built intact = build(dir, kSearchedLeafLayout);
    const uint32_t leaf = last_leaf(intact);
    // Must be read before any damage, since the ids are found through the very fields that are
    // overwritten later.
    const std::set<uint32_t> lost = record_ids(intact, leaf);
    ASSERT_FALSE(lost.empty());
    // The closing colon ends the number, so a search for node 1 does not also match node 12.
    const std::string named = "catalog tree node " + std::to_string(leaf) + ":";
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        Built b = intact;
        put16(b.image, node_at(b, leaf) + damage.offset, damage.value);
        Volume volume(b.image);
        ASSERT_NE(volume.inst(), nullptr);
        volume.scan();
        auto tree = volume.tree();
        for (const auto& [path, truth] : b.live) {
            // Items recorded in the damaged leaf may be missing; everything in the other leaves
            // must still be there with its right type.
            if (lost.count(truth.id) != 0) continue;
            ASSERT_TRUE(tree.count(path)) << path;
            EXPECT_EQ(tree[path]->type, truth.type == "folder" ? QV_ENTRY_FOLDER : QV_ENTRY_FILE) << path;
        }
        for (const auto& [path, truth] : b.deleted) {
            // The deleted items have no such exception: their records come from the journal, so a
            // failed lookup in the damaged leaf must not drop them.
            ASSERT_TRUE(tree.count(path)) << path;
            EXPECT_EQ(tree[path]->type, QV_ENTRY_DELETED_FILE) << path;
        }
        // The plug-in names the leaf once, and repeats nothing so often that
        // the log had to count it.
        const std::string log = volume.log();
        size_t times = 0, counted = 0;
        // The log is a row of fixed-size records, so it is cut by length and not by line ends.
        for (size_t at = 0; at + QV_LOG_RECORD_SIZE <= log.size(); at += QV_LOG_RECORD_SIZE) {
            const std::string record = log.substr(at, QV_LOG_RECORD_SIZE);
            if (record.find(" MODE :hplusvol ") == std::string::npos) continue;
            times += record.find(named) != std::string::npos;
            // Covers both wordings by which the log reports suppressed or repeated messages.
            // Without this, a leaf reported many times could still appear as one record.
            counted += record.find(" not logged") != std::string::npos ||
                       record.find("previous message repeated") != std::string::npos;
        }
        EXPECT_EQ(times, 1u) << log;
        EXPECT_EQ(counted, 0u) << log;
        // Limits the whole log, other modules' records included, unlike the two counts above.
        EXPECT_LE(log.size() / QV_LOG_RECORD_SIZE, 12u);
    }
}

}  // namespace
