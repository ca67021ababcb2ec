// The OpenDDR importer tests' shared fixtures: resource file writers and
// renderings of an imported index.
#include "openddr_fixture.h"

#include <cstring>

namespace openddr_test {

/* ---- writing fixtures -------------------------------------------------------- */

std::string device_file(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ODDR>\n  <Devices>\n" + body + "  </Devices>\n</ODDR>\n";
}

// The body goes in as it stands between the Builders tags, so it should be the joined output of
// builder() calls.
std::string builder_file(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ODDR>\n  <Builders>\n" + body + "  </Builders>\n</ODDR>\n";
}

// A device element with its property lines.
std::string dev(const std::string &id, const std::string &parent, const props &p)
{
    std::string s = "    <device id=\"" + id + "\"";
    // A device without a parent gets no parentId attribute at all, rather than an empty one.
    if (!parent.empty()) s += " parentId=\"" + parent + "\"";
    s += ">\n";
    // Names and values are not escaped, so callers pass text that is already valid inside an XML
    // attribute.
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

// Takes the short class name and adds the package: "X" becomes class="org.example.builder.X". The
// devices text is the joined output of bdev().
std::string builder(const std::string &cls, const std::string &devices)
{
    return "    <builder class=\"org.example.builder." + cls + "\">\n" + devices + "    </builder>\n";
}

void resource_dir::write_all(const std::string &devices, const std::string &builders,
                             const std::string &device_patch, const std::string &builder_patch) const
{
    // All four files are written on each call; an empty patch argument still gives a well-formed
    // file with an empty element list.
    write("DeviceDataSource.xml", device_file(devices));
    write("DeviceDataSourcePatch.xml", device_file(device_patch));
    write("BuilderDataSource.xml", builder_file(builders));
    write("BuilderDataSourcePatch.xml", builder_file(builder_patch));
}

/* ---- reading the result -------------------------------------------------------- */

imported::imported(const std::string &path)
{
    morvik_init_index(&di);
    // The result is only stored, so a test can also examine an import that failed.
    rc = openddr_load_resources(&di, path.c_str());
}

imported::~imported() { morvik_free(&di); }

namespace {

// Letters come in the fixed order S, W, N, C, B, so strong plus chain gives "SC". Other flags are
// ignored, and none of these five gives an empty string.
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

// Visits a node's own entries before its children, and children by ascending slot, which keeps the
// output order stable for one tree. f receives the tree node n and the entry d, which differ for
// duplicates.
template <typename F>
void for_each_entry(const dtree_dt_index *h, const dtree_dt_node *n, F &&f)
{
    if (n->flags & DTREE_FLAG_TOKEN) {
        // The node is itself the first entry of its duplicate chain; a zero dup ends the chain
        // after that entry has been visited.
        for (const dtree_dt_node *d = n;; d = dtree_node_ptr(h, d->dup)) {
            f(n, d);
            if (!d->dup) break;
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++)
        if (n->nodes[s]) for_each_entry(h, dtree_node_ptr(h, n->nodes[s]), f);
}

}  // namespace

// Every entry in walk order: "path TYPE id" plus " <chain id" for a chain
// parameter, one line each.
std::string dump(const morvik_index &di)
{
    std::string out;
    if (!di.dti.head) return out;
    for_each_entry(&di.dti, di.dti.head, [&](const dtree_dt_node *n, const dtree_dt_node *d) {
        char path[DTREE_PATH_MAX];
        // The path is taken from n, so all duplicates of one node print the same path.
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
        // The walk cannot stop early, so the first match is kept. The comparison is
        // case-sensitive: "Hero" does not find "hero".
        if (!found && id == r->id) found = r;
    });
    return found;
}

// The record's set values in slot order, "key=value" separated by blanks.
std::string values(const morvik_keyvalue *r)
{
    // Lets values(record(...)) fail a comparison readably when the id is absent.
    if (!r) return "(no record)";
    std::string s;
    for (uint16_t i = 0; i < r->size; i++) {
        // Unset slots leave no trace: a=1, b unset, c=3 gives "a=1 c=3".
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

// Starts with a blank because it directly follows the version, as in "OpenDDR 1.27".
const char *const BANNER_TAIL = " http://www.openddr.org (device detection ddr)";

}  // namespace openddr_test
