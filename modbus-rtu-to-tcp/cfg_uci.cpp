// The configuration package through the platform's section mapper: each
// `modbus_rtu_to_tcp` section becomes a uci_modbus_conf record, which is
// printed and applied to the settings in file order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "log.h"
#include "uci/uci.h"
#include "uci/uci_list.h"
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

#define TEXT_OPT(f)                                                                                                    \
    {                                                                                                                  \
        offsetof(uci_modbus_conf, f), #f, UCIMAP_STRING, 0, 0                                                          \
    }
#define INT_OPT(f)                                                                                                     \
    {                                                                                                                  \
        offsetof(uci_modbus_conf, f), #f, UCIMAP_INT, 0, 0                                                             \
    }

const uci_optmap modbus_conf_interface_options[] = {
    TEXT_OPT(dbglvl), TEXT_OPT(logname),      TEXT_OPT(ttyport),    INT_OPT(ttyspeed),   TEXT_OPT(ttymode),
    INT_OPT(trxcntl), TEXT_OPT(trxcntl_file), TEXT_OPT(serveraddr), INT_OPT(serverport), INT_OPT(maxconn),
    INT_OPT(maxtry),  INT_OPT(conntimeout),   INT_OPT(rqstpause),   INT_OPT(respwait),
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

const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

bool has(const uci_modbus_conf &r, const char *opt)
{
    return r.section && r.section->find_option(opt) != nullptr;
}

// A value from the store outside the range the command line admits would
// stall the engine or misbehave: the built-in default stands instead.
int32_t in_range(const char *name, long v, long lo, long hi, int32_t def)
{
    if (v >= lo && v <= hi)
        return int32_t(v);
    logw(0, "cfg: %s value %ld out of range (%ld-%ld), using default %d", name, v, lo, hi, def);
    return def;
}

// A store log name is a plain file name inside /var/log.
bool log_name_ok(const char *s)
{
    return *s && !strchr(s, '/') && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

void print_section(const uci_modbus_conf &r)
{
    printf("New modbus_conf section '%s'\n\tdbglvl: %s\n\tlogname: %s\n\tttyport_: %s\n\tttyspeed_: %d\n"
           "\tttymode_: %s\n\ttrxcntl_: %d\n\ttrxcntl_file_: %s\n\tserveraddr: %s\n\tserverport: %d\n"
           "\tmaxconn: %d\n\tmaxtry: %d\n\tconntimeout: %d\n\trqstpause: %d\n\trespwait: %d\n",
           r.name ? r.name : "", or_null(r.dbglvl), or_null(r.logname), or_null(r.ttyport), r.ttyspeed,
           or_null(r.ttymode), r.trxcntl, or_null(r.trxcntl_file), or_null(r.serveraddr), r.serverport, r.maxconn,
           r.maxtry, r.conntimeout, r.rqstpause, r.respwait);
}

// An absent option keeps the value in force (the page deletes an option
// whose field it empties).
void apply_section(gateway_config &cfg, const uci_modbus_conf &r)
{
    if (r.dbglvl)
        cfg.dbglvl = int8_t(in_range("dbglvl", cfg_number(r.dbglvl), 0, MAX_DBGLVL, DEF_DBGLVL));
    if (r.logname) {
        if (log_name_ok(r.logname))
            cfg.logname = cfg_text(r.logname);
        else
            logw(0, "cfg: logname '%s' refused: must be a file name in %s", r.logname, DEF_LOGDIR);
    }
    if (r.ttyport)
        cfg.ttyport = cfg_text(r.ttyport);
    if (has(r, "ttyspeed"))
        cfg.ttyspeed = r.ttyspeed;
    if (r.ttymode)
        cfg.ttymode = cfg_text(r.ttymode);
    if (has(r, "trxcntl"))
        cfg.trxcntl = r.trxcntl;
    if (r.serveraddr)
        cfg.serveraddr = cfg_text(r.serveraddr);
    if (has(r, "serverport"))
        cfg.serverport = r.serverport;
    if (has(r, "maxconn"))
        cfg.maxconn = in_range("maxconn", r.maxconn, 1, MAX_MAXCONN, DEF_MAXCONN);
    if (has(r, "maxtry"))
        cfg.maxtry = in_range("maxtry", r.maxtry, 0, MAX_MAXTRY, DEF_MAXTRY);
    if (has(r, "conntimeout"))
        cfg.conntimeout = in_range("conntimeout", r.conntimeout, 0, MAX_CONNTIMEOUT, DEF_CONNTIMEOUT);
    if (has(r, "rqstpause"))
        cfg.rqstpause = in_range("rqstpause", r.rqstpause, 1, MAX_RQSTPAUSE, DEF_RQSTPAUSE);
    if (has(r, "respwait"))
        cfg.respwait = in_range("respwait", r.respwait, 1, MAX_RESPWAIT, DEF_RESPWAIT);
}

void set_uci_values(gateway_config &cfg)
{
    uci_list_for_each(pos, &lh_modbus_conf)
    {
        const auto *r = uci_list_entry(pos, uci_modbus_conf, list);
        print_section(*r);
        apply_section(cfg, *r);
    }
}

}  // namespace

int cfg_read_file(gateway_config &cfg, const char *dir)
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
    set_uci_values(cfg);
    uci_list_init(&lh_modbus_conf);
    ucimap_cleanup(&modbus_map);
    return 0;
}
