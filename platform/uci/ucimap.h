// Section mapper: turns the sections of a loaded package into records of the
// program's own types.
//
// A program describes each section type it wants with a uci_sectionmap: the
// type name, a table of options (where each lands in the record and how it is
// read) and three callbacks. ucimap_parse walks the package in file order; for
// each section of a mapped type it calls alloc (a new zero-filled record),
// fills the record's header, calls init (set defaults, e.g. the section name),
// applies the options, then calls add (link the record where the program
// keeps it). A record must start with a ucimap_section_data member.
//
// Texts handed to records (section name, text options, list entries) belong to
// the map and stay valid until ucimap_cleanup; records themselves belong to the
// program (free is called for each at cleanup when set).
//
//   struct uci_modem { ucimap_section_data map; uci_list_head list;
//                      const char* id; const char* modem_id; ... };
//   // init: m->id = m->map.section_name (the section itself may go away
//   // with its package; the header's texts stay until ucimap_cleanup).
//   static uci_optmap modem_options[] = {
//     { .offset = offsetof(uci_modem, modem_id), .name = "modem_id",
//       .type = UCIMAP_STRING, .maxlen = 64 }, ... };
//   static uci_sectionmap modem_section = { .type = "modem",
//     .options = modem_options, .n_options = 4,
//     .alloc = modem_alloc, .init = modem_init, .add = modem_add };
//   static uci_sectionmap* sections[] = { &modem_section };
//   static uci_map modem_map = { .sections = sections, .n_sections = 1 };
//   uci_context* ctx = uci_alloc_context(); uci_set_confdir(ctx, dir);
//   ucimap_init(&modem_map);
//   if (uci_load(ctx, "cellular_led", &pkg) == UCI_OK) ucimap_parse(&modem_map, pkg);
// Link with the CMake target platform_uci; include "uci/ucimap.h" (and
// "uci/uci_list.h" for the list link).
#pragma once

#include <cstddef>

#include "uci/uci.h"

enum ucimap_type {
    UCIMAP_STRING,  // const char*; null when absent or longer than maxlen
    UCIMAP_INT,     // int; read whole with strtol(base); not taken otherwise
    UCIMAP_BOOL,    // bool; 1/on/true/yes/enabled, 0/off/false/no/disabled; not taken otherwise
    UCIMAP_LIST,    // ucimap_list; every entry (a plain option counts as one entry)
};

// A list option as the record holds it.
struct ucimap_list {
    size_t n;
    const char *const *item;  // n texts
};

struct uci_map;
struct uci_sectionmap;

// Header every mapped record starts with; the mapper fills it.
struct ucimap_section_data {
    uci_map *map;
    const uci_sectionmap *sm;
    const char *section_name;  // the section's name (generated for anonymous ones)
    const char *section_type;
    bool anonymous;
    ucimap_section_data *next;  // the mapper's own chain of records, in parse order
};

struct uci_optmap {
    size_t offset;     // of the field in the record
    const char *name;  // option name
    ucimap_type type;
    int maxlen;  // UCIMAP_STRING (and list entries): longest accepted text, 0 = no limit
    int base;    // UCIMAP_INT: strtol base, 0 = decimal/0x hex/0 octal
};

struct uci_sectionmap {
    const char *type;  // section type
    const uci_optmap *options;
    size_t n_options;
    // New zero-filled record; null skips the section.
    ucimap_section_data *(*alloc)(uci_map *map, const uci_sectionmap *sm, const uci_section *s);
    // Called before the options are applied; non-zero skips the section.
    int (*init)(uci_map *map, void *record, const uci_section *s);
    // Called after the options are applied; non-zero drops the record.
    int (*add)(uci_map *map, void *record);
    // Optional: called at ucimap_cleanup (and for dropped records).
    void (*free)(uci_map *map, void *record);
};

struct ucimap_store;  // the map's texts and records; private to the mapper

struct uci_map {
    uci_sectionmap *const *sections;
    size_t n_sections;
    void *priv;           // for the program
    ucimap_store *store;  // set by ucimap_init
};

// Prepares the map (and drops what an earlier parse kept). 0 on success.
int ucimap_init(uci_map *map);
// Maps every section of the package whose type has a section map, in file
// order. Returns the number of records added, or -1 when map or pkg is null.
int ucimap_parse(uci_map *map, const uci_package *pkg);
// Maps one section. 0 when it was mapped, 1 when its type is not mapped or a
// callback refused it, -1 on bad arguments.
int ucimap_parse_section(uci_map *map, const uci_section *s);
// Calls free for every record and releases the texts.
void ucimap_cleanup(uci_map *map);

// Reads a boolean the way the configuration functions do: 1 true, 0 false,
// -1 for any other text.
int ucimap_parse_bool(const char *text);
