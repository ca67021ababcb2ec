// Tests of the OpenDDR importer on the real data set: skipped when the data
// is absent, except in CI, where missing data fails.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "openddr_fixture.h"
#include "tree_dump.h"
#include "../../bench/ua_corpus.h"

namespace {

using namespace openddr_test;

namespace fs = std::filesystem;

/* ---- the real data set ------------------------------------------------------------ */

// The first of the two files a load needs that is missing from the data
// directory, or "" when both are there.
std::string real_data_missing()
{
    for (const char *name : {"DeviceDataSource.xml", "BuilderDataSource.xml"}) {
        std::string f = std::string(MORVIK_OPENDDR_DIR) + "/" + name;
        if (!fs::exists(f)) return f;
    }
    return "";
}

// Without the data the real-data tests are skipped, except in CI (CI=true),
// where missing data is an error.
#define REAL_DATA_OR_SKIP()                                                                              \
    do {                                                                                                 \
        const std::string missing = real_data_missing();                                                \
        if (!missing.empty()) {                                                                          \
            const char *ci = std::getenv("CI");                                                          \
            if (ci && std::string(ci) == "true") FAIL() << "OpenDDR data missing in CI: " << missing;   \
            GTEST_SKIP() << "OpenDDR data not found (" << missing << "); real-data tests skipped";        \
        }                                                                                                \
    } while (0)

// One device element of a builder file, read independently of the importer.
struct builder_element {
    std::string cls;
    std::string id;
    std::vector<std::string> values;
};

std::string between(const std::string &line, const std::string &open, const std::string &close)
{
    size_t a = line.find(open);
    if (a == std::string::npos) return "";
    a += open.size();
    size_t b = line.find(close, a);
    return b == std::string::npos ? "" : line.substr(a, b - a);
}

std::vector<builder_element> read_builder_elements()
{
    std::vector<builder_element> out;
    for (const char *name : {"BuilderDataSource.xml", "BuilderDataSourcePatch.xml"}) {
        std::ifstream in(std::string(MORVIK_OPENDDR_DIR) + "/" + name);
        std::string line, cls;
        while (std::getline(in, line)) {
            if (line.find("<builder ") != std::string::npos) {
                cls = between(line, "class=\"", "\"");
                cls = cls.substr(cls.rfind('.') + 1);
            } else if (line.find("<device ") != std::string::npos) {
                out.push_back({cls, between(line, " id=\"", "\""), {}});
            } else if (line.find("<value>") != std::string::npos && !out.empty()) {
                out.back().values.push_back(between(line, "<value>", "</value>"));
            }
        }
    }
    return out;
}

class OpenddrRealData : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!real_data_missing().empty()) return;
        im_ = new imported(MORVIK_OPENDDR_DIR);
    }
    static void TearDownTestSuite()
    {
        delete im_;
        im_ = nullptr;
    }
    static imported *im_;
};
imported *OpenddrRealData::im_ = nullptr;

TEST_F(OpenddrRealData, ImportCountsAndBanner)
{
    REAL_DATA_OR_SKIP();
    std::vector<builder_element> elements = read_builder_elements();
    EXPECT_EQ(im_->rc, static_cast<int>(elements.size()));
    EXPECT_STREQ(im_->di.error.id, "unknown");
    ASSERT_NE(im_->di.dti.comment, nullptr);
    EXPECT_EQ(std::string(im_->di.dti.comment), std::string("OpenDDR 1.27") + BANNER_TAIL);
    morvik_index di;
    morvik_load_info info;
    ASSERT_EQ(openddr_load_resources_info(&di, MORVIK_OPENDDR_DIR, &info), im_->rc);
    EXPECT_EQ(morvik_load_losses(&info), 0) << "every element of the data set is read";
    morvik_free(&di);
    const dtree_dt_index &t = im_->di.dti;
    size_t data_slabs = 0;
    for (const char *slab : t.dc_slabs) data_slabs += slab != nullptr;
    std::printf("[ figures  ] builder elements %d, nodes %zu of 65535, node slabs %zu, data slabs %zu "
                "(last one filled to %zu bytes), memory %zu bytes, data blocks %zu\n",
                im_->rc, t.node_count, t.slab_count, data_slabs, t.dc_slab_pos, t.size, t.dc_count);
}

// A few devices picked from the XML, with their values completed from their
// parents. genericMotorola is defined twice (the second time as
// genericMOTOROLA), and the second element's values replace the first's.
TEST_F(OpenddrRealData, InheritedValues)
{
    REAL_DATA_OR_SKIP();
    struct Case {
        const char *id;
        const char *expect;
    } cases[] = {
        {"SAMSUNG-GT-S5250",
         "vendor=Samsung model=GT-S5250 parentId=genericSamsung inputDevices=touchscreen displayHeight=400 "
         "displayWidth=240 device_os=Bada OS ajax_support_javascript=true is_tablet=false is_wireless_device=true"},
        {"BlackBerry8330m",
         "vendor=RIM model=BlackBerry 8330m parentId=genericRIM inputDevices=clickwheel displayHeight=240 "
         "displayWidth=320 device_os=RIM OS ajax_support_javascript=true is_tablet=false is_wireless_device=true"},
        // genericMotorola and genericMOTOROLA are two devices of the set;
        // sholest inherits from the first.
        {"sholest",
         "vendor=Motorola model=XT701 parentId=genericMotorola inputDevices=touchscreen displayHeight=854 "
         "displayWidth=480 device_os=Android ajax_support_javascript=true is_tablet=true is_wireless_device=true"},
        {"NokiaN95",
         "vendor=Nokia model=N95 parentId=genericNokia inputDevices=joystick displayHeight=320 displayWidth=240 "
         "device_os=Symbian OS ajax_support_javascript=true is_tablet=false is_wireless_device=true"},
        {"bravo",
         "vendor=HTC model=A8183 parentId=genericHTC inputDevices=touchscreen displayHeight=800 displayWidth=480 "
         "device_os=Android ajax_support_javascript=true is_tablet=false is_wireless_device=true"},
        {"desktopDevice",
         "vendor=desktop model=desktop parentId=generic- inputDevices=- displayHeight=600 displayWidth=800 "
         "device_os=- ajax_support_javascript=true is_tablet=false is_wireless_device=false"},
    };
    for (const Case &c : cases) EXPECT_EQ(values(record(im_->di, c.id)), c.expect) << c.id;
}

// Device identifiers that differ only in case are distinct devices of the
// set ("IDEOS S7" and "Ideos S7", "Hero" and "hero"...): each builder value
// gives the device of its own element.
TEST_F(OpenddrRealData, IdentifiersThatFoldTogetherStayApart)
{
    REAL_DATA_OR_SKIP();
    EXPECT_STREQ(morvik_classify(&im_->di, "HUAWEI-S7")->id, "IDEOS S7");
    const morvik_keyvalue *upper = record(im_->di, "IDEOS S7");
    const morvik_keyvalue *lower = record(im_->di, "Ideos S7");
    ASSERT_TRUE(upper && lower);
    EXPECT_NE(upper, lower);
}

// Texts that gave their own device, out of all texts classified.
struct share_count {
    int hit = 0;
    int total = 0;
    double share() const { return total ? static_cast<double>(hit) / total : 0.0; }
};

// Every builder value, classified as a User-Agent, gives a record; the share
// that gives the element's own device is measured. Values of two-step
// elements are one step of a chain each and are also measured joined.
TEST_F(OpenddrRealData, BuilderValuesClassify)
{
    REAL_DATA_OR_SKIP();
    std::map<std::string, share_count> by_class;
    share_count all, single, joined;
    for (const builder_element &e : read_builder_elements()) {
        bool two_step = e.cls == "TwoStepDeviceBuilder";
        for (const std::string &v : e.values) {
            const morvik_keyvalue *r = morvik_classify(&im_->di, v.c_str());
            ASSERT_NE(r, nullptr);
            ASSERT_NE(r->id, nullptr);
            bool hit = strcasecmp(r->id, e.id.c_str()) == 0;
            for (share_count *c : {&by_class[e.cls], &all}) {
                c->total++;
                c->hit += hit;
            }
            if (!two_step) {
                single.total++;
                single.hit += hit;
            }
        }
        if (two_step && e.values.size() > 1) {
            std::string ua;
            for (const std::string &v : e.values) ua += (ua.empty() ? "" : " ") + v;
            joined.total++;
            joined.hit += strcasecmp(morvik_classify(&im_->di, ua.c_str())->id, e.id.c_str()) == 0;
        }
    }
    for (const auto &kv : by_class)
        std::printf("[ share    ] %-24s %5d of %5d values give their device (%.1f%%)\n", kv.first.c_str(),
                    kv.second.hit, kv.second.total, 100 * kv.second.share());
    std::printf("[ share    ] %-24s %5d of %5d (%.1f%%)\n", "all values", all.hit, all.total, 100 * all.share());
    std::printf("[ share    ] %-24s %5d of %5d (%.1f%%)\n", "single-step builders", single.hit, single.total,
                100 * single.share());
    std::printf("[ share    ] %-24s %5d of %5d two-step elements, steps joined (%.1f%%)\n", "TwoStep joined",
                joined.hit, joined.total, 100 * joined.share());
    // Measured: 98.8% and 95.3%. A single step of a chain cannot complete it,
    // so two-step values are only judged joined.
    EXPECT_GT(single.share(), 0.95);
    EXPECT_GT(joined.share(), 0.90);
}

// Written with morvik_write_file and read back with morvik_load_file, the
// index classifies every builder value, every two-step element's steps
// joined, and every User-Agent of the benchmark corpus (when cached) as
// before, apart from the known differences of the file format (counted and
// printed).
TEST_F(OpenddrRealData, WriteLoadRoundTrip)
{
    REAL_DATA_OR_SKIP();
    resource_dir tmp;
    std::string file = tmp.path() + "/openddr.dtree";
    int written = morvik_write_file(&im_->di, file.c_str());
    ASSERT_GT(written, 0);
    {
        std::ifstream in(file);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, std::string("# OpenDDR 1.27") + BANNER_TAIL);
    }
    morvik_index back;
    morvik_init_index(&back);
    ASSERT_GT(morvik_load_file(&back, file.c_str()), 0);
    EXPECT_EQ(back.dti.sflags & (DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS), DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS);
    EXPECT_STREQ(back.error.id, "unknown");
    EXPECT_EQ(std::string(back.dti.comment), std::string("OpenDDR 1.27") + BANNER_TAIL);

    std::vector<std::string> texts;
    for (const builder_element &e : read_builder_elements()) {
        texts.insert(texts.end(), e.values.begin(), e.values.end());
        if (e.values.size() > 1) {
            std::string ua;
            for (const std::string &v : e.values) ua += (ua.empty() ? "" : " ") + v;
            texts.push_back(ua);
        }
    }
    const std::string corpus_path = ua_corpus_path();
    const std::vector<std::string> corpus = ua_corpus_read(corpus_path);
    if (corpus.empty())
        std::printf("[ roundtrip] no User-Agent corpus at %s (bench/fetch_corpus.sh fetches it); "
                    "builder texts only\n",
                    corpus_path.c_str());

    struct tally {
        int total = 0, same = 0;
        std::vector<std::string> differ;
    } builder_texts, corpus_texts;
    // Whole records: the identifier and every pair.
    auto compare = [&](const std::vector<std::string> &list, tally &t) {
        for (const std::string &v : list) {
            std::string a = test_record_text(morvik_classify(&im_->di, v.c_str()));
            std::string b = test_record_text(morvik_classify(&back, v.c_str()));
            t.total++;
            if (a == b)
                t.same++;
            else
                t.differ.push_back(v + ": " + a + " -> " + b);
        }
    };
    compare(texts, builder_texts);
    compare(corpus, corpus_texts);
    for (const auto &[what, t] : {std::pair<const char *, const tally &>{"builder texts", builder_texts},
                                  std::pair<const char *, const tally &>{"corpus UAs", corpus_texts}}) {
        std::printf("[ roundtrip] %s: %d, %d same record, %d differ\n", what, t.total, t.same,
                    static_cast<int>(t.differ.size()));
        for (const std::string &s : t.differ) std::printf("[ roundtrip]   %s\n", s.c_str());
    }
    std::printf("[ roundtrip] %d entry lines written\n", written);
    // The format's remaining differences (a first chain step comes back as
    // B alone) change no record for any of these texts.
    EXPECT_TRUE(builder_texts.differ.empty());
    EXPECT_TRUE(corpus_texts.differ.empty());
    morvik_free(&back);
}

}  // namespace
