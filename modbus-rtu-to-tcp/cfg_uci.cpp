// The configuration package through the platform's section mapper.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "uci/uci_list.h"
#include "uci/uci.h"
#include "uci/ucimap.h"

namespace {

struct uci_modbus_conf {
    ucimap_section_data map;
    uci_list_head list;
    const char *name;
    const char *dbglvl;
    const char *logname;
    const char *ttyport;
    int ttyspeed;
    const char *ttymode;
    int trxcntl;
    const char *trxcntl_file;
    const char *serveraddr;
    int serverport;
    int maxconn;
    int maxtry;
    int conntimeout;
    int rqstpause;
    int respwait;
    // The section it came from, to tell an absent option from a 0.
    const uci_section *section;
};

uci_list_head lh_modbus_conf;

#define TEXT_OPT(f) {offsetof(uci_modbus_conf, f), #f, UCIMAP_STRING, 0, 0}
#define INT_OPT(f) {offsetof(uci_modbus_conf, f), #f, UCIMAP_INT, 0, 0}

const uci_optmap modbus_conf_interface_options[] = {
    TEXT_OPT(dbglvl),     TEXT_OPT(logname),    TEXT_OPT(ttyport), INT_OPT(ttyspeed),
    TEXT_OPT(ttymode),    INT_OPT(trxcntl),     TEXT_OPT(trxcntl_file), TEXT_OPT(serveraddr),
    INT_OPT(serverport),  INT_OPT(maxconn),     INT_OPT(maxtry),   INT_OPT(conntimeout),
    INT_OPT(rqstpause),   INT_OPT(respwait),
};

ucimap_section_data *modbus_conf_alloc(uci_map *, const uci_sectionmap *, const uci_section *)
{
    auto *r = static_cast<uci_modbus_conf *>(calloc(1, sizeof(uci_modbus_conf)));
    return r ? &r->map : nullptr;
}

int modbus_conf_init(uci_map *, void *record, const uci_section *s)
{
    auto *r = static_cast<uci_modbus_conf *>(record);
    uci_list_init(&r->list);
    r->name = r->map.section_name ? r->map.section_name : s->name.c_str();
    r->section = s;
    return 0;
}

int modbus_conf_add(uci_map *, void *record)
{
    auto *r = static_cast<uci_modbus_conf *>(record);
    uci_list_add_tail(&r->list, &lh_modbus_conf);
    return 0;
}

void modbus_conf_free(uci_map *, void *record)
{
    free(record);
}

uci_sectionmap modbus_conf_section = {
    "modbus_rtu_to_tcp",
    modbus_conf_interface_options,
    sizeof modbus_conf_interface_options / sizeof modbus_conf_interface_options[0],
    modbus_conf_alloc,
    modbus_conf_init,
    modbus_conf_add,
    modbus_conf_free,
};

uci_sectionmap *const modbus_sections[] = {&modbus_conf_section};
uci_map modbus_map = {modbus_sections, 1, nullptr, nullptr};

bool has(const uci_modbus_conf *r, const char *opt)
{
    return r->section && r->section->find_option(opt) != nullptr;
}

} // namespace

void set_uci_values()
{
    uci_list_for_each(pos, &lh_modbus_conf) {
        const auto *r = uci_list_entry(pos, uci_modbus_conf, list);
        modbus_conf_values v{};
        v.name = r->name ? r->name : "";
        v.dbglvl = r->dbglvl;
        v.logname = r->logname;
        v.ttyport = r->ttyport;
        v.ttyspeed = r->ttyspeed;
        v.ttymode = r->ttymode;
        v.trxcntl = r->trxcntl;
        v.trxcntl_file = r->trxcntl_file;
        v.serveraddr = r->serveraddr;
        v.serverport = r->serverport;
        v.maxconn = r->maxconn;
        v.maxtry = r->maxtry;
        v.conntimeout = r->conntimeout;
        v.rqstpause = r->rqstpause;
        v.respwait = r->respwait;
        v.ttyspeed_set = has(r, "ttyspeed");
        v.trxcntl_set = has(r, "trxcntl");
        v.serverport_set = has(r, "serverport");
        v.maxconn_set = has(r, "maxconn");
        v.maxtry_set = has(r, "maxtry");
        v.conntimeout_set = has(r, "conntimeout");
        v.rqstpause_set = has(r, "rqstpause");
        v.respwait_set = has(r, "respwait");
        cfg_apply_section(v);
    }
}

int cfg_read_file(const char *dir)
{
    uci_list_init(&lh_modbus_conf);
    uci_context_ptr ctx(uci_alloc_context());
    if (!ctx)
        return -1;
    uci_set_confdir(ctx.get(), dir);
    uci_package *pkg = nullptr;
    if (ucimap_init(&modbus_map) != 0 || uci_load(ctx.get(), GW_NAME, &pkg) != UCI_OK || !pkg) {
        printf("\nError getting configuration file\n");
        ucimap_cleanup(&modbus_map);
        return -1;
    }
    ucimap_parse(&modbus_map, pkg);
    set_uci_values();
    uci_list_init(&lh_modbus_conf);
    ucimap_cleanup(&modbus_map);
    return 0;
}
