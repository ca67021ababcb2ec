// Tests of the OpenDDR importer. Each test writes a small invented resource
// directory into a fresh temporary folder and imports it; the last group runs
// on the real data set when it is present.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "morvik_client.h"
#include "test_dir.h"
#include "../bench/ua_corpus.h"
#include "tree_dump.h"
#include "test_alloc.h"

namespace {

namespace fs = std::filesystem;

using props = std::vector<std::pair<std::string, std::string>>;

/* ---- writing fixtures -------------------------------------------------------- */

std::string device_file(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ODDR>\n  <Devices>\n" + body + "  </Devices>\n</ODDR>\n";
}

std::string builder_file(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ODDR>\n  <Builders>\n" + body + "  </Builders>\n</ODDR>\n";
}

// A device element with its property lines.
std::string dev(const std::string &id, const std::string &parent, const props &p = {})
{
    std::string s = "    <device id=\"" + id + "\"";
    if (!parent.empty()) s += " parentId=\"" + parent + "\"";
    s += ">\n";
    for (const auto &kv : p) s += "      <property name=\"" + kv.first + "\" value=\"" + kv.second + "\"/>\n";
    return s + "    </device>\n";
}

// A device element of a builder with its value lines.
std::string bdev(const std::string &id, const std::vector<std::string> &values)
{
    std::string s = "      <device id=\"" + id + "\">\n        <list>\n";
    for (const auto &v : values) s += "          <value>" + v + "</value>\n";
    return s + "        </list>\n      </device>\n";
}

std::string builder(const std::string &cls, const std::string &devices)
{
    return "    <builder class=\"org.example.builder." + cls + "\">\n" + devices + "    </builder>\n";
}

// A resource directory in a fresh temporary folder, removed with the object.
class resource_dir : public test_dir {
public:
    // All four files; the patch files default to files without elements.
    void write_all(const std::string &devices, const std::string &builders, const std::string &device_patch = "",
                   const std::string &builder_patch = "") const
    {
        write("DeviceDataSource.xml", device_file(devices));
        write("DeviceDataSourcePatch.xml", device_file(device_patch));
        write("BuilderDataSource.xml", builder_file(builders));
        write("BuilderDataSourcePatch.xml", builder_file(builder_patch));
    }
};

/* ---- reading the result -------------------------------------------------------- */

// One import, freed at the end of the scope.
struct imported {
    morvik_index di;
    int rc;
    explicit imported(const std::string &path)
    {
        morvik_init_index(&di);
        rc = openddr_load_resources(&di, path.c_str());
    }
    ~imported() { morvik_free(&di); }
    imported(const imported &) = delete;
    imported &operator=(const imported &) = delete;
};

std::string type_letters(dtree_flag_f f)
{
    std::string s;
    if (f & DTREE_FLAG_STRONG) s += 'S';
    if (f & DTREE_FLAG_WEAK) s += 'W';
    if (f & DTREE_FLAG_NONE) s += 'N';
    if (f & DTREE_FLAG_CHAIN) s += 'C';
    if (f & DTREE_FLAG_BCHAIN) s += 'B';
    return s;
}

template <typename F>
void for_each_entry(const dtree_dt_index *h, const dtree_dt_node *n, F &&f)
{
    if (n->flags & DTREE_FLAG_TOKEN) {
        for (const dtree_dt_node *d = n;; d = dtree_node_ptr(h, d->dup)) {
            f(n, d);
            if (!d->dup) break;
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++)
        if (n->nodes[s]) for_each_entry(h, dtree_node_ptr(h, n->nodes[s]), f);
}

// Every entry in walk order: "path TYPE id" plus " <chain id" for a chain
// parameter, one line each.
std::string dump(const morvik_index &di)
{
    std::string out;
    if (!di.dti.head) return out;
    for_each_entry(&di.dti, di.dti.head, [&](const dtree_dt_node *n, const dtree_dt_node *d) {
        char path[DTREE_PATH_MAX];
        dtree_node_path(&di.dti, n, path);
        out += std::string(path) + " " + type_letters(d->flags) + " " +
               static_cast<const morvik_keyvalue *>(d->payload)->id;
        if (d->cparam) out += std::string(" <") + static_cast<const morvik_keyvalue *>(d->cparam)->id;
        out += "\n";
    });
    return out;
}

// The record with this exact id among the payloads of the index, or null.
const morvik_keyvalue *record(const morvik_index &di, const std::string &id)
{
    const morvik_keyvalue *found = nullptr;
    if (!di.dti.head) return nullptr;
    for_each_entry(&di.dti, di.dti.head, [&](const dtree_dt_node *, const dtree_dt_node *d) {
        auto *r = static_cast<const morvik_keyvalue *>(d->payload);
        if (!found && id == r->id) found = r;
    });
    return found;
}

// The record's set values in slot order, "key=value" separated by blanks.
std::string values(const morvik_keyvalue *r)
{
    if (!r) return "(no record)";
    std::string s;
    for (uint16_t i = 0; i < r->size; i++) {
        if (!r->values[i]) continue;
        if (!s.empty()) s += ' ';
        s += std::string(r->keys[i]) + "=" + r->values[i];
    }
    return s;
}

bool empty_index(const morvik_index &di)
{
    return di.dti.head == nullptr && di.dti.size == 0 && di.dti.slab_count == 0 && di.dti.dc_slabs[0] == nullptr &&
           di.dti.comment == nullptr && di.error.id != nullptr && std::strcmp(di.error.id, "serror") == 0;
}

const char *const BANNER_TAIL = " http://www.openddr.org (device detection ddr)";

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
