"""The `luci` back-end plugin run as the web back end runs it, in a private
mount namespace with its own /var and /tmp: the method table, the replies
in both directions, the removal of the web caches, refused arguments and
the failures of the flag."""

import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)
TOP = os.environ.get("FW_TOP", os.path.dirname(WEB))
PLUGIN = os.path.join(WEB, "files", "usr", "libexec", "rpcd", "luci")
LUA_PATH = os.path.join(TOP, "platform", "web", "files", "usr", "lib", "lua", "?.lua") + ";;"

# Each step prints one line; "call M ARGS" runs the plugin. The tree is
# reached through /mnt: it may itself lie below the /tmp that is replaced.
INSIDE = "/mnt"
RUNNER = r"""
set -e
mount --bind "$TREE" /mnt
mount -t tmpfs none /var
mount -t tmpfs none /tmp
call() { printf '%s' "$2" | lua5.1 "$PLUGIN" call "$1"; }
"""


def inside(path):
    return os.path.join(INSIDE, os.path.relpath(path, TOP))



def run(script):
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", RUNNER + script],
                       capture_output=True, text=True, timeout=30,
                       env=dict(os.environ, TREE=TOP, PLUGIN=inside(PLUGIN),
                                LUA_PATH=inside(LUA_PATH[:-2]) + ";;"))
    assert r.returncode == 0, r.stderr
    return [json.loads(line) if line.startswith(("{", "[")) else line for line in r.stdout.splitlines()]


def test_method_table():
    out = subprocess.run(["lua5.1", PLUGIN, "list"], capture_output=True, text=True,
                         env=dict(os.environ, LUA_PATH=LUA_PATH))
    assert json.loads(out.stdout) == {"isAdvancedMenuEnabled": {}, "toggleAdvancedMenu": {}}


def test_toggle_both_ways_and_the_caches():
    out = run("""
call isAdvancedMenuEnabled '{"ubus_rpc_session":"abc"}'
mkdir -p /tmp/luci-modulecache/deep/er; touch /tmp/luci-indexcache /tmp/luci-indexcache.1234.json /tmp/other
mkdir /tmp/outside; touch /tmp/outside/keep; ln -s /tmp/outside /tmp/luci-link
call toggleAdvancedMenu '{}'
ls -A /tmp | tr '\\n' ' '; echo
[ -f /var/advanced_menu ] && echo file
ls /tmp/outside
call isAdvancedMenuEnabled ''
touch /tmp/luci-sessions-like
call toggleAdvancedMenu '{"ubus_rpc_session":"abc"}'
ls -A /tmp | tr '\\n' ' '; echo
[ -e /var/advanced_menu ] || echo gone
call isAdvancedMenuEnabled '{}'
""")
    assert out == [{"result": False}, {"result": True}, "other outside ", "file", "keep",
                   {"result": True}, {"result": True}, "other outside ", "gone", {"result": False}]


def test_arguments_other_than_the_session_are_refused():
    out = run("""
call isAdvancedMenuEnabled '{"x":1}'
call toggleAdvancedMenu '{"ubus_rpc_session":"abc","enable":true}'
touch /tmp/luci-indexcache
call toggleAdvancedMenu '[1]'
[ -e /var/advanced_menu ] || echo unchanged
ls /tmp
""")
    assert out == [{"error": "Invalid arguments"}] * 3 + ["unchanged", "luci-indexcache"]


def test_directory_flag_and_failures():
    out = run("""
mkdir /var/advanced_menu
call isAdvancedMenuEnabled '{}'
touch /var/advanced_menu/something
touch /tmp/luci-indexcache
call toggleAdvancedMenu '{}'
[ -e /var/advanced_menu/something ] && echo kept
ls /tmp | wc -l
rm /var/advanced_menu/something
call toggleAdvancedMenu '{}'
call isAdvancedMenuEnabled '{}'
mount -o remount,ro /var
call toggleAdvancedMenu '{}'
call isAdvancedMenuEnabled '{}'
""")
    assert out == [{"result": True},
                   {"result": False}, "kept", "0",
                   {"result": True}, {"result": False},
                   {"result": False}, {"result": False}]
