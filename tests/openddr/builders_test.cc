// Tests of the OpenDDR importer's builders: how each builder class turns its
// values into patterns, chains and the entries it can never choose.
#include <gtest/gtest.h>

#include <string>

#include "openddr_fixture.h"

namespace {

using namespace openddr_test;

/* ---- builders ------------------------------------------------------------------- */

// The builder class decides the type; the state carries over into the patch
// file.
TEST(OpenddrBuilders, ClassStates)
{
    std::string devices;
    for (int i = 1; i <= 8; i++) devices += dev("d" + std::to_string(i), "");
    resource_dir d;
    d.write_all(devices,
                builder("AndroidDeviceBuilder", bdev("d1", {"p1"})) +
                    builder("SimpleDeviceBuilder", bdev("d2", {"p2"})) +
                    // Another class after a closed builder: strong patterns.
                    builder("IOSDeviceBuilder", bdev("d3", {"p3"})) +
                    // Another class while a two-step builder is open changes nothing.
                    "    <builder class=\"org.example.TwoStepDeviceBuilder\">\n" + bdev("d4", {"p4a", "p4b"}) +
                    "    <builder class=\"org.example.IOSDeviceBuilder\">\n" + bdev("d5", {"p5a", "p5b"}) +
                    "    </builder>\n    </builder>\n"
                    // Left open at the end of the file.
                    "    <builder class=\"SimpleDeviceBuilder\">\n" +
                    bdev("d6", {"p6"}),
                "", bdev("d7", {"p7"}) + "    </builder>\n" + builder("WinPhoneDeviceBuilder", bdev("d8", {"p8"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 8);
    EXPECT_EQ(dump(im.di), "p1 S d1\n"
                           "p2 W d2\n"
                           "p3 S d3\n"
                           "p4a CB d4\n"
                           "p4b C d4 <d4\n"
                           "p5a CB d5\n"
                           "p5b C d5 <d5\n"
                           "p6 W d6\n"
                           "p7 W d7\n"
                           "p8 S d8\n");
}

// Each distinct first step is stored once, as the B pattern of the first
// element that uses it; later elements' steps refer to that element. A first
// step is also found through its plain form.
TEST(OpenddrBuilders, ChainFirstSteps)
{
    std::string devices;
    for (const char *id : {"a1", "a2", "a3", "b1", "b2", "e1", "e2", "c1", "n1", "n2"}) devices += dev(id, "");
    resource_dir d;
    d.write_all(devices, builder("TwoStepDeviceBuilder",
                                 bdev("a1", {"acme", "x1"}) + bdev("a2", {"acme", "x2"}) +
                                     bdev("a3", {"acme", "x3", "y3"}) +
                                     // The raw text "[Bb]eta" is not a stored path;
                                     // its plain form "Beta" leads to b1's step.
                                     bdev("b1", {"[Bb]eta", "z1"}) + bdev("b2", {"[Bb]eta", "z2"}) +
                                     // Nor is "ep\.si(lon)?"; its plain form "ep.silon"
                                     // (escape, group and '?' dropped) leads to e1's.
                                     bdev("e1", {"ep\\.si(lon)?", "u1"}) + bdev("e2", {"ep\\.si(lon)?", "u2"}) +
                                     // A one-step element of a two-step builder.
                                     bdev("c1", {"gamma"}) +
                                     // A device line inside an open element starts a
                                     // new chain: "delta2" is a first step, not a
                                     // later step of n1.
                                     "      <device id=\"n1\">\n          <value>delta1</value>\n"
                                     "      <device id=\"n2\">\n          <value>delta2</value>\n"
                                     "          <value>w2</value>\n      </device>\n"));
    imported im(d.path());
    ASSERT_EQ(im.rc, 9);
    EXPECT_EQ(dump(im.di), "acme CB a1\n"
                           "beta CB b1\n"
                           "delta1 CB n1\n"
                           "delta2 CB n2\n"
                           "ep.si CB e1\n"
                           "ep.silon CB e1\n"
                           "gamma CB c1\n"
                           "u1 C e1 <e1\n"
                           "u2 C e2 <e1\n"
                           "w2 C n2 <n2\n"
                           "x1 C a1 <a1\n"
                           "x2 C a2 <a1\n"
                           "x3 C a3 <a1\n"
                           "y3 C a3 <a3\n"
                           "z1 C b1 <b1\n"
                           "z2 C b2 <b1\n");
}

// On a path that holds a strong entry, the entries of other records after it
// are never chosen: they are left out and counted, unless the path is the
// only one that holds their record, which stays findable. Entries before the
// strong one stay (an exact lookup takes a path's first entry), and so does
// every entry of the strong entry's own record.
TEST(OpenddrBuilders, EntriesThatCanNeverBeChosen)
{
    std::string devices;
    for (const char *id : {"early", "s1", "alias", "only", "chained"}) devices += dev(id, "");
    resource_dir d;
    d.write_all(devices,
                builder("SimpleDeviceBuilder", bdev("early", {"acme"})) +
                    builder("IOSDeviceBuilder", bdev("s1", {"acme", "acme one"})) +
                    builder("SimpleDeviceBuilder", bdev("alias", {"acme", "acme two"}) + bdev("only", {"acme"})) +
                    builder("TwoStepDeviceBuilder", bdev("chained", {"acme", "x9"})),
                "", "");
    morvik_index di;
    morvik_load_info info;
    ASSERT_EQ(openddr_load_resources_info(&di, d.path().c_str(), &info), 5);
    EXPECT_EQ(info.shadowed, 2);
    EXPECT_EQ(info.stored, 8);
    EXPECT_EQ(morvik_load_losses(&info), 0);
    EXPECT_EQ(dump(di), "acme W early\n"
                        "acme S s1\n"
                        "acme W only\n"
                        "acme one S s1\n"
                        "acme two W alias\n"
                        "x9 C chained <chained\n");
    EXPECT_STREQ(morvik_classify(&di, "acme")->id, "s1");
    EXPECT_STREQ(morvik_get(&di, "acme")->id, "early");
    for (const char *id : {"alias", "only", "chained"}) EXPECT_NE(record(di, id), nullptr) << id;
    morvik_free(&di);
}

// Later steps of devices whose id begins with "blackberry" become one strong
// pattern for the model.
TEST(OpenddrBuilders, BlackBerrySteps)
{
    std::string devices;
    for (const char *id : {"BlackBerry8100", "BLACKBERRY9000", "blackberryBare", "blackberryLong", "other"})
        devices += dev(id, "");
    resource_dir d;
    d.write_all(devices,
                builder("TwoStepDeviceBuilder",
                        bdev("BlackBerry8100", {"[Bb]lack[Bb]erry", "BlackBerry8100"}) +
                            bdev("BLACKBERRY9000", {"[Bb]lack[Bb]erry", "blackberry 9000"}) +
                            bdev("blackberryBare", {"[Bb]lack[Bb]erry", "blackberry"}) +
                            bdev("blackberryLong", {"[Bb]lack[Bb]erry", "blackberry123456789"}) +
                            // Not a BlackBerry id: a plain chain step.
                            bdev("other", {"[Bb]lack[Bb]erry", "blackberry5000"})) +
                    // Outside a two-step builder the rule does not apply.
                    builder("SimpleDeviceBuilder", bdev("BlackBerry8100", {"blackberry8"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 6);
    // "blackberry.?8100.?" and friends: the wildcard '.' is optional at both
    // places, so four paths each ('.' marks the wildcard slot).
    EXPECT_EQ(dump(im.di), "blackberry CB BlackBerry8100\n"
                           "blackberry S blackberryBare\n"
                           "blackberry123456789 S blackberryLong\n"
                           "blackberry5000 C other <BlackBerry8100\n"
                           "blackberry8 W BlackBerry8100\n"
                           "blackberry8100 S BlackBerry8100\n"
                           "blackberry8100. S BlackBerry8100\n"
                           "blackberry9000 S BLACKBERRY9000\n"
                           "blackberry9000. S BLACKBERRY9000\n"
                           "blackberry. S blackberryBare\n"
                           "blackberry.8100 S BlackBerry8100\n"
                           "blackberry.8100. S BlackBerry8100\n"
                           "blackberry.9000 S BLACKBERRY9000\n"
                           "blackberry.9000. S BLACKBERRY9000\n"
                           "blackberry.. S blackberryBare\n");
}

// Builder elements and values that give no pattern still leave the file
// readable, and every element counts.
TEST(OpenddrBuilders, ElementsWithoutPatterns)
{
    resource_dir d;
    d.write_all(dev("known", "") + dev("known2", ""),
                builder("SimpleDeviceBuilder",
                        bdev("known", {"k1"}) + bdev("nowhere", {"n1"}) +
                            // No id: the previous identifier is not reused.
                            "      <device name=\"known\">\n          <value>n2</value>\n      </device>\n" +
                            bdev("caf\xc3\xa9", {"n3"}) +
                            "      <device id=\"known2\">\n"
                            "          <value></value>\n"
                            "          <value>unclosed\n"
                            "          <value>k2</value>\n"
                            "      </device>\n"),
                "",
                // A "</device>" before any "<device " line ends the file.
                "      </device>\n" + builder("SimpleDeviceBuilder", bdev("known", {"never"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 5);
    EXPECT_EQ(dump(im.di), "k1 W known\n"
                           "k2 W known2\n");
}

}  // namespace
