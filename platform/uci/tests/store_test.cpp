// Pending changes, commit, and what several writers (and a killed one) leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "uci/uci.h"

namespace {

// Copies the whole stream buffer, so newlines and blanks survive and tests can compare exact
// bytes. A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Truncates and rewrites the file; the stream's destructor flushes and closes it on return, so the
// next library call reads the full text. It takes no lock, so tests call it only before they fork
// writers.
void spit(const std::string &path, const std::string &text)
{
    std::ofstream f(path);
    f << text;
}

// Gives each test a fresh directory tree. Contexts are made on demand, so what one context learns
// from another has to pass through the files below conf and save.
class UciStore : public ::testing::Test {
protected:
    std::string dir, conf, save;
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/uci_store_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        conf = dir + "/config";
        save = dir + "/save";
        // Only conf is created; the save directory is just a path until something is saved.
        mkdir(conf.c_str(), 0755);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Each call returns an independent context with no package loaded and the default flags,
    // strict parsing and pending changes on. The smart pointer frees it at the end of the caller's
    // scope.
    uci_context_ptr context()
    {
        uci_context_ptr c(uci_alloc_context());
        uci_set_confdir(c.get(), conf);
        uci_set_savedir(c.get(), save);
        return c;
    }
    // pkg.sec.opt=value through the public calls, then saved.
    int set(uci_context *c, const std::string &expr)
    {
        uci_ptr ptr;
        // UCI_OK is 0, so a nonzero code returns at once and nothing is saved after a failed
        // lookup or set.
        if (int e = uci_lookup_ptr(c, &ptr, expr, true))
            return e;
        if (int e = uci_set(c, &ptr))
            return e;
        // Until this call the change lives only in the context; ptr.p was filled by the lookup.
        return uci_save(c, ptr.p);
    }
    // Loads first because uci_commit needs a package. In a context that already holds the package,
    // the load returns that one as is.
    int commit(uci_context *c, const std::string &pkg)
    {
        uci_package *p = nullptr;
        if (int e = uci_load(c, pkg, &p))
            return e;
        return uci_commit(c, &p, false);
    }
};

TEST_F(UciStore, PendingChangesAreSeenByOthersUntilCommitted)
{
    // The text lacks the blank lines of the canonical form, so comparing bytes shows whether the
    // file was rewritten.
    spit(conf + "/net", "config interface 'lan'\n\toption proto 'static'\n");
    auto a = context();
    ASSERT_EQ(set(a.get(), "net.lan.proto=dhcp"), UCI_OK);
    // No option is named, so this creates section wan with type interface. It must come before the
    // ifname line, since a set on a missing section is refused.
    ASSERT_EQ(set(a.get(), "net.wan=interface"), UCI_OK);
    ASSERT_EQ(set(a.get(), "net.wan.ifname=eth0.2"), UCI_OK);
    // The file is untouched; a second context sees the pending changes.
    EXPECT_EQ(slurp(conf + "/net"), "config interface 'lan'\n\toption proto 'static'\n");
    auto b = context();
    EXPECT_EQ(uci_get_value(b.get(), "net.lan.proto"), "dhcp");
    EXPECT_EQ(uci_get_value(b.get(), "net.wan.ifname"), "eth0.2");
    std::vector<uci_delta> d;
    ASSERT_EQ(uci_changes(b.get(), "net", d), UCI_OK);
    // One change for each set: proto, the new section wan, and ifname.
    EXPECT_EQ(d.size(), 3u);
    // Without the pending changes the file alone is read.
    auto raw = context();
    // Must be cleared before the first lookup: a package already loaded is returned as is, pending
    // changes included.
    raw->flags &= ~UCI_FLAG_SAVED_DELTA;
    EXPECT_EQ(uci_get_value(raw.get(), "net.lan.proto"), "static");

    // Committed through b although a made the changes: they belong to the shared save directory,
    // not to the context that wrote them.
    ASSERT_EQ(commit(b.get(), "net"), UCI_OK);
    EXPECT_EQ(slurp(conf + "/net"), "\nconfig interface 'lan'\n\toption proto 'dhcp'\n\n"
                                    "config interface 'wan'\n\toption ifname 'eth0.2'\n\n");
    auto c = context();
    // d still holds the three earlier changes, so finding it empty also shows that uci_changes
    // replaces its contents.
    ASSERT_EQ(uci_changes(c.get(), "net", d), UCI_OK);
    EXPECT_TRUE(d.empty());
    // No temporary file is left beside the package.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + conf + "' | grep -v '^net$')\"").c_str()), 0);
}

TEST_F(UciStore, OperationsAndTheirErrors)
{
    // Entry p is in the list twice, so that a removal by value has two matches. The last section
    // has no name and is reached by type and index.
    spit(conf + "/p",
         "config t 'a'\n\toption x '1'\n\tlist l 'p'\n\tlist l 'q'\n\tlist l 'p'\nconfig t 'b'\nconfig u\n");
    auto c = context();
    uci_ptr ptr;
    // Empty value deletes the option.
    ASSERT_EQ(set(c.get(), "p.a.x="), UCI_OK);
    EXPECT_EQ(uci_get_value(c.get(), "p.a.x"), std::nullopt);
    // A set on a missing section is refused; a missing package is not found.
    EXPECT_EQ(set(c.get(), "p.nope.x=1"), UCI_ERR_INVAL);
    EXPECT_EQ(set(c.get(), "missing.a.x=1"), UCI_ERR_NOTFOUND);
    // Refused addresses: one part too many, a type without an index, and the @ form with extended
    // lookup off. The next one is well formed but past the end, as t has only indexes 0 and 1.
    EXPECT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.a.b.c", true), UCI_ERR_INVAL);
    EXPECT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.@t", true), UCI_ERR_INVAL);
    EXPECT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.@t[0]", false), UCI_ERR_INVAL);
    EXPECT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.@t[2]", true), UCI_ERR_NOTFOUND);
    // A value may hold dots and equals signs.
    ASSERT_EQ(set(c.get(), "p.b.url=http://h/x?a=b.c"), UCI_OK);
    EXPECT_EQ(uci_get_value(c.get(), "p.b.url"), "http://h/x?a=b.c");

    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.a.l=p", true), UCI_OK);
    ASSERT_EQ(uci_del_list(c.get(), &ptr), UCI_OK);
    // The list was p, q, p; one call removed both entries equal to p.
    EXPECT_EQ(uci_get_value(c.get(), "p.a.l"), "q");
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.a.l=r s", true), UCI_OK);
    ASSERT_EQ(uci_add_list(c.get(), &ptr), UCI_OK);
    // "r s" went in as a single entry. The joined text cannot show that, because entries are also
    // separated by one blank.
    EXPECT_EQ(uci_get_value(c.get(), "p.a.l"), "q r s");

    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.b=a", true), UCI_OK);
    // For a rename the value part is the new name; section a still exists here, so it is taken.
    EXPECT_EQ(uci_rename(c.get(), &ptr), UCI_ERR_DUPLICATE);
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.b=c", true), UCI_OK);
    ASSERT_EQ(uci_rename(c.get(), &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.@u[0]", true), UCI_OK);
    // Moves the unnamed section from last to first, giving the order u, a, c.
    ASSERT_EQ(uci_reorder_section(c.get(), ptr.s, 0), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.a", true), UCI_OK);
    ASSERT_EQ(uci_delete(c.get(), &ptr), UCI_OK);
    // The list, rename, reorder and delete calls above changed only this context. One save writes
    // them in the order made, after those that set() saved earlier.
    ASSERT_EQ(uci_save(c.get(), &c->packages.front()), UCI_OK);

    // Replayed by another context and committed, the same result.
    auto d = context();
    ASSERT_EQ(commit(d.get(), "p"), UCI_OK);
    // The unnamed section leads, a is gone, and b appears as c with its url. The generated name of
    // the first section is not written.
    EXPECT_EQ(slurp(conf + "/p"), "\nconfig u\n\nconfig t 'c'\n\toption url 'http://h/x?a=b.c'\n\n");
}

// Reverts first one option, then the whole package. Results are read through new contexts, which
// have to take the pending changes from the save directory.
TEST_F(UciStore, RevertDropsOnlyWhatItNames)
{
    spit(conf + "/p", "config t 'a'\nconfig t 'b'\n");
    auto c = context();
    ASSERT_EQ(set(c.get(), "p.a.x=1"), UCI_OK);
    ASSERT_EQ(set(c.get(), "p.a.y=2"), UCI_OK);
    ASSERT_EQ(set(c.get(), "p.b.x=3"), UCI_OK);
    uci_ptr ptr;
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p.a.x", true), UCI_OK);
    ASSERT_EQ(uci_revert(c.get(), &ptr), UCI_OK);
    auto d = context();
    EXPECT_EQ(uci_get_value(d.get(), "p.a.x"), std::nullopt);
    EXPECT_EQ(uci_get_value(d.get(), "p.a.y"), "2");
    EXPECT_EQ(uci_get_value(d.get(), "p.b.x"), "3");
    // With only the package named, every pending change left goes, including the one on section b.
    ASSERT_EQ(uci_lookup_ptr(c.get(), &ptr, "p", true), UCI_OK);
    ASSERT_EQ(uci_revert(c.get(), &ptr), UCI_OK);
    auto e = context();
    EXPECT_EQ(uci_get_value(e.get(), "p.b.x"), std::nullopt);
}

// Two processes change the same package at the same time, each committing
// every change: no change is lost.
TEST_F(UciStore, TwoWritersLoseNothing)
{
    spit(conf + "/p", "config t 's'\n");
    const int rounds = 40;
    pid_t kids[2];
    for (int w = 0; w < 2; w++) {
        kids[w] = fork();
        ASSERT_GE(kids[w], 0);
        // The child must leave through _exit: returning would run TearDown and delete the
        // directory its sibling still uses.
        if (kids[w] == 0) {
            for (int i = 0; i < rounds; i++) {
                // A new context each round reads the file again; a kept one would hand back its
                // loaded package without the sibling's commits.
                auto c = context();
                // Names run from w0_0 to w1_39, 80 different options, so no write can hide another
                // and a missing one is a lost change.
                std::string expr = "p.s.w" + std::to_string(w) + "_" + std::to_string(i) + "=v";
                if (set(c.get(), expr) || commit(c.get(), "p"))
                    _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    auto c = context();
    // Read from the package file alone, so a change that was left pending counts as lost.
    c->flags &= ~UCI_FLAG_SAVED_DELTA;
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < rounds; i++)
            EXPECT_EQ(uci_get_value(c.get(), "p.s.w" + std::to_string(w) + "_" + std::to_string(i)), "v");
}

// Writers adding at the same moment, each then setting an option on the
// name it was given (as `name=$(uci add ...); uci set ...$name...` does):
// every add is its own section, and every option lands in its writer's.
TEST_F(UciStore, ParallelAddsEachGetTheirOwnSection)
{
    spit(conf + "/system", "config system\n\toption hostname 'QT58'\n");
    const int writers = 12;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; w++) {
        pid_t k = fork();
        ASSERT_GE(k, 0);
        if (k == 0) {
            auto c = context();
            uci_package *p = nullptr;
            uci_section *s = nullptr;
            if (uci_load(c.get(), "system", &p) || uci_add_section(c.get(), p, "led", &s) || uci_save(c.get(), p))
                _exit(1);
            // Read only after the save, which may rename the added section if another writer took
            // its name since the load.
            std::string name = s->name;
            auto again = context();
            // Status 2 marks a failed set, 1 a failed add. The new context finds the section
            // through the saved pending changes.
            _exit(set(again.get(), "system." + name + ".who=w" + std::to_string(w)) ? 2 : 0);
        }
        kids.push_back(k);
    }
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Runs once all children have ended. The temporary context lives until the whole expression is
    // done, so the raw pointer stays valid during the commit.
    ASSERT_EQ(commit(context().get(), "system"), UCI_OK);
    auto c = context();
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(c.get(), "system", &p), UCI_OK);
    std::set<std::string> who;
    for (const uci_section &s : p->sections) {
        if (s.type != "led")
            continue;
        const uci_option *o = s.find_option("who");
        ASSERT_NE(o, nullptr) << s.name;
        EXPECT_EQ(s.options.size(), 1u) << s.name;
        // A set drops duplicates, so its size of 12 below needs 12 different writers' values.
        who.insert(o->value);
    }
    EXPECT_EQ(who.size(), static_cast<size_t>(writers));
}

// Two operators, each with a save directory of their own, add a section
// with the same pending name; both commits keep both sections, and the
// second operator sees theirs under a new name once the first committed.
TEST_F(UciStore, AddsOfTwoSaveDirectoriesBothSurviveTheirCommits)
{
    spit(conf + "/system", "config system\n");
    // The save directory is set before the load, since loading reads pending changes from it. The
    // checks are EXPECT because ASSERT cannot return from a lambda that yields a string.
    auto add = [&](const std::string &savedir, const std::string &who) {
        auto c = context();
        uci_set_savedir(c.get(), savedir);
        uci_package *p = nullptr;
        uci_section *s = nullptr;
        EXPECT_EQ(uci_load(c.get(), "system", &p), UCI_OK);
        EXPECT_EQ(uci_add_section(c.get(), p, "led", &s), UCI_OK);
        std::string name = s->name;
        uci_ptr ptr;
        EXPECT_EQ(uci_lookup_ptr(c.get(), &ptr, "system." + name + ".who=" + who, true), UCI_OK);
        EXPECT_EQ(uci_set(c.get(), &ptr), UCI_OK);
        EXPECT_EQ(uci_save(c.get(), p), UCI_OK);
        return name;
    };
    std::string a = add(dir + "/sa", "a"), b = add(dir + "/sb", "b");
    // Neither add sees the other's save directory, so both take position 2 with type led and get
    // the same generated name.
    EXPECT_EQ(a, b);
    auto ca = context();
    uci_set_savedir(ca.get(), dir + "/sa");
    ASSERT_EQ(commit(ca.get(), "system"), UCI_OK);

    auto cb = context();
    uci_set_savedir(cb.get(), dir + "/sb");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(cb.get(), "system", &p), UCI_OK);
    // The file now holds system and the first led; the pending add is replayed under the next free
    // name instead of merging with it.
    ASSERT_EQ(p->sections.size(), 3u);
    EXPECT_EQ(uci_get_value(cb.get(), "system.@led[0].who"), "a");
    EXPECT_EQ(uci_get_value(cb.get(), "system.@led[1].who"), "b");
    ASSERT_EQ(uci_commit(cb.get(), &p, false), UCI_OK);
    EXPECT_EQ(slurp(conf + "/system"),
              "\nconfig system\n\nconfig led\n\toption who 'a'\n\nconfig led\n\toption who 'b'\n\n");
}

// A writer killed at any moment of its commit leaves the old or the new
// package, never a part of one.
TEST_F(UciStore, KilledCommitLeavesOldOrNew)
{
    // 2000 sections make each commit long enough for a kill to land inside it.
    std::string big;
    for (int i = 0; i < 2000; i++)
        big += "config t 's" + std::to_string(i) + "'\n\toption v 'old value " + std::to_string(i) + "'\n";
    spit(conf + "/p", big);
    for (int round = 0; round < 15; round++) {
        pid_t k = fork();
        ASSERT_GE(k, 0);
        if (k == 0) {
            for (int i = 0;; i++) {
                auto c = context();
                if (set(c.get(), "p.s1.v=new " + std::to_string(round) + " " + std::to_string(i)) ||
                    commit(c.get(), "p"))
                    _exit(1);
            }
        }
        // The delay grows from 2 ms in round 0 to 44 ms in round 14, spreading the kills over
        // different stages of the loop.
        usleep(2000 + 3000 * round);
        kill(k, SIGKILL);
        int st = 0;
        waitpid(k, &st, 0);
        // Fails if the child had already exited by itself, which it does only when a set or commit
        // returned an error.
        ASSERT_TRUE(WIFSIGNALED(st));
        // The file parses and holds every section, whatever moment the kill hit.
        auto c = context();
        c->flags &= ~UCI_FLAG_SAVED_DELTA;
        uci_package *q = nullptr;
        ASSERT_EQ(uci_load(c.get(), "p", &q), UCI_OK) << uci_get_errorstr(c.get());
        ASSERT_EQ(q->sections.size(), 2000u);
        // The last section is checked because a file cut short would lose its end first.
        EXPECT_EQ(uci_get_value(c.get(), "p.s1999.v"), "old value 1999");
        std::string v = uci_get_value(c.get(), "p.s1.v").value_or("");
        // Any "new " value is accepted, as a commit from an earlier round may be the latest
        // complete one. A missing option becomes "" and fails both tests.
        EXPECT_TRUE(v == "old value 1" || v.rfind("new ", 0) == 0) << v;
    }
}

TEST_F(UciStore, ConfigDirectoryWithTrailingSlash)
{
    spit(conf + "/modbus-rtu-to-tcp", "config global 'global'\n\toption enabled '0'\n");
    uci_context_ptr c(uci_alloc_context());
    ASSERT_EQ(uci_set_confdir(c.get(), conf + "/"), UCI_OK);
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(c.get(), "modbus-rtu-to-tcp", &p), UCI_OK);
    // The extra slash must not show up doubled in the stored path.
    EXPECT_EQ(p->path, conf + "/modbus-rtu-to-tcp");
    EXPECT_EQ(uci_get_value(c.get(), "modbus-rtu-to-tcp.global.enabled"), "0");
}

TEST_F(UciStore, ListConfigsAndMissingPackages)
{
    spit(conf + "/b", "");
    spit(conf + "/a", "config t\n");
    spit(conf + "/.hidden", "");
    mkdir((conf + "/dir").c_str(), 0755);
    auto c = context();
    std::vector<std::string> names;
    ASSERT_EQ(uci_list_configs(c.get(), names), UCI_OK);
    // b was written first, so this order shows the sorting. The empty file counts as a package;
    // the dot file and the subdirectory do not.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    uci_package *p = nullptr;
    EXPECT_EQ(uci_load(c.get(), "nope", &p), UCI_ERR_NOTFOUND);
    EXPECT_EQ(uci_get_errorstr(c.get()), "uci: Entry not found");
    EXPECT_EQ(uci_load(c.get(), "../etc", &p), UCI_ERR_INVAL);
    spit(conf + "/bad", "config t\nnonsense here\n");
    EXPECT_EQ(uci_load(c.get(), "bad", &p), UCI_ERR_PARSE);
    // Lines count from 1 and bytes from 0: the first line is valid and the second is wrong from
    // its first character.
    EXPECT_EQ(uci_get_errorstr(c.get()), "uci: Parse error (invalid command) at line 2, byte 0");
}

}  // namespace
