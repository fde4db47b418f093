// Changes to a loaded package: the in-memory edits and the public operations
// that record each change as pending.
#include <algorithm>
#include <map>

#include "internal.h"

uci_option *uci_section::find_option(const std::string &n)
{
    for (uci_option &o : options)
        if (o.name == n)
            return &o;
    return nullptr;
}
const uci_option *uci_section::find_option(const std::string &n) const
{
    for (const uci_option &o : options)
        if (o.name == n)
            return &o;
    return nullptr;
}
uci_section *uci_package::find_section(const std::string &n)
{
    for (uci_section &s : sections)
        if (s.name == n)
            return &s;
    return nullptr;
}
const uci_section *uci_package::find_section(const std::string &n) const
{
    for (const uci_section &s : sections)
        if (s.name == n)
            return &s;
    return nullptr;
}

int uci_op_add_section(uci_package &p, const std::string &type, const std::string &name, uci_section **out)
{
    p.n_section++;
    uci_section s;
    s.type = type;
    s.anonymous = name.empty();
    s.name = name.empty() ? uci_anonymous_name(p.n_section, type) : name;
    p.sections.push_back(std::move(s));
    if (out)
        *out = &p.sections.back();
    return UCI_OK;
}

int uci_op_set(uci_package &p, const std::string &sec, const std::string &opt, const std::string &value)
{
    uci_section *s = p.find_section(sec);
    if (opt.empty()) {
        // Section form: create a named section or change its type.
        if (s) {
            s->type = value;
            return UCI_OK;
        }
        return uci_op_add_section(p, value, sec, nullptr);
    }
    if (!s)
        return UCI_ERR_NOTFOUND;
    uci_option *o = s->find_option(opt);
    if (!o) {
        s->options.emplace_back();
        o = &s->options.back();
        o->name = opt;
    }
    o->type = UCI_TYPE_STRING;
    o->values.clear();
    o->value = value;
    return UCI_OK;
}

int uci_op_remove(uci_package &p, const std::string &sec, const std::string &opt)
{
    auto si = std::find_if(p.sections.begin(), p.sections.end(), [&](const uci_section &s) { return s.name == sec; });
    if (si == p.sections.end())
        return UCI_ERR_NOTFOUND;
    if (opt.empty()) {
        p.sections.erase(si);
        return UCI_OK;
    }
    auto oi = std::find_if(si->options.begin(), si->options.end(), [&](const uci_option &o) { return o.name == opt; });
    if (oi == si->options.end())
        return UCI_ERR_NOTFOUND;
    si->options.erase(oi);
    return UCI_OK;
}

int uci_op_rename(uci_package &p, const std::string &sec, const std::string &opt, const std::string &name)
{
    uci_section *s = p.find_section(sec);
    if (!s)
        return UCI_ERR_NOTFOUND;
    if (opt.empty()) {
        if (name != sec && p.find_section(name))
            return UCI_ERR_DUPLICATE;
        s->name = name;
        s->anonymous = false;
        return UCI_OK;
    }
    uci_option *o = s->find_option(opt);
    if (!o)
        return UCI_ERR_NOTFOUND;
    if (name != opt && s->find_option(name))
        return UCI_ERR_DUPLICATE;
    o->name = name;
    return UCI_OK;
}

int uci_op_reorder(uci_package &p, const std::string &sec, int pos)
{
    auto si = std::find_if(p.sections.begin(), p.sections.end(), [&](const uci_section &s) { return s.name == sec; });
    if (si == p.sections.end())
        return UCI_ERR_NOTFOUND;
    if (pos < 0)
        return UCI_ERR_INVAL;
    // Splice keeps the section (and pointers to it) alive while it moves.
    std::list<uci_section> moving;
    moving.splice(moving.begin(), p.sections, si);
    auto dst = p.sections.begin();
    for (int i = 0; i < pos && dst != p.sections.end(); i++)
        ++dst;
    p.sections.splice(dst, moving);
    return UCI_OK;
}

int uci_op_list_add(uci_package &p, const std::string &sec, const std::string &opt, const std::string &v)
{
    uci_section *s = p.find_section(sec);
    if (!s)
        return UCI_ERR_NOTFOUND;
    uci_option *o = s->find_option(opt);
    if (!o) {
        s->options.emplace_back();
        o = &s->options.back();
        o->name = opt;
        o->type = UCI_TYPE_LIST;
    } else if (o->type == UCI_TYPE_STRING) {
        // A plain option becomes the first entry of the list.
        o->type = UCI_TYPE_LIST;
        o->values.assign(1, o->value);
        o->value.clear();
    }
    o->values.push_back(v);
    return UCI_OK;
}

int uci_op_list_del(uci_package &p, const std::string &sec, const std::string &opt, const std::string &v)
{
    uci_section *s = p.find_section(sec);
    if (!s)
        return UCI_ERR_NOTFOUND;
    uci_option *o = s->find_option(opt);
    if (!o)
        return UCI_ERR_NOTFOUND;
    if (o->type != UCI_TYPE_LIST)
        return UCI_ERR_INVAL;
    std::erase(o->values, v);
    return UCI_OK;
}

int uci_apply_delta(uci_package &p, const uci_delta &d)
{
    switch (d.cmd) {
    case UCI_CMD_ADD:
        if (p.find_section(d.section))
            return UCI_ERR_DUPLICATE;
        {
            uci_section *s = nullptr;
            uci_op_add_section(p, d.value, d.section, &s);
            // Added sections keep being anonymous; only the name was fixed.
            s->anonymous = true;
        }
        return UCI_OK;
    case UCI_CMD_REMOVE:
        return uci_op_remove(p, d.section, d.option);
    case UCI_CMD_CHANGE:
        return uci_op_set(p, d.section, d.option, d.value);
    case UCI_CMD_RENAME:
        return uci_op_rename(p, d.section, d.option, d.value);
    case UCI_CMD_REORDER:
        return uci_op_reorder(p, d.section, atoi(d.value.c_str()));
    case UCI_CMD_LIST_ADD:
        return uci_op_list_add(p, d.section, d.option, d.value);
    case UCI_CMD_LIST_DEL:
        return uci_op_list_del(p, d.section, d.option, d.value);
    }
    return UCI_ERR_INVAL;
}

void uci_replay(uci_package &p, const std::vector<uci_delta> &changes)
{
    std::map<std::string, std::string> moved;
    for (uci_delta d : changes) {
        if (auto m = moved.find(d.section); m != moved.end())
            d.section = m->second;
        if (d.cmd == UCI_CMD_ADD && p.find_section(d.section)) {
            // The name was taken by a section that reached the package first
            // (another save directory's commit): this one gets the next free name.
            int n = p.n_section;
            std::string fresh;
            do
                fresh = uci_anonymous_name(++n, d.value);
            while (p.find_section(fresh));
            moved[d.section] = fresh;
            d.section = fresh;
            p.n_section = n - 1;  // the add below counts it
        }
        uci_apply_delta(p, d);  // stale changes are passed over
    }
}

namespace {

void record(uci_package *p, uci_command cmd, const std::string &sec, const std::string &opt, const std::string &value,
            bool has_value)
{
    uci_delta d;
    d.cmd = cmd;
    d.section = sec;
    d.option = opt;
    d.value = value;
    d.has_value = has_value;
    p->delta.push_back(std::move(d));
}

// Common checks: a resolved package and section named by ptr.
int need_section(uci_context *ctx, uci_ptr *ptr, const char *func)
{
    if (!ptr || !ptr->p)
        return uci_fail(ctx, UCI_ERR_INVAL, func);
    if (!ptr->s)
        return uci_fail(ctx, UCI_ERR_NOTFOUND, func);
    return UCI_OK;
}

}  // namespace

int uci_set(uci_context *ctx, uci_ptr *ptr)
{
    if (!ptr || !ptr->p || !ptr->has_section || !ptr->has_value)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_set");
    if (ptr->has_option) {
        if (!ptr->s)
            return uci_fail(ctx, UCI_ERR_INVAL, "uci_set");
        if (!uci_validate_name(ptr->option))
            return uci_fail(ctx, UCI_ERR_INVAL, "uci_set");
        if (ptr->value.empty()) {
            // An empty value deletes the option.
            if (!ptr->o)
                return UCI_OK;
            return uci_delete(ctx, ptr);
        }
        uci_op_set(*ptr->p, ptr->s->name, ptr->option, ptr->value);
        record(ptr->p, UCI_CMD_CHANGE, ptr->s->name, ptr->option, ptr->value, true);
        ptr->o = ptr->s->find_option(ptr->option);
        return UCI_OK;
    }
    if (!uci_valid_type(ptr->value))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_set");
    if (!ptr->s && !uci_validate_name(ptr->section))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_set");
    std::string name = ptr->s ? ptr->s->name : ptr->section;
    uci_op_set(*ptr->p, name, "", ptr->value);
    record(ptr->p, UCI_CMD_CHANGE, name, "", ptr->value, true);
    ptr->s = ptr->p->find_section(name);
    return UCI_OK;
}

int uci_add_list(uci_context *ctx, uci_ptr *ptr)
{
    if (int e = need_section(ctx, ptr, "uci_add_list"))
        return e;
    if (!ptr->has_option || !ptr->has_value || !uci_validate_name(ptr->option))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_add_list");
    uci_op_list_add(*ptr->p, ptr->s->name, ptr->option, ptr->value);
    record(ptr->p, UCI_CMD_LIST_ADD, ptr->s->name, ptr->option, ptr->value, true);
    ptr->o = ptr->s->find_option(ptr->option);
    return UCI_OK;
}

int uci_del_list(uci_context *ctx, uci_ptr *ptr)
{
    if (int e = need_section(ctx, ptr, "uci_del_list"))
        return e;
    if (!ptr->has_option || !ptr->has_value)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_del_list");
    if (!ptr->o)
        return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_del_list");
    if (ptr->o->type != UCI_TYPE_LIST)
        return UCI_OK;  // nothing to take out
    uci_op_list_del(*ptr->p, ptr->s->name, ptr->option, ptr->value);
    record(ptr->p, UCI_CMD_LIST_DEL, ptr->s->name, ptr->option, ptr->value, true);
    return UCI_OK;
}

int uci_delete(uci_context *ctx, uci_ptr *ptr)
{
    if (int e = need_section(ctx, ptr, "uci_delete"))
        return e;
    if (ptr->has_option) {
        if (!ptr->o)
            return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_delete");
        if (ptr->has_value && ptr->o->type == UCI_TYPE_LIST) {
            // "delete pkg.sec.list=value" takes one value out of a list.
            uci_op_list_del(*ptr->p, ptr->s->name, ptr->option, ptr->value);
            record(ptr->p, UCI_CMD_LIST_DEL, ptr->s->name, ptr->option, ptr->value, true);
            return UCI_OK;
        }
        uci_op_remove(*ptr->p, ptr->s->name, ptr->option);
        record(ptr->p, UCI_CMD_REMOVE, ptr->s->name, ptr->option, "", false);
        ptr->o = nullptr;
        return UCI_OK;
    }
    std::string name = ptr->s->name;
    uci_op_remove(*ptr->p, name, "");
    record(ptr->p, UCI_CMD_REMOVE, name, "", "", false);
    ptr->s = nullptr;
    return UCI_OK;
}

int uci_rename(uci_context *ctx, uci_ptr *ptr)
{
    if (int e = need_section(ctx, ptr, "uci_rename"))
        return e;
    if (!ptr->has_value || !uci_validate_name(ptr->value))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_rename");
    if (ptr->has_option && !ptr->o)
        return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_rename");
    std::string sec = ptr->s->name;
    std::string opt = ptr->has_option ? ptr->option : "";
    int e = uci_op_rename(*ptr->p, sec, opt, ptr->value);
    if (e)
        return uci_fail(ctx, e, "uci_rename");
    record(ptr->p, UCI_CMD_RENAME, sec, opt, ptr->value, true);
    return UCI_OK;
}

int uci_reorder_section(uci_context *ctx, uci_section *s, int pos)
{
    if (!s || pos < 0)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_reorder_section");
    for (uci_package &p : ctx->packages) {
        for (uci_section &x : p.sections) {
            if (&x != s)
                continue;
            std::string name = s->name;
            uci_op_reorder(p, name, pos);
            record(&p, UCI_CMD_REORDER, name, "", std::to_string(pos), true);
            return UCI_OK;
        }
    }
    return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_reorder_section");
}

int uci_add_section(uci_context *ctx, uci_package *p, const std::string &type, uci_section **res)
{
    if (!p || !uci_valid_type(type))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_add_section");
    uci_section *s = nullptr;
    uci_op_add_section(*p, type, "", &s);
    // A name left over from a deleted or renamed section must not be reused.
    while (std::count_if(p->sections.begin(), p->sections.end(),
                         [&](const uci_section &x) { return x.name == s->name; }) > 1)
        s->name = uci_anonymous_name(++p->n_section, type);
    record(p, UCI_CMD_ADD, s->name, "", type, true);
    if (res)
        *res = s;
    return UCI_OK;
}
