// procd: the init and service manager. As init it runs the start scripts of
// /etc/rc.d at boot, keeps the services they declare, and on a shutdown
// request (SIGTERM or SIGINT reboot, SIGUSR1 halt, SIGUSR2 power-off)
// runs the stop scripts, ends every instance and every other process, and
// ends itself. `procd call METHOD [JSON]` talks to the running manager.
#include <cerrno>
#include <signal.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "bus/loop.h"
#include "bus_bridge.h"
#include "control.h"
#include "json_member.h"
#include "rc.h"
#include "service.h"
#include "syslog_out.h"

namespace {

constexpr const char *rc_dir = "/etc/rc.d";
// What is left after the stop scripts and the instances gets this long
// between SIGTERM and SIGKILL.
constexpr long final_grace_ms = 1000;

bool booting = true;
bool shutting_down = false;
const char *shutdown_word = nullptr;

void console(const std::string &text)
{
    std::printf("procd: %s\n", text.c_str());
    std::fflush(stdout);
}

// Last of all, process 1 asks the kernel to reboot, halt or power off. In a
// PID namespace of its own (the router runner) the kernel ends it instead,
// with SIGHUP for a reboot and SIGINT otherwise, which tells the runner
// what was asked.
void finish()
{
    console("- " + std::string(shutdown_word) + " complete -");
    if (getpid() != 1) {
        std::exit(0);
    }
    kill(-1, SIGTERM);
    static loop_timeout last_step;
    last_step.cb = [](loop_timeout *) {
        kill(-1, SIGKILL);
        sync();
        const std::string word = shutdown_word;
        reboot(word == "reboot" ? RB_AUTOBOOT : word == "halt" ? RB_HALT_SYSTEM : RB_POWER_OFF);
        std::exit(0);
    };
    loop_timeout_set(&last_step, final_grace_ms);
}

std::string requester;

// "PID (command line)" of a process of ours, for the log of who asked.
std::string describe(pid_t pid)
{
    if (pid <= 0)
        return {};
    std::string cmd;
    if (FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r")) {
        int c;
        while ((c = std::fgetc(f)) != EOF && cmd.size() < 200)
            cmd += c ? static_cast<char>(c) : ' ';
        std::fclose(f);
    }
    while (!cmd.empty() && cmd.back() == ' ')
        cmd.pop_back();
    return std::to_string(pid) + (cmd.empty() ? "" : " (" + cmd + ")");
}

void begin_shutdown()
{
    std::string line = std::string("- ") + shutdown_word + " -";
    if (!requester.empty())
        line += " requested by " + requester;
    procd_log(LOG_PRI_NOTICE, line);
    console(line);
    rc_run(rc_list(rc_dir, 'K'), "shutdown", [] { services_stop_all(finish); });
}

// sender: the process that sent the signal (0: the kernel, or one outside
// our PID namespace).
void request_shutdown(const char *word, pid_t sender)
{
    if (shutting_down)
        return;
    shutting_down = true;
    shutdown_word = word;
    requester = describe(sender);
    if (booting)
        rc_abort();  // the boot sequence ends after its current script, then we go down
    else
        begin_shutdown();
}

void boot_done()
{
    booting = false;
    if (shutting_down) {
        begin_shutdown();
        return;
    }
    procd_log(LOG_PRI_NOTICE, "- init complete -");
    console("- init complete -");
}

// The system bus comes up first, as every later service may use it; the
// manager's `service` object follows as soon as the daemon answers.
void start_bus()
{
    if (access("/sbin/ubusd", X_OK) != 0)
        return;
    std::string def = R"({"name":"ubus","instances":{"ubusd":{"command":["/sbin/ubusd"],"respawn":[3600,1,0]})";
    def += R"(,"service":{"command":["/sbin/procd","bus"],"respawn":[3600,1,0],"stderr":true})";
    def += "}}";
    json_ptr args(json_tokener_parse(def.c_str()));
    service_set(args.get());
}

int run_init()
{
    umask(022);
    if (!std::getenv("PATH"))
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    signal(SIGPIPE, SIG_IGN);
    // SIGHUP stays blocked: a hang-up is no reason to go down.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
    // Watched before the loop is set up, so that SIGTERM is never the loop's
    // own stop.
    static const struct {
        int sig;
        const char *word;
    } requests[] = {{SIGTERM, "reboot"}, {SIGINT, "reboot"}, {SIGUSR1, "halt"}, {SIGUSR2, "poweroff"}};
    static loop_signal watches[std::size(requests)];
    bool ok = true;
    for (size_t i = 0; i < std::size(requests); i++) {
        const char *word = requests[i].word;
        watches[i].sig = requests[i].sig;
        watches[i].cb = [word](loop_signal *, pid_t sender) { request_shutdown(word, sender); };
        ok = loop_signal_add(&watches[i]) == 0 && ok;
    }
    if (!ok || loop_init() != 0) {
        std::perror("procd: signals");
        return 1;
    }
    // As init, procd reaps every orphan the kernel hands it.
    loop_reap_all_children();

    mkdir("/var/run", 0755);
    if (!control_listen(control_socket_path)) {
        std::fprintf(stderr, "procd: cannot listen on %s: %s\n", control_socket_path, std::strerror(errno));
        return 1;
    }
    console("- init -");
    start_bus();
    rc_run(rc_list(rc_dir, 'S'), "boot", boot_done);
    loop_run();
    return 0;
}

void usage()
{
    std::fprintf(stderr, "Usage: procd                      run as init and service manager\n"
                         "       procd call METHOD [JSON]   call a method of the service manager\n"
                         "       procd bus                  serve the service object on the system bus\n"
                         "Methods: set, delete, list, event\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return run_init();
    if (argc == 2 && !std::strcmp(argv[1], "bus"))
        return bus_bridge_run();
    if (argc >= 3 && argc <= 4 && !std::strcmp(argv[1], "call")) {
        const char *sock = std::getenv("PROCD_SOCKET");
        return control_call(sock && *sock ? sock : control_socket_path, argv[2], argc == 4 ? argv[3] : nullptr);
    }
    usage();
    return 1;
}
