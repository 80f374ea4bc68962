// Every file-system plug-in as the hub and the dispatcher reach it: the
// built module is loaded and only the functions and tables it exports are
// called. Its check claims a partition of a small image, the file-system
// table's mount answers, a method of its recovery table scans, a file that
// was put into the image reads back through the instance's found-file
// operations, and slot 10 of the table releases the instance.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image_tools.h"
#include "operations.h"
#include "plugin_volume.h"

using testing_support::ScratchDir;
using testing_support::sh;

namespace {

// An image with one known file in it.
struct Made {
    std::vector<std::byte> image;
    std::string path;  // the file's path in the scan tree
    std::string data;  // the bytes put into the image
};

// Fills `made`; answers why the image could not be made (a tool missing),
// or "" when it was.
using ImageMaker = std::string (*)(const ScratchDir& dir, Made& made);

std::string fat_image(const ScratchDir& dir, Made& made) {
    if (!testing_support::have_tools({"mkfs.fat", "mmd", "mcopy"})) return "mkfs.fat or mtools missing";
    const std::string image = dir.file("fat.img").string();
    made.data = testing_support::pattern(5000, 1);  // several 2 KiB clusters
    testing_support::write_file(dir.file("report.bin"), made.data);
    sh("mkfs.fat -C -F 12 " + image + " 2048");
    sh("mmd -i " + image + " ::/Docs");
    sh("mcopy -i " + image + " " + dir.file("report.bin").string() + " ::/Docs/report.bin");
    made.path = "Docs/report.bin";
    made.image = testing_support::load_image(image);
    return "";
}

std::string hplus_image(const ScratchDir& dir, Made& made) {
    if (!testing_support::have_tools({"python3"})) return "python3 missing";
    // Letters only, so the text needs no escaping in the layout; three
    // fragments of 512-byte blocks.
    made.data = testing_support::pattern(3000, 2);
    for (char& c : made.data) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
    testing_support::write_file(dir.file("layout.json"),
                                R"({"block_size": 512, "tree": [{"path": "/Docs/notes.txt", "fragments": 3, )"
                                R"("data": {"text": ")" +
                                    made.data + R"("}}]})");
    sh(std::string("python3 ") + HPLUS_IMAGE_BUILDER + " --layout " + dir.file("layout.json").string() + " --out " +
       dir.file("hplus.img").string());
    made.path = "Docs/notes.txt";
    made.image = testing_support::load_image(dir.file("hplus.img"));
    return "";
}

void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// A PNG of 40 x 30 RGB pixels, its image data stored without compression
// so that it spans several sectors; checksums by zlib.
std::string png_file() {
    const auto chunk = [](const std::string& type, const std::string& body) {
        std::string out;
        put_be32(out, static_cast<uint32_t>(body.size()));
        out += type + body;
        put_be32(out, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(out.size() - 4))));
        return out;
    };
    const uint32_t width = 40, height = 30;
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    std::string pixels;
    const std::string noise = testing_support::pattern(height * width * 3, 3);
    for (uint32_t row = 0; row < height; ++row) pixels += '\0' + noise.substr(row * width * 3, width * 3);
    std::string packed(compressBound(static_cast<uLong>(pixels.size())), '\0');
    uLongf packed_size = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(pixels.data()),
              pixels.size(), Z_NO_COMPRESSION);
    packed.resize(packed_size);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// 64 KiB of zeros with the PNG at byte 8192.
std::string raw_image(const ScratchDir&, Made& made) {
    made.data = png_file();
    made.image.assign(65536, std::byte{0});
    std::memcpy(made.image.data() + 8192, made.data.data(), made.data.size());
    // A carved file is named by its kind and filed under the kind's folder.
    made.path = "LOST_FILE/LOST_png/png";
    return "";
}

struct Case {
    const char* name;
    const char* module;    // the built plug-in
    const char* check;     // its file-system checker
    const char* init;      // its file-system table for the type the check reports
    const char* recovery;  // its recovery method table
    uint32_t type;         // the type code the check reports
    uint32_t method;       // the recovery method that scans
    uint32_t mode;         // scan_request.mode, as the command-line front end sets it
    ImageMaker make;
};

const Case kCases[] = {
    {"Fat12", FATVOL_MODULE, "fat_file_system_check", "qv_init_fat12", "fat_recovery_scheme", QV_FS_FAT12,
     QV_METHOD_QUICK_SCAN, 0x0F, fat_image},
    {"HfsPlus", HPLUSVOL_MODULE, "hfsp_file_system_check", "qv_init_hfsp", "hfsp_recovery_scheme", QV_FS_HFSPLUS,
     QV_METHOD_QUICK_SCAN, 0x0F, hplus_image},
    {"RawDeepScan", RAWCARVE_MODULE, "raw_file_system_check", "qv_init_raw", "raw_recovery_scheme", QV_FS_RAW,
     QV_METHOD_DEEP_SCAN, QV_MODE_EVERYTHING, raw_image},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string paths_of(const std::map<std::string, qv_scan_file_info*>& tree) {
    std::string out;
    for (const auto& [path, e] : tree) out += path + " (" + std::to_string(e->size) + ")\n";
    return out;
}

// "" when the bytes read are the bytes put in; else where they first differ
// (binary contents would make an unreadable failure message).
std::string difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return std::to_string(got.size()) + " bytes read, " + std::to_string(want.size()) +
           " expected; first difference at byte " + std::to_string(at);
}

class PluginContract : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(PluginContract, CheckMountScanReadRelease) {
    const Case& c = GetParam();
    ScratchDir dir;
    Made made;
    const std::string missing = c.make(dir, made);
    if (HasFatalFailure()) return;
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_FALSE(made.image.empty());

    // Plug-ins stay loaded: their threads and tables may outlive a test.
    void* module = dlopen(c.module, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto check = reinterpret_cast<qv_fs_checker>(dlsym(module, c.check));
    const auto init = reinterpret_cast<qv_init_filesys_entry>(dlsym(module, c.init));
    const auto recovery = reinterpret_cast<qv_scheme_entry>(dlsym(module, c.recovery));
    ASSERT_TRUE(check != nullptr && init != nullptr && recovery != nullptr);
    filesys* table = init(nullptr);
    qv_method_table* methods = recovery(nullptr);
    ASSERT_TRUE(table != nullptr && methods != nullptr);
    EXPECT_EQ(table->type, c.type);
    testing_support::VolumeCalls calls;
    calls.check = check;
    calls.mount = table->mount;
    calls.get_init_data = table->get_init_data;
    calls.scan = methods->method[c.method];
    calls.release = table->release;
    calls.scan_path = "/";
    ASSERT_TRUE(calls.mount != nullptr && calls.get_init_data != nullptr && calls.scan != nullptr &&
                calls.release != nullptr);

    // The deep scan looks for PNG files only, whatever the user's own
    // selection of kinds says (for this test).
    struct CarveKinds {
        CarveKinds() { qv_set_carve_kinds("png"); }
        ~CarveKinds() { qv_set_carve_kinds(nullptr); }
    } kinds;
    testing_support::PluginVolume volume(calls, made.image);
    EXPECT_EQ(volume.check_answer(), QV_CHECK_CLAIMED);
    ASSERT_TRUE(volume.claimed());
    EXPECT_EQ(volume.par().par_volume->file_system, c.type);
    EXPECT_EQ(volume.mount_answer(), QV_MOUNTED);
    ASSERT_NE(volume.inst(), nullptr);
    EXPECT_EQ(volume.inst()->methods, table);

    scan_control* control = qv_get_scan_control();
    volume.use_control(control);
    EXPECT_EQ(volume.scan(c.mode), 1);
    control->destroy(control);
    EXPECT_EQ(volume.finished(), 1);

    // The image holds one file: the scan finds it, and nothing else.
    auto tree = volume.tree();
    ASSERT_TRUE(tree.count(made.path)) << paths_of(tree);
    EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [](const auto& entry) { return qv_entry_is_file(entry.second); }),
              1)
        << paths_of(tree);
    EXPECT_EQ(tree[made.path]->size, made.data.size());
    EXPECT_EQ(difference(volume.read(tree[made.path]), made.data), "");

    volume.release();
    EXPECT_EQ(table->get_init_data(&volume.par()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginContract, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
