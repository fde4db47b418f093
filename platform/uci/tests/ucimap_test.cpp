// Section mapper: the records the services get for their sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "uci/uci_list.h"
#include "uci/ucimap.h"

namespace {

// A record like the LED manager's: text options with limits.
struct uci_modem {
    // Must stay the first member: the allocator returns the record as a ucimap_section_data
    // pointer and the callbacks cast the same address back to uci_modem.
    ucimap_section_data map;
    // Link embedded in the record; uci_list_entry gets from it back to the record.
    uci_list_head list;
    const char *id;
    const char *modem_id;
    const char *network_led;
    const char *signal_led;
};

// The head has to be initialised before each parse, because modem_add links records to it.
uci_list_head modems;

// Zeroed memory leaves each text pointer null until an option sets it, which is how a test
// recognises an absent or refused option.
ucimap_section_data *modem_alloc(uci_map *, const uci_sectionmap *, const uci_section *)
{
    return reinterpret_cast<ucimap_section_data *>(calloc(1, sizeof(uci_modem)));
}
int modem_init(uci_map *, void *r, const uci_section *s)
{
    auto *m = static_cast<uci_modem *>(r);
    uci_list_init(&m->list);
    // A default borrowed from the mapper's data, not a copy. Init runs before the options are
    // applied, so an option id can replace it.
    m->id = m->map.section_name;
    (void)s;
    return 0;
}
int modem_add(uci_map *, void *r)
{
    // Adding at the tail keeps the records in the order of their sections.
    uci_list_add_tail(&static_cast<uci_modem *>(r)->list, &modems);
    return 0;
}
// Counterpart of the calloc in modem_alloc. It does not unlink the record, so the list must not be
// walked after a cleanup.
void modem_free(uci_map *, void *r)
{
    free(r);
}

// Each row ties an option name to a place in the record, and its type must match the field there.
// maxlen is the longest text accepted: 64 characters fit, 65 do not.
const uci_optmap modem_options[] = {
    {.offset = offsetof(uci_modem, modem_id), .name = "modem_id", .type = UCIMAP_STRING, .maxlen = 64, .base = 0},
    {.offset = offsetof(uci_modem, signal_led), .name = "signal_led", .type = UCIMAP_STRING, .maxlen = 64, .base = 0},
    {.offset = offsetof(uci_modem, network_led), .name = "network_led", .type = UCIMAP_STRING, .maxlen = 64, .base = 0},
    {.offset = offsetof(uci_modem, id), .name = "id", .type = UCIMAP_STRING, .maxlen = 32, .base = 0},
};
// n_options is written by hand and must equal the number of rows in the table.
uci_sectionmap modem_section = {.type = "modem",
                                .options = modem_options,
                                .n_options = 4,
                                .alloc = modem_alloc,
                                .init = modem_init,
                                .add = modem_add,
                                .free = modem_free};
uci_sectionmap *const modem_sections[] = {&modem_section};

// A record like the gateway's: integers read with base 0, plus the other kinds.
struct uci_conf {
    ucimap_section_data map;
    const char *name;
    int port;
    int maxconn;
    int bad;
    int neg;
    bool on;
    bool off;
    bool odd;
    ucimap_list servers;
    ucimap_list single;
};
// Borrowed pointers in the order the records were added; the records are released through
// conf_free.
std::vector<uci_conf *> confs;

// The braces zero every field, so numbers start at 0, flags at false and lists empty. Since the
// record comes from new, conf_free must use delete on the real type.
ucimap_section_data *conf_alloc(uci_map *, const uci_sectionmap *, const uci_section *)
{
    return reinterpret_cast<ucimap_section_data *>(new uci_conf{});
}
int conf_init(uci_map *, void *r, const uci_section *)
{
    auto *c = static_cast<uci_conf *>(r);
    // No row of the table targets this field, so it keeps the section's name.
    c->name = c->map.section_name;
    c->odd = true;  // stays: the option's text is no boolean
    return 0;
}
int conf_add(uci_map *, void *r)
{
    confs.push_back(static_cast<uci_conf *>(r));
    return 0;
}
void conf_free(uci_map *, void *r)
{
    delete static_cast<uci_conf *>(r);
}

// Base 0 lets the prefix decide, 0x for hexadecimal and a leading 0 for octal; neg is fixed to
// decimal. Here too the row count is repeated by hand in conf_section.
const uci_optmap conf_options[] = {
    {.offset = offsetof(uci_conf, port), .name = "serverport", .type = UCIMAP_INT, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, maxconn), .name = "maxconn", .type = UCIMAP_INT, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, bad), .name = "bad", .type = UCIMAP_INT, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, neg), .name = "neg", .type = UCIMAP_INT, .maxlen = 0, .base = 10},
    {.offset = offsetof(uci_conf, on), .name = "on", .type = UCIMAP_BOOL, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, off), .name = "off", .type = UCIMAP_BOOL, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, odd), .name = "odd", .type = UCIMAP_BOOL, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, servers), .name = "server", .type = UCIMAP_LIST, .maxlen = 0, .base = 0},
    {.offset = offsetof(uci_conf, single), .name = "single", .type = UCIMAP_LIST, .maxlen = 0, .base = 0},
};
uci_sectionmap conf_section = {.type = "gw",
                               .options = conf_options,
                               .n_options = 9,
                               .alloc = conf_alloc,
                               .init = conf_init,
                               .add = conf_add,
                               .free = conf_free};
uci_sectionmap *const all_sections[] = {&modem_section, &conf_section};

// Parses the text as one package named p, without merging. The context owns the result, so it must
// outlive the pointer; null means the import failed.
uci_package *import(uci_context *ctx, const std::string &text)
{
    std::vector<uci_package *> out;
    if (uci_import(ctx, text, "p", &out, false) != UCI_OK)
        return nullptr;
    return out[0];
}

TEST(UciMap, TextOptionsWithLimitsAndCallbacks)
{
    // Lengths at and just over the limits: 64 and 65 for a maxlen of 64, and 33 for a maxlen of
    // 32.
    std::string l64(64, 'x'), l65(65, 'y'), l33(33, 'i');
    uci_context_ptr ctx(uci_alloc_context());
    uci_package *p = import(
        ctx.get(), "config modem\n\toption modem_id 'LTE1'\n\toption signal_led '/s1'\n\toption network_led '/n1'\n"
                   "config other\n\toption modem_id 'skip'\n"
                   "config modem 'm2'\n\toption modem_id '" +
                       l65 + "'\n\toption signal_led '" + l64 +
                       "'\n\toption id 'named'\n"
                       "config modem\n\toption id '" +
                       l33 + "'\n\tlist modem_id 'a'\n");
    ASSERT_NE(p, nullptr);
    uci_list_init(&modems);
    uci_map map = {.sections = modem_sections, .n_sections = 1, .priv = nullptr, .store = nullptr};
    ASSERT_EQ(ucimap_init(&map), 0);
    // Three of the four sections: type other has no mapping and is passed over.
    EXPECT_EQ(ucimap_parse(&map, p), 3);

    std::vector<uci_modem *> got;
    uci_list_for_each(pos, &modems) got.push_back(uci_list_entry(pos, uci_modem, list));
    ASSERT_EQ(got.size(), 3u);
    // 01 is the section's position and 03f7 comes from the type modem, so the last record's name
    // ends the same way.
    EXPECT_STREQ(got[0]->id, "cfg0103f7");  // the section's name
    EXPECT_STREQ(got[0]->modem_id, "LTE1");
    EXPECT_STREQ(got[0]->signal_led, "/s1");
    EXPECT_STREQ(got[0]->network_led, "/n1");
    EXPECT_EQ(got[1]->modem_id, nullptr);  // 65 characters: as if absent
    EXPECT_STREQ(got[1]->signal_led, l64.c_str());
    EXPECT_STREQ(got[1]->id, "named");  // the option replaces the name
    EXPECT_EQ(got[1]->network_led, nullptr);
    // Positions count every section of the package: other and m2 use 2 and 3, which makes this one
    // 04.
    EXPECT_STREQ(got[2]->id, "cfg0403f7");  // 33 characters: the name stays
    EXPECT_EQ(got[2]->modem_id, nullptr);   // a list is no text option
    EXPECT_STREQ(got[2]->map.section_type, "modem");
    // Comes after the last use of got, whose records and texts belong to the map.
    ucimap_cleanup(&map);
}

TEST(UciMap, IntegersBooleansAndLists)
{
    uci_context_ptr ctx(uci_alloc_context());
    uci_package *p =
        import(ctx.get(), "config gw 'g'\n\toption serverport '0x5DE'\n\toption maxconn '08'\n\toption bad '12abc'\n"
                          "\toption neg '-7'\n\toption on 'enabled'\n\toption off 'no'\n\toption odd 'maybe'\n"
                          "\tlist server 'a'\n\tlist server 'b c'\n\toption single 'one'\n"
                          "config gw 'h'\n\toption serverport '017'\n\toption maxconn '99999999999'\n");
    ASSERT_NE(p, nullptr);
    // Drops pointers that an earlier parse may have left, so that the indexes below start at this
    // test's records.
    confs.clear();
    uci_map map = {.sections = all_sections, .n_sections = 2, .priv = nullptr, .store = nullptr};
    ASSERT_EQ(ucimap_init(&map), 0);
    ASSERT_EQ(ucimap_parse(&map, p), 2);
    ASSERT_EQ(confs.size(), 2u);
    const uci_conf *g = confs[0];
    EXPECT_STREQ(g->name, "g");
    // 0x5DE is 5*256 + 13*16 + 14 = 1502.
    EXPECT_EQ(g->port, 1502);
    EXPECT_EQ(g->maxconn, 0);  // "08" is no octal number
    // Trailing letters void the whole number; the leading 12 is not kept.
    EXPECT_EQ(g->bad, 0);
    EXPECT_EQ(g->neg, -7);
    EXPECT_TRUE(g->on);
    EXPECT_FALSE(g->off);
    // Init set this to true and "maybe" left it alone; a text read as false would have cleared it.
    EXPECT_TRUE(g->odd);
    // The blank inside "b c" does not split the entry.
    ASSERT_EQ(g->servers.n, 2u);
    EXPECT_STREQ(g->servers.item[0], "a");
    EXPECT_STREQ(g->servers.item[1], "b c");
    // A plain option mapped to a list field gives a list of one.
    ASSERT_EQ(g->single.n, 1u);
    EXPECT_STREQ(g->single.item[0], "one");
    // The leading 0 selects octal: 1*8 + 7 = 15.
    EXPECT_EQ(confs[1]->port, 15);
    EXPECT_EQ(confs[1]->maxconn, 0);  // out of range of an int
    EXPECT_EQ(confs[1]->servers.n, 0u);

    for (const char *t : {"1", "on", "true", "yes", "enabled"})
        EXPECT_EQ(ucimap_parse_bool(t), 1) << t;
    for (const char *f : {"0", "off", "false", "no", "disabled"})
        EXPECT_EQ(ucimap_parse_bool(f), 0) << f;
    // Matching is exact, so case and a leading blank matter. The third result, -1, keeps unknown
    // text apart from false.
    for (const char *x : {"", "2", "TRUE", "y", " 1"})
        EXPECT_EQ(ucimap_parse_bool(x), -1) << x;
    ucimap_cleanup(&map);
    EXPECT_EQ(map.store, nullptr);
}

}  // namespace
