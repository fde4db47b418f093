// Addresses "package[.section[.option]][=value]" and their resolution.
#include <cstdlib>

#include "internal.h"

namespace {

// "@type[N]": the N-th section of that type, negative N from the end.
uci_section *find_extended(uci_package *p, const std::string &sec, bool &bad)
{
    bad = false;
    size_t lb = sec.find('[');
    if (lb == std::string::npos || sec.back() != ']') {
        bad = true;
        return nullptr;
    }
    std::string type = sec.substr(1, lb - 1);
    std::string idx = sec.substr(lb + 1, sec.size() - lb - 2);
    char *end = nullptr;
    long n = idx.empty() ? 0 : strtol(idx.c_str(), &end, 10);
    if (idx.empty() || *end || (!type.empty() && !uci_valid_type(type))) {
        bad = true;
        return nullptr;
    }
    std::vector<uci_section *> all;
    for (uci_section &s : p->sections)
        if (type.empty() || s.type == type)
            all.push_back(&s);
    long count = static_cast<long>(all.size());
    if (n < 0)
        n += count;
    if (n < 0 || n >= count)
        return nullptr;
    return all[static_cast<size_t>(n)];
}

}  // namespace

int uci_lookup_ptr(uci_context *ctx, uci_ptr *ptr, const std::string &str, bool extended)
{
    if (!ctx || !ptr)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
    if (!str.empty()) {
        *ptr = uci_ptr();
        size_t eq = str.find('=');
        std::string path = str.substr(0, eq);
        if (eq != std::string::npos) {
            ptr->has_value = true;
            ptr->value = str.substr(eq + 1);
        }
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t dot = path.find('.', start);
            parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (parts.size() > 3)
            return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
        ptr->package = parts[0];
        if (parts.size() > 1) {
            ptr->has_section = true;
            ptr->section = parts[1];
        }
        if (parts.size() > 2) {
            ptr->has_option = true;
            ptr->option = parts[2];
        }
    }
    if (!uci_valid_package(ptr->package))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
    if (ptr->has_section && ptr->section.empty())
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
    if (ptr->has_option && !uci_validate_name(ptr->option))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
    bool ext = ptr->has_section && ptr->section[0] == '@';
    if (ext && !extended)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
    if (ptr->has_section && !ext && !uci_validate_name(ptr->section))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");

    ptr->p = nullptr;
    ptr->s = nullptr;
    ptr->o = nullptr;
    ptr->complete = false;
    if (int e = uci_load(ctx, ptr->package, &ptr->p))
        return e;
    ptr->target = UCI_TYPE_PACKAGE;
    if (!ptr->has_section) {
        ptr->complete = true;
        return UCI_OK;
    }
    ptr->target = ptr->has_option ? UCI_TYPE_OPTION : UCI_TYPE_SECTION;
    if (ext) {
        bool bad = false;
        ptr->s = find_extended(ptr->p, ptr->section, bad);
        if (bad)
            return uci_fail(ctx, UCI_ERR_INVAL, "uci_lookup_ptr");
        if (!ptr->s)
            return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_lookup_ptr");
        ptr->section = ptr->s->name;
    } else {
        ptr->s = ptr->p->find_section(ptr->section);
    }
    if (!ptr->s)
        return UCI_OK;
    if (!ptr->has_option) {
        ptr->complete = true;
        return UCI_OK;
    }
    ptr->o = ptr->s->find_option(ptr->option);
    ptr->complete = ptr->o != nullptr;
    return UCI_OK;
}

std::optional<std::string> uci_get_value(uci_context *ctx, const std::string &path)
{
    uci_ptr ptr;
    if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK || !ptr.complete || !ptr.has_section)
        return std::nullopt;
    if (!ptr.has_option)
        return ptr.s->type;
    if (ptr.o->type == UCI_TYPE_STRING)
        return ptr.o->value;
    std::string out;
    for (const std::string &v : ptr.o->values) {
        if (!out.empty())
            out += ' ';
        out += v;
    }
    return out;
}
