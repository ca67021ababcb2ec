// Tests of an OpenDDR import as a whole: the index it leaves, missing files,
// path length, memory failure, hostile input, and the losses it reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "openddr_fixture.h"
#include "test_alloc.h"

namespace {

using namespace openddr_test;

/* ---- the load as a whole -------------------------------------------------------- */

// The index after a load: flags, error record, primed string cache, and the
// banner from the first readable "<ver>" of the builder files.
TEST(OpenddrLoad, IndexSettings)
{
    resource_dir d;
    d.write("DeviceDataSource.xml", "<ODDR><version>\n<ver>0.1</ver>\n</version>\n<Devices>\n" +
                                        dev("acme", "", {{"is_tablet", "true"}, {"is_desktop", "false"}}) +
                                        "</Devices></ODDR>\n");
    d.write("DeviceDataSourcePatch.xml", device_file(""));
    d.write("BuilderDataSource.xml", "<ODDR>\n<ver></ver>\n<ver>2.0</ver>\n<ver>3.0</ver>\n" +
                                         builder("SimpleDeviceBuilder", bdev("acme", {"acme"})) + "</ODDR>\n");
    d.write("BuilderDataSourcePatch.xml", "<ODDR>\n<ver>4.0</ver>\n</ODDR>\n");
    imported im(d.path());
    ASSERT_EQ(im.rc, 1);
    EXPECT_EQ(im.di.dti.sflags, DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS);
    ASSERT_NE(im.di.dti.comment, nullptr);
    EXPECT_EQ(std::string(im.di.dti.comment), std::string("OpenDDR 2.0") + BANNER_TAIL);
    EXPECT_STREQ(im.di.error.id, "unknown");
    EXPECT_EQ(im.di.error.size, 0);
    const char *cached[] = {"unknown", "genericPhone", "genericTouchPhone", "desktopDevice", "true", "false"};
    for (int i = 0; i < DTREE_DC_CACHE_SIZE; i++) {
        ASSERT_NE(im.di.dti.dc_cache[i], nullptr);
        EXPECT_STREQ(im.di.dti.dc_cache[i], cached[i]);
    }
    const morvik_keyvalue *acme = record(im.di, "acme");
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(morvik_get_kvalue(acme, "is_tablet"), im.di.dti.dc_cache[4]);
    EXPECT_EQ(morvik_get_kvalue(acme, "is_desktop"), im.di.dti.dc_cache[5]);
    EXPECT_EQ(morvik_get(&im.di, "acme"), acme);
    EXPECT_EQ(morvik_classify(&im.di, "Mozilla/5.0 (Acme Browser)"), acme);
    EXPECT_EQ(morvik_classify(&im.di, "Mozilla/5.0 (Nothing)"), &im.di.error);
}

// A missing patch file is reported and skipped; a missing main file fails the
// load and leaves the index empty.
TEST(OpenddrLoad, MissingFiles)
{
    struct Case {
        const char *missing;
        int rc;
    } cases[] = {
        {"DeviceDataSourcePatch.xml", 1},
        {"BuilderDataSourcePatch.xml", 1},
        {"DeviceDataSource.xml", -1},
        {"BuilderDataSource.xml", -1},
    };
    for (const Case &c : cases) {
        resource_dir d;
        d.write_all(dev("acme", ""), builder("SimpleDeviceBuilder", bdev("acme", {"acme"})));
        d.remove(c.missing);
        testing::internal::CaptureStderr();
        imported im(d.path());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(im.rc, c.rc) << c.missing;
        // Exactly one report, naming the missing file (a trace build adds
        // its own lines to standard error).
        const std::string msg = "OpenDDR: cannot open '" + d.path() + "/" + c.missing + "'\n";
        EXPECT_NE(err.find(msg), std::string::npos) << err;
        EXPECT_EQ(err.find("OpenDDR: cannot open"), err.rfind("OpenDDR: cannot open")) << err;
        if (c.rc < 0) {
            EXPECT_TRUE(empty_index(im.di)) << c.missing;
        } else {
            EXPECT_EQ(dump(im.di), "acme W acme\n") << c.missing;
        }
    }
}

// A directory whose joined file names do not fit 1,023 characters is refused;
// one that just fits loads.
TEST(OpenddrLoad, PathLength)
{
    resource_dir d;
    // The longest file name is BuilderDataSourcePatch.xml (26 characters):
    // directory + '/' + name must stay within 1,023.
    const size_t fits = 1023 - 1 - std::strlen("BuilderDataSourcePatch.xml");
    std::string deep = d.path();
    while (deep.size() + 1 + 200 < fits) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string longest = deep + "/" + std::string(fits - deep.size() - 1, 'e');
    std::string too_long = deep + "/" + std::string(fits - deep.size(), 'f');
    ASSERT_EQ(longest.size(), fits);
    ASSERT_EQ(mkdir(longest.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(too_long.c_str(), 0700), 0);
    for (const std::string &dir : {longest, too_long}) {
        auto put = [&](const char *name, const std::string &text) { std::ofstream(dir + "/" + name) << text; };
        put("DeviceDataSource.xml", device_file(dev("acme", "")));
        put("DeviceDataSourcePatch.xml", device_file(""));
        put("BuilderDataSource.xml", builder_file(builder("SimpleDeviceBuilder", bdev("acme", {"acme"}))));
        put("BuilderDataSourcePatch.xml", builder_file(""));
    }
    {
        imported im(longest);
        EXPECT_EQ(im.rc, 1);
        EXPECT_EQ(dump(im.di), "acme W acme\n");
    }
    testing::internal::CaptureStderr();
    imported im(too_long);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(im.rc, -1);
    EXPECT_TRUE(empty_index(im.di));
    EXPECT_EQ(err, "OpenDDR: cannot open '" + too_long + "'\n");
}

// Whichever slab request of the load fails, the load fails with -1 and leaves
// an empty index. The fixture needs several node and data slabs of both trees.
TEST(OpenddrLoad, AllocationFailure)
{
    std::string devices = dev("base", "", {{"vendor", "Base"}});
    std::string bdevs;
    // Long values make up most of the data memory, so that some data slab
    // request falls on a value: a value that cannot be stored fails the load
    // too, it is not silently left out.
    const std::string pad(110, 'v');
    for (int i = 0; i < 4000; i++) {
        std::string id = "dev" + std::to_string(i), n = std::to_string(i);
        devices += dev(id, "base",
                       {{"model", "M" + n + pad}, {"device_os", "OS" + n + pad}, {"inputDevices", "I" + n + pad},
                        {"displayWidth", "W" + n + pad}});
        bdevs += bdev(id, {"pat" + std::to_string(i)});
    }
    resource_dir d;
    d.write_all(devices, builder("SimpleDeviceBuilder", bdevs));

    size_t before = test_alloc_calls();
    {
        imported im(d.path());
        ASSERT_EQ(im.rc, 4000);
        ASSERT_GT(im.di.dti.dc_slab_count, 0u);
        ASSERT_GT(im.di.dti.slab_count, 1u);
    }
    int calls = static_cast<int>(test_alloc_calls() - before);
    ASSERT_GE(calls, 6);
    for (int nth = 1; nth <= calls; nth++) {
        test_alloc_guard guard(nth);
        testing::internal::CaptureStderr();
        imported im(d.path());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(im.rc, -1) << "allocation " << nth << " of " << calls;
        EXPECT_TRUE(empty_index(im.di)) << "allocation " << nth << " of " << calls;
    }
    imported im(d.path());
    EXPECT_EQ(im.rc, 4000);
}

// Hostile input: nothing undefined, no hang, and the well-formed parts load.
TEST(OpenddrLoad, HostileInput)
{
    resource_dir d;
    const std::string huge(4 << 20, 'x');
    d.write_all("    <device id=\"big\" parentId=\"big\">\n"
                "      <property name=\"vendor\" value=\"" + huge + "\"/>\n"
                "      <property name=\"model\" value=\"never closes/>\n"
                "      <property name=\"device_os\" value=\"OS\"/>\n"
                "    </device>\n"
                "    <device id=\"q\" parentId=\"\"\"\"\">\n"
                "      <property name=\"\"\" value=\"\"\"/>\n"
                "    </device>\n"
                "    <device id=\"two\" parentId=\"one\"/>\n"
                "    <device id=\"one\" parentId=\"two\"/>\n"
                // Binary bytes: a line is only read up to its first NUL, so the
                // value cut off there has no closing quote and the device line
                // after a NUL is not seen; other bytes are kept as they stand.
                "    <device id=\"nul\">\n"
                "      <property name=\"model\" value=\"Kept\"/>\n" +
                    std::string("      <property name=\"vendor\" value=\"N\0UL\"/>\n", 45) +
                    std::string("\0    <device id=\"hidden\">\n", 26) +
                    "      <property name=\"device_os\" value=\"\x01\xff\xfe\"/>\n"
                    "    </device>\n" +
                    huge + "\n",
                builder("TwoStepDeviceBuilder",
                        bdev("big", {"b1", huge, "b2"}) + "      <device id=\"q\">\n"
                                                          "          <value>unclosed\n"
                                                          "          <value>" + huge + "\n"
                                                          "          <value>q1</value>\n"
                                                          "      </device>\n" +
                            bdev("one", {"o1"}) + bdev("two", {"t1"}) + bdev("nul", {"n1"}) +
                            bdev("hidden", {"h1"})));
    // Truncated files: the element open at the end of a file is still taken,
    // up to its last complete line.
    d.write("DeviceDataSourcePatch.xml", "<ODDR>\n  <Devices>\n    <device id=\"trunc\">\n"
                                      "      <property name=\"vendor\" value=\"T\"/>\n"
                                      "      <property name=\"model\" value=\"cu");
    d.write("BuilderDataSourcePatch.xml", "<ODDR>\n<ver>" + huge + "\n    <builder class=\"SimpleDeviceBuilder\">\n"
                                       "      <device id=\"trunc\">\n"
                                       "          <value>trunc1</value>\n"
                                       "          <value>tru");
    imported im(d.path());
    ASSERT_EQ(im.rc, 7);
    EXPECT_EQ(im.di.dti.comment, nullptr);
    EXPECT_EQ(dump(im.di), "b1 CB big\n"
                           "b2 C big <big\n"
                           "n1 CB nul\n"
                           "o1 CB one\n"
                           "q1 CB q\n"
                           "t1 CB two\n"
                           "trunc1 W trunc\n");
    EXPECT_EQ(values(record(im.di, "big")), "parentId=big device_os=OS");
    EXPECT_EQ(values(record(im.di, "q")), "parentId=");
    EXPECT_EQ(values(record(im.di, "one")), "parentId=two");
    EXPECT_EQ(values(record(im.di, "nul")), "model=Kept device_os=\x01\xff\xfe");
    EXPECT_EQ(values(record(im.di, "trunc")), "vendor=T");
}

// 100,000 elements of one identifier share one record; only the last one's
// contents remain. An identifier that differs only in case is another device.
TEST(OpenddrLoad, ManyElementsOfOneIdentifier)
{
    std::string devices = dev("same", "", {{"vendor", "First"}});
    devices.reserve(5 << 20);
    for (int i = 0; i < 100000 - 2; i++)
        devices += "    <device id=\"same\" parentId=\"p" + std::to_string(i) + "\"/>\n";
    devices += dev("same", "", {{"model", "Last"}}) + dev("SAME", "", {{"vendor", "Other"}});
    resource_dir d;
    d.write_all(devices, builder("IOSDeviceBuilder", bdev("same", {"same"}) + bdev("SAME", {"upper"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 2);
    EXPECT_EQ(dump(im.di), "same S same\nupper S SAME\n");
    EXPECT_EQ(values(record(im.di, "same")), "model=Last");
    EXPECT_EQ(values(record(im.di, "SAME")), "vendor=Other");
}

// A resource file cut short (no closing root element) still loads what it
// holds, but the load counts it and says so; a complete set says nothing.
TEST(OpenddrLoad, TruncatedFilesAreCountedAndReported)
{
    const std::string devices = dev("one", "", {{"vendor", "One"}}) + dev("two", "", {{"vendor", "Two"}});
    const std::string builders = builder("AndroidDeviceBuilder", bdev("one", {"one"}) + bdev("two", {"two"}));
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "complete");
        resource_dir d;
        d.write_all(devices, builders);
        if (cut) {
            std::string whole = device_file(devices);
            d.write("DeviceDataSource.xml", whole.substr(0, whole.find("<device id=\"two\"") + 30));
        }
        morvik_index di;
        morvik_load_info info;
        testing::internal::CaptureStderr();
        EXPECT_EQ(openddr_load_resources_info(&di, d.path().c_str(), &info), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(info.truncated_files, cut ? 1 : 0);
        EXPECT_EQ(info.entries, 2);
        EXPECT_EQ(info.stored, 2);
        EXPECT_EQ(info.failure, MORVIK_LOAD_OK);
        morvik_free(&di);

        testing::internal::CaptureStderr();
        EXPECT_EQ(openddr_load_resources(&di, d.path().c_str()), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  cut ? "OpenDDR: '" + d.path() + "' loaded with losses: 1 truncated files\n" : "");
        morvik_free(&di);
    }
    morvik_index di;
    morvik_load_info info;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openddr_load_resources_info(&di, "/nonexistent-kestrel-dir", &info), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.failure, MORVIK_LOAD_OPEN);
}

// Elements the line reader meets but cannot read are losses, counted and
// reported; the readable elements beside them import as before.
TEST(OpenddrLoad, UnreadElementsAreCountedAndReported)
{
    const std::string good_dev = dev("one", "", {{"vendor", "One"}});
    const std::string good_bdev = bdev("one", {"onephone"});
    struct Case {
        const char *name;
        std::string devices, builders;
        long unread;
        long stored;
    } cases[] = {
        {"one element a line", good_dev, good_bdev, 0, 1},
        {"device tag split over lines", good_dev + "    <device\n      id=\"two\">\n    </device>\n",
         good_bdev + bdev("two", {"twophone"}), 1, 1},
        {"device attributes on the next line", good_dev + "    <device id=\"two\"\n      parentId=\"one\">\n</device>\n",
         good_bdev, 1, 1},
        {"single-quoted attributes", good_dev + "    <device id='two'>\n      <property name='vendor' value='Two'/>\n"
                                                  "    </device>\n",
         good_bdev, 2, 1},
        {"blanks around '='", good_dev + "    <device id = \"two\">\n    </device>\n", good_bdev, 1, 1},
        {"property without value", "    <device id=\"one\">\n      <property name=\"vendor\"/>\n    </device>\n",
         good_bdev, 1, 1},
        {"property split over lines",
         "    <device id=\"one\">\n      <property name=\"vendor\"\n value=\"One\"/>\n    </device>\n", good_bdev, 1, 1},
        {"builder device without id", good_dev, good_bdev + "      <device name=\"x\">\n      </device>\n", 1, 1},
        {"value text split over lines", good_dev,
         "      <device id=\"one\">\n        <value>one\nphone</value>\n        <value>onephone</value>\n"
         "      </device>\n",
         1, 1},
        {"value with an attribute", good_dev,
         "      <device id=\"one\">\n        <value kind=\"x\">onephone</value>\n      </device>\n", 1, 0},
        {"an empty value is no loss", good_dev,
         "      <device id=\"one\">\n        <value></value>\n        <value>onephone</value>\n      </device>\n", 0, 1},
        {"other elements are no loss", good_dev + "    <devices>\n    <deviceInfo id=\"x\"/>\n", good_bdev, 0, 1},
        {"everything on one line",
         std::string(1100, ' ') + "<device id=\"two\"><property name=\"vendor\" value=\"Two\"/></device>\n" + good_dev,
         good_bdev, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resource_dir d;
        d.write_all(c.devices, builder("AndroidDeviceBuilder", c.builders));
        morvik_index di;
        morvik_load_info info;
        ASSERT_GE(openddr_load_resources_info(&di, d.path().c_str(), &info), 0);
        EXPECT_EQ(info.unread_elements, c.unread);
        EXPECT_EQ(info.stored, c.stored);
        EXPECT_EQ(morvik_load_losses(&info), c.unread);
        if (c.stored) {
            EXPECT_STREQ(morvik_classify(&di, "Mozilla/5.0 (Linux; OnePhone)")->id, "one");
        }
        morvik_free(&di);
    }
    // The plain call reports the count on standard error.
    resource_dir d;
    d.write_all(good_dev + "    <device id='two'>\n    </device>\n", builder("AndroidDeviceBuilder", good_bdev));
    morvik_index di;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openddr_load_resources(&di, d.path().c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenDDR: '" + d.path() +
                  "' loaded with losses: 1 elements not read (not on one line, or an attribute form not read)\n");
    morvik_free(&di);
}

}  // namespace
