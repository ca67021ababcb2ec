// Tests of the OpenDDR importer's device records: how property lines become
// values, identifiers, element structure, record reuse, line length and
// inheritance. Each test imports a small invented resource directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openddr_fixture.h"

namespace {

using namespace openddr_test;

/* ---- device records ------------------------------------------------------------ */

// How one device element's property lines become its values. Every case is a
// device "cN" whose parent "base" has vendor P and model PM, so a value that
// is not stored shows up as inherited.
TEST(OpenddrDevices, PropertyValues)
{
    const std::string v200(200, 'v');
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::string expect;
    } cases[] = {
        {"quoted value keeps blanks",
         {R"(<property name="vendor" value="Acme Phone"/>)"},
         "vendor=Acme Phone model=PM parentId=base"},
        {"unquoted value ends at a blank",
         {R"(<property name="vendor" value=Acme Phone/>)"},
         "vendor=Acme model=PM parentId=base"},
        {"unquoted value ends at a tab",
         {"<property name=\"vendor\" value=Acme\tPhone/>"},
         "vendor=Acme model=PM parentId=base"},
        {"unquoted value ends at a byte over 0x7f",
         {"<property name=\"vendor\" value=Acme\xc3\xa9/>"},
         "vendor=Acme model=PM parentId=base"},
        {"empty value is a value and blocks inheritance",
         {R"(<property name="vendor" value=""/>)"},
         "vendor= model=PM parentId=base"},
        {"property name in another case",
         {R"(<property name="VENDOR" value="Acme"/>)"},
         "vendor=Acme model=PM parentId=base"},
        {"attribute names in another case",
         {R"(<property NAME="vendor" VALUE="Acme"/>)"},
         "vendor=Acme model=PM parentId=base"},
        {"entities are kept as they stand",
         {R"(<property name="vendor" value="A&amp;B"/>)"},
         "vendor=A&amp;B model=PM parentId=base"},
        {"value cut to 127 bytes",
         {"<property name=\"vendor\" value=\"" + v200 + "\"/>"},
         "vendor=" + std::string(127, 'v') + " model=PM parentId=base"},
        {"second of a property given twice wins",
         {R"(<property name="vendor" value="First"/>)", R"(<property name="vendor" value="Second"/>)"},
         "vendor=Second model=PM parentId=base"},
        {"property not kept", {R"(<property name="colour" value="red"/>)"}, "vendor=P model=PM parentId=base"},
        {"quote that never closes is no value",
         {R"(<property name="vendor" value="Acme/>)"},
         "vendor=P model=PM parentId=base"},
        {"property without a name is not filed under the one before",
         {R"(<property name="model" value="M"/>)", R"(<property value="X"/>)"},
         "vendor=P model=M parentId=base"},
        {"key search does not step back: nname= hides nothing",
         {R"(<property nname="model" name="vendor" value="Acme"/>)"},
         "vendor=Acme model=PM parentId=base"},
        {"key found inside a longer attribute name",
         {R"(<property name="vendor" xvalue="Early" value="Late"/>)"},
         "vendor=Early model=PM parentId=base"},
        {"every kept key has its slot",
         {R"(<property name="inputDevices" value="i"/>)", R"(<property name="displayHeight" value="h"/>)",
          R"(<property name="displayWidth" value="w"/>)", R"(<property name="device_os" value="o"/>)",
          R"(<property name="ajax_support_javascript" value="true"/>)", R"(<property name="is_tablet" value="t"/>)",
          R"(<property name="is_wireless_device" value="y"/>)", R"(<property name="is_crawler" value="c"/>)",
          R"(<property name="is_desktop" value="d"/>)"},
         "vendor=P model=PM parentId=base inputDevices=i displayHeight=h displayWidth=w device_os=o "
         "ajax_support_javascript=true is_tablet=t is_wireless_device=y is_crawler=c is_desktop=d"},
    };
    std::string devices = dev("base", "", {{"vendor", "P"}, {"model", "PM"}});
    std::string bdevs;
    int n = 0;
    for (const Case &c : cases) {
        std::string id = "c" + std::to_string(n++);
        devices += "    <device id=\"" + id + "\" parentId=\"base\">\n";
        for (const auto &l : c.lines) devices += "      " + l + "\n";
        devices += "    </device>\n";
        bdevs += bdev(id, {"pat" + id});
    }
    resource_dir d;
    d.write_all(devices, builder("AndroidDeviceBuilder", bdevs));
    imported im(d.path());
    ASSERT_EQ(im.rc, n);
    n = 0;
    for (const Case &c : cases) {
        std::string id = "c" + std::to_string(n++);
        EXPECT_EQ(values(record(im.di, id)), c.expect) << c.what;
    }
}

// The identifier and the parent of a device line.
TEST(OpenddrDevices, DeviceLineIdentifier)
{
    const std::string id200(200, 'q');
    resource_dir d;
    d.write_all(
        // id= is found at the end of parentId=: identifier and parent are both "a".
        "    <device parentId=\"a\" id=\"b\">\n      <property name=\"model\" value=\"AB\"/>\n    </device>\n"
        // iid= is not taken for id=: the search does not step back.
        "    <device iid=\"wrong\" id=\"right\" parentId=\"base\"/>\n"
        "    <device ID=\"upper\" PARENTID=\"base\"/>\n"
        "    <device id=bare parentId=base />\n"
        "    <device id=\"" + id200 + "\" parentId=\"base\"/>\n" +
            dev("base", "", {{"vendor", "V"}}),
        builder("AndroidDeviceBuilder", bdev("a", {"pa"}) + bdev("b", {"pb"}) + bdev("wrong", {"pw"}) +
                                            bdev("right", {"pr"}) + bdev("upper", {"pu"}) + bdev("bare", {"pbare"}) +
                                            bdev(id200, {"plong"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 7);
    const std::string id127(127, 'q');
    EXPECT_EQ(dump(im.di), "pa S a\n"
                           "pbare S bare\n"
                           "plong S " + id127 + "\n"
                           "pr S right\n"
                           "pu S upper\n");
    // "a" is its own parent; completing it must end.
    EXPECT_EQ(values(record(im.di, "a")), "model=AB parentId=a");
    EXPECT_EQ(values(record(im.di, "right")), "vendor=V parentId=base");
    EXPECT_EQ(values(record(im.di, "bare")), "vendor=V parentId=base");
    EXPECT_EQ(values(record(im.di, id127)), "vendor=V parentId=base");
}

// Which lines open, fill and close a device element.
TEST(OpenddrDevices, ElementStructure)
{
    resource_dir d;
    d.write_all(
        // Self-closing: the property lines after it belong to no element.
        "    <device id=\"closed\" parentId=\"base\"/>\n"
        "      <property name=\"model\" value=\"Lost\"/>\n" +
            dev("prev", "", {{"vendor", "Prev"}}) +
            // Without an id the element is read but nothing of it is stored,
            // and its "</device>" does not end the file.
            "    <device class=\"nothing\">\n"
            "      <property name=\"vendor\" value=\"Stale\"/>\n"
            "    </device>\n"
            // So is an id whose quote never closes.
            "    <device id=\"unclosed parentId=base>\n"
            "      <property name=\"vendor\" value=\"Stale\"/>\n"
            "    </device>\n"
            // A device line inside an open element starts the new element;
            // the outer one is never completed.
            "    <device id=\"outer\">\n"
            "      <property name=\"vendor\" value=\"Outer\"/>\n"
            "    <device id=\"inner\">\n"
            "      <property name=\"model\" value=\"Inner\"/>\n"
            "    </device>\n"
            // The same with an id-less device line: the outer id is not reused.
            "    <device id=\"outer2\">\n"
            "    <device class=\"nested\">\n"
            "      <property name=\"vendor\" value=\"Stale\"/>\n"
            "    </device>\n" +
            dev("base", "", {{"vendor", "Base"}}) +
            // A stray end line ends the file: nothing after it is read.
            "    </device>\n" + dev("never", "", {{"vendor", "Never"}}),
        builder("AndroidDeviceBuilder", bdev("closed", {"p1"}) + bdev("prev", {"p2"}) + bdev("unclosed", {"p3"}) +
                                            bdev("outer", {"p4"}) + bdev("inner", {"p5"}) + bdev("never", {"p6"}) +
                                            bdev("outer2", {"p7"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 7);
    EXPECT_EQ(dump(im.di), "p1 S closed\n"
                           "p2 S prev\n"
                           "p5 S inner\n");
    EXPECT_EQ(values(record(im.di, "closed")), "vendor=Base parentId=base");
    EXPECT_EQ(values(record(im.di, "prev")), "vendor=Prev");
    EXPECT_EQ(values(record(im.di, "inner")), "model=Inner");
}

// A device element whose identifier is already known reuses that record
// object, but only the new element's parent and properties count.
TEST(OpenddrDevices, RecordReuse)
{
    resource_dir d;
    d.write_all(dev("first", "genericPhone", {{"vendor", "F"}}) +
                    // The stub's record object is the one that is filled.
                    dev("genericPhone", "", {{"vendor", "G"}, {"is_tablet", "false"}}) +
                    dev("re", "", {{"vendor", "A"}, {"model", "MA"}}) + dev("later", "", {{"vendor", "L"}}) +
                    // Two elements whose ids differ only in case are two devices.
                    dev("Acme-X1", "", {{"vendor", "Upper"}}) + dev("acme-x1", "", {{"model", "Lower"}}) +
                    // An id the device table cannot hold is not filed, without error.
                    dev("caf\xc3\xa9", "", {{"vendor", "C"}}),
                builder("AndroidDeviceBuilder", bdev("first", {"p1"}) + bdev("genericPhone", {"p2"}) +
                                                    bdev("re", {"p3"}) + bdev("later", {"p4"}) +
                                                    bdev("acme-x1", {"p5"}) + bdev("caf\xc3\xa9", {"p6"}) +
                                                    bdev("touch", {"p7"}) + bdev("genericTouchPhone", {"p8"}) +
                                                    bdev("Acme-X1", {"p9"}) + bdev("ACME-X1", {"p10"})),
                // The patch file's element replaces the main file's wholesale.
                dev("re", "later", {{"model", "MB"}}));
    imported im(d.path());
    ASSERT_EQ(im.rc, 10);
    EXPECT_EQ(dump(im.di), "p1 S first\n"
                           "p2 S genericPhone\n"
                           "p3 S re\n"
                           "p4 S later\n"
                           "p5 S acme-x1\n"
                           "p8 S genericTouchPhone\n"
                           "p9 S Acme-X1\n");
    const morvik_keyvalue *stub = record(im.di, "genericPhone");
    const morvik_keyvalue *first = record(im.di, "first");
    const morvik_keyvalue *re = record(im.di, "re");
    const morvik_keyvalue *later = record(im.di, "later");
    ASSERT_TRUE(stub && first && re && later);
    // Records lie in memory in order of first appearance: the stubs, then the
    // devices of the main file. A new record for the second element would
    // lie above the first one.
    EXPECT_LT(reinterpret_cast<uintptr_t>(stub), reinterpret_cast<uintptr_t>(first));
    EXPECT_LT(reinterpret_cast<uintptr_t>(re), reinterpret_cast<uintptr_t>(later));
    EXPECT_EQ(values(stub), "vendor=G is_tablet=false");
    EXPECT_EQ(values(first), "vendor=F parentId=genericPhone is_tablet=false");
    EXPECT_EQ(values(re), "vendor=L model=MB parentId=later");
    EXPECT_EQ(values(record(im.di, "acme-x1")), "model=Lower");
    EXPECT_EQ(values(record(im.di, "Acme-X1")), "vendor=Upper");
    // An undefined stub stays a stub: its id and no pairs.
    const morvik_keyvalue *touch = record(im.di, "genericTouchPhone");
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->size, 0);
}

// Lines of up to 1,046 characters before the newline are read; longer ones
// are dropped whole and the element goes on with the next line.
TEST(OpenddrDevices, LineLength)
{
    auto padded = [](const std::string &line, size_t len) { return line + std::string(len - line.size(), ' ') + "\n"; };
    resource_dir d;
    d.write_all("    <device id=\"fits\">\n" + padded(R"(<property name="vendor" value="Fits"/>)", 1046) +
                    "    </device>\n"
                    "    <device id=\"long\">\n" +
                    padded(R"(<property name="vendor" value="Long"/>)", 1047) +
                    "      <property name=\"model\" value=\"After\"/>\n" +
                    padded(R"(<property name="device_os" value="Huge"/>)", 3 << 20) +
                    "      <property name=\"is_tablet\" value=\"true\"/>\n"
                    "    </device>\n",
                builder("AndroidDeviceBuilder",
                        bdev("fits", {"pfits"}) + "      <device id=\"long\">\n" +
                            padded("<value>plong</value>", 1047) + padded("<value>pok</value>", 1046) +
                            "      </device>\n"));
    imported im(d.path());
    ASSERT_EQ(im.rc, 2);
    EXPECT_EQ(dump(im.di), "pfits S fits\n"
                           "pok S long\n");
    EXPECT_EQ(values(record(im.di, "fits")), "vendor=Fits");
    EXPECT_EQ(values(record(im.di, "long")), "model=After is_tablet=true");
}

// Completion of a record from its parents when a pattern uses it.
TEST(OpenddrDevices, Inheritance)
{
    resource_dir d;
    d.write_all(dev("grand", "", {{"vendor", "GV"}, {"model", "GM"}, {"device_os", "GOS"}}) +
                    dev("parent", "grand", {{"vendor", "PV"}, {"device_os", ""}}) + dev("child", "parent") +
                    // A stub ends the walk unless the device files define it.
                    dev("onstub", "genericTouchPhone") + dev("ondesktop", "desktopDevice") +
                    dev("desktopDevice", "grand", {{"is_desktop", "true"}}) +
                    // Parent loops: a device that is its own parent, two
                    // devices that are each other's, and a device above a loop
                    // whose members hold values.
                    dev("self", "self") + dev("loopa", "loopb", {{"vendor", "LA"}}) +
                    dev("loopb", "loopa", {{"model", "LB"}}) + dev("abovea", "loopa") + dev("orphan", "nowhere"),
                builder("AndroidDeviceBuilder", bdev("child", {"p1"}) + bdev("onstub", {"p2"}) +
                                                    bdev("ondesktop", {"p3"}) + bdev("self", {"p4"}) +
                                                    bdev("loopa", {"p5"}) + bdev("abovea", {"p6"}) +
                                                    bdev("orphan", {"p7"})));
    imported im(d.path());
    ASSERT_EQ(im.rc, 7);
    // Nearest ancestor first; "" is a value and ends the walk.
    EXPECT_EQ(values(record(im.di, "child")), "vendor=PV model=GM parentId=parent device_os=");
    EXPECT_EQ(values(record(im.di, "onstub")), "parentId=genericTouchPhone");
    EXPECT_EQ(values(record(im.di, "ondesktop")),
              "vendor=GV model=GM parentId=desktopDevice device_os=GOS is_desktop=true");
    EXPECT_EQ(values(record(im.di, "self")), "parentId=self");
    EXPECT_EQ(values(record(im.di, "loopa")), "vendor=LA model=LB parentId=loopb");
    EXPECT_EQ(values(record(im.di, "abovea")), "vendor=LA model=LB parentId=loopa");
    EXPECT_EQ(values(record(im.di, "orphan")), "parentId=nowhere");
}

}  // namespace
