"""Debian's mipsel packages in the target tree: the version check of the
fetch step, the library step's refusals, and the programs of the built tree
run under qemu user emulation with nothing but the tree's own loader and
libraries."""
import os
import shutil
import subprocess

import pytest

from fwtest.imagefiles import TARGET_BUILD, TOP, path

FETCH = os.path.join(TOP, "image", "rootfs", "debian-fetch")
ADD_LIBS = os.path.join(TOP, "image", "rootfs", "add-libs")
CACHE = os.environ.get("DEBIAN_CACHE", os.path.join(TOP, "build", "debian-mipsel"))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


@pytest.mark.parametrize("line, said", [
    ("wget 0.0-1", "wget 0.0-1 (versions): not in Debian's package archive for mipsel (it has "),
    ("no-such-package-qt58 1.0", "no-such-package-qt58 1.0 (versions): not in Debian's package archive"),
    ("wget", "versions:2: want NAME VERSION"),
])
def test_a_version_the_archive_lacks_stops_the_fetch_with_its_name(tmp_path, line, said):
    lst = tmp_path / "versions"
    lst.write_text("# one package\n%s\n" % line)
    r = run([FETCH, str(tmp_path / "cache"), str(lst)], cwd=tmp_path)
    assert r.returncode == 1
    assert said in r.stderr.replace(str(tmp_path) + "/", "")
    assert not list((tmp_path / "cache" / "root").iterdir())


def test_two_versions_of_one_package_are_refused(tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.write_text("wget 1.21.3-1+deb12u1\n")
    b.write_text("wget 1.21.3-2\n")
    r = run([FETCH, str(tmp_path / "cache"), str(a), str(b)])
    assert r.returncode == 1
    assert "wget: version 1.21.3-1+deb12u1 in" in r.stderr and "1.21.3-2 in" in r.stderr


def test_the_cache_serves_a_rebuild_without_downloads():
    if not os.path.isdir(os.path.join(CACHE, "root")):
        pytest.fail("no package cache at %s (make image)" % CACHE)
    r = run([FETCH, CACHE])
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().endswith("(0 downloaded)")


def test_the_library_step_names_what_is_missing(tmp_path):
    tree, pkgs = tmp_path / "tree", tmp_path / "pkgs"
    (tree / "usr" / "bin").mkdir(parents=True)
    pkgs.mkdir()
    shutil.copy(os.path.join(TARGET_BUILD, "bin", "board_info"), tree / "usr" / "bin" / "board_info")
    r = run(["/usr/bin/python3", ADD_LIBS, str(tree), str(pkgs)])
    assert r.returncode != 0
    assert "/lib/ld.so.1, needed by /usr/bin/board_info, is in no Debian package" in r.stderr
    # a program of this machine in the target tree is refused as such
    (tree / "usr" / "bin" / "board_info").unlink()
    shutil.copy("/bin/true", tree / "usr" / "bin" / "true")
    r = run(["/usr/bin/python3", ADD_LIBS, str(tree), str(pkgs)])
    assert r.returncode != 0
    assert "/usr/bin/true is not a 32-bit little-endian MIPS file" in r.stderr


def test_the_tree_needs_no_library_it_lacks(tmp_path):
    # Run again over the built tree with no packages to take from: every
    # library is in place already, so nothing is wanted.
    empty = tmp_path / "none"
    empty.mkdir()
    r = run(["/usr/bin/python3", ADD_LIBS, path("rootfs"), str(empty)])
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""


@pytest.mark.parametrize("argv, expect", [
    (["/usr/bin/wget", "--version"], "GNU Wget 1.21.3"),
    (["/usr/bin/lua5.1", "-e", 'require "posix.unistd"; require "posix.sys.wait"; require "socket.unix";'
      ' print(require("cjson.safe").encode({a = "b/c"}))'], '{"a":"b\\/c"}'),
    (["/usr/sbin/lighttpd", "-V"], "lighttpd/1.4.69"),
    (["/usr/sbin/dnsmasq", "--version"], "Dnsmasq version 2.90"),
    (["/usr/sbin/iptables", "-V"], "iptables v1.8.9 (legacy)"),
    (["/usr/bin/comgt", "-h"], "comgt"),
    (["/usr/lib/ipsec/starter", "--help"], "Usage: starter"),
    (["/usr/bin/board_info", "-h"], None),
])
def test_programs_of_the_tree_run_on_its_own_libraries(argv, expect):
    rootfs = path("rootfs")
    # -L: the loader and every library come from the tree, nothing from here
    r = run(["qemu-mipsel-static", "-L", rootfs, rootfs + argv[0]] + argv[1:],
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LUA_PATH": rootfs + "/usr/share/lua/5.1/?.lua;"
                 + rootfs + "/usr/share/lua/5.1/?/init.lua", "LUA_CPATH": rootfs + "/usr/lib/mipsel-linux-gnu/lua/5.1/?.so"},
            timeout=60)
    out = r.stdout + r.stderr
    assert "error while loading shared libraries" not in out
    if expect is not None:
        assert expect in out
