// Section mapper: sections of a package into the program's records.
#include "uci/ucimap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

struct ucimap_store {
    std::deque<std::string> texts;  // deque: stored texts never move
    std::deque<std::vector<const char *>> lists;
    ucimap_section_data *first = nullptr;
    ucimap_section_data *last = nullptr;
};

namespace {

const char *keep(uci_map *map, const std::string &s)
{
    map->store->texts.push_back(s);
    return map->store->texts.back().c_str();
}

template <typename T>
T *field(void *record, const uci_optmap &om)
{
    return reinterpret_cast<T *>(static_cast<char *>(record) + om.offset);
}

bool fits(const uci_optmap &om, const std::string &v)
{
    return om.maxlen <= 0 || v.size() <= static_cast<size_t>(om.maxlen);
}

// Whole text as an int in the option's base; false when it is not one.
bool parse_int(const std::string &v, int base, int &out)
{
    if (v.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, base);
    if (*end || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return false;
    out = static_cast<int>(n);
    return true;
}

void apply_option(uci_map *map, void *record, const uci_optmap &om, const uci_option &o)
{
    switch (om.type) {
    case UCIMAP_STRING:
        if (o.type == UCI_TYPE_STRING && fits(om, o.value))
            *field<const char *>(record, om) = keep(map, o.value);
        return;
    case UCIMAP_INT: {
        int n;
        if (o.type == UCI_TYPE_STRING && parse_int(o.value, om.base, n))
            *field<int>(record, om) = n;
        return;
    }
    case UCIMAP_BOOL: {
        int b = o.type == UCI_TYPE_STRING ? ucimap_parse_bool(o.value.c_str()) : -1;
        if (b >= 0)
            *field<bool>(record, om) = b == 1;
        return;
    }
    case UCIMAP_LIST: {
        std::vector<const char *> items;
        if (o.type == UCI_TYPE_STRING) {
            if (fits(om, o.value))
                items.push_back(keep(map, o.value));
        } else {
            for (const std::string &v : o.values)
                if (fits(om, v))
                    items.push_back(keep(map, v));
        }
        map->store->lists.push_back(std::move(items));
        const std::vector<const char *> &l = map->store->lists.back();
        *field<ucimap_list>(record, om) = ucimap_list{l.size(), l.data()};
        return;
    }
    }
}

const uci_sectionmap *find_map(const uci_map *map, const std::string &type)
{
    for (size_t i = 0; i < map->n_sections; i++)
        if (map->sections[i] && map->sections[i]->type && type == map->sections[i]->type)
            return map->sections[i];
    return nullptr;
}

}  // namespace

int ucimap_parse_bool(const char *text)
{
    if (!text)
        return -1;
    static const char *const yes[] = {"1", "on", "true", "yes", "enabled"};
    static const char *const no[] = {"0", "off", "false", "no", "disabled"};
    for (const char *y : yes)
        if (!strcmp(text, y))
            return 1;
    for (const char *n : no)
        if (!strcmp(text, n))
            return 0;
    return -1;
}

int ucimap_init(uci_map *map)
{
    if (!map)
        return -1;
    if (map->store)
        ucimap_cleanup(map);
    map->store = new ucimap_store();
    return 0;
}

int ucimap_parse_section(uci_map *map, const uci_section *s)
{
    if (!map || !map->store || !s)
        return -1;
    const uci_sectionmap *sm = find_map(map, s->type);
    if (!sm || !sm->alloc)
        return 1;
    ucimap_section_data *rec = sm->alloc(map, sm, s);
    if (!rec)
        return 1;
    rec->map = map;
    rec->sm = sm;
    rec->section_name = keep(map, s->name);
    rec->section_type = keep(map, s->type);
    rec->anonymous = s->anonymous;
    rec->next = nullptr;
    if (sm->init && sm->init(map, rec, s) != 0) {
        if (sm->free)
            sm->free(map, rec);
        return 1;
    }
    for (size_t i = 0; i < sm->n_options; i++) {
        const uci_optmap &om = sm->options[i];
        if (!om.name)
            continue;
        if (const uci_option *o = s->find_option(om.name))
            apply_option(map, rec, om, *o);
    }
    if (sm->add && sm->add(map, rec) != 0) {
        if (sm->free)
            sm->free(map, rec);
        return 1;
    }
    ucimap_store *st = map->store;
    if (st->last)
        st->last->next = rec;
    else
        st->first = rec;
    st->last = rec;
    return 0;
}

int ucimap_parse(uci_map *map, const uci_package *pkg)
{
    if (!map || !pkg)
        return -1;
    if (!map->store && ucimap_init(map) != 0)
        return -1;
    int n = 0;
    for (const uci_section &s : pkg->sections)
        if (ucimap_parse_section(map, &s) == 0)
            n++;
    return n;
}

void ucimap_cleanup(uci_map *map)
{
    if (!map || !map->store)
        return;
    for (ucimap_section_data *r = map->store->first; r;) {
        ucimap_section_data *next = r->next;
        if (r->sm && r->sm->free)
            r->sm->free(map, r);
        r = next;
    }
    delete map->store;
    map->store = nullptr;
}
