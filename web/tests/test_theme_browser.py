"""The theme and the advanced menu in headless Chromium on the web
framework's sandboxed server: the frame of every page, the palette as the
computed styles of its elements, the side menu's groups and its narrow-screen
button, the breakpoints, the page controls that follow the flag, a design
chosen in the System page and the first-boot script bringing the theme back.
Screenshots: build/host/artefacts/theme/."""

import json
import os
import re
import subprocess

import pytest

import themebox
from fwtest import TOP, browser
from themebox import ThemeBox

BLUE, WHITE = "rgb(32, 56, 100)", "rgb(255, 255, 255)"
EXPERT = ["Kernel Log", "Processes", "Startup", "Mount Points", "LED Configuration"]


@pytest.fixture(scope="module")
def run():
    if not themebox.ready():
        pytest.skip("chromium, playwright-core (web_node_modules) or jQuery (web_theme_node_modules) missing")
    ser2net = open(os.path.join(TOP, "ser2net", "files", "etc", "config", "ser2net")).read()
    box = ThemeBox(extra={"/etc/config/ser2net": ser2net}).start()
    box.run("cp /etc/config/luci /etc/config/luci.shipped")
    os.makedirs(themebox.ARTEFACTS, exist_ok=True)
    out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_theme.js"), box.url(""), themebox.PASSWORD,
                          themebox.ARTEFACTS, browser.HELPERS], capture_output=True, text=True, timeout=240,
                         env=browser.env())
    assert out.returncode == 0, out.stderr
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    assert "exception" not in seen, json.dumps(seen, indent=1) + box.logs()
    seen["hostname"] = box.run("cat /proc/sys/kernel/hostname").stdout.strip()
    yield seen, box
    box.stop()


def test_login_page(run):
    seen, _ = run
    lg = seen["login"]
    assert "node-main-login" in lg["bodyClass"] and "logged-in" not in lg["bodyClass"]
    assert lg["logoHref"] == "#" and lg["showSide"] == 0 and not lg["menuShown"]
    f = seen["loginStyles"]["footer"]
    assert f["text"].startswith("Powered by Talvik Orvo Platform")
    assert (f["color"], f["text-align"], f["font-size"], f["padding-top"]) == ("rgb(170, 170, 170)", "right", "12.8px", "16px")
    assert f["text-shadow"] == "rgb(187, 187, 187) 0px 0px 2px"
    assert seen["loginStyles"]["footerLink"]["color"] == "rgb(170, 170, 170)"
    assert seen["loginStyles"]["footerLink"]["text-decoration-line"] == "none"


def test_every_page_in_the_frame(run):
    seen, _ = run
    for name, p in dict(seen["pages"], flash_wide=seen["flash"]).items():
        assert p["logo"] == 300, name
        assert p["host"] == seen["hostname"] and p["content"], name
        assert p["footer"] == "Powered by Talvik Orvo Platform", name
        assert p["menu"][:1] == ["Status"] and "Backup / Flash Firmware" in p["menu"] and p["menu"][-1] == "Logout", (name, p["menu"])
        assert "logged-in" in p["bodyClass"]
    assert "node-admin-status" in seen["pages"]["status/overview"]["bodyClass"]
    assert "node-admin-network" in seen["pages"]["network/network"]["bodyClass"]
    assert seen["pages"]["system/flash"]["title"] == seen["hostname"] + " - Backup / Flash Firmware"


def test_current_node_and_groups(run):
    seen, _ = run
    fl = seen["flash"]
    assert "node-admin-system" in fl["bodyClass"]
    assert fl["systemOpen"] and not fl["statusOpen"]
    assert fl["active"] == ["Backup / Flash Firmware"]
    assert fl["logoHref"].endswith("/admin/status/overview")
    assert fl["lastEntry"] == ["Logout", "menu logout"]
    assert fl["modemenu"] == "none", "one root entry: no mode menu"
    assert seen["groupOpened"] and seen["groupActive"] and seen["groupClosed"]


def test_palette_and_sizes_at_full_width(run):
    seen, _ = run
    w = seen["wide"]
    assert (w["header"]["background-color"], w["header"]["color"], w["header"]["height"]) == (BLUE, WHITE, 64)
    assert w["header"]["box-shadow"] == "rgba(0, 0, 0, 0.26) 0px 2px 5px 0px" and w["header"]["position"] == "fixed"
    assert (w["brand"]["color"], w["brand"]["font-size"], w["brand"]["text"]) == (WHITE, "22.4px", seen["hostname"])
    assert (w["logo"]["margin-left"], w["logo"]["margin-right"], w["logoImg"]["width"]) == ("24px", "48px", 128)
    assert (w["body"]["background-color"], w["body"]["font-size"]) == ("rgb(238, 238, 238)", "12.8px")
    assert w["body"]["font-family"].startswith("Arial")
    m = w["menu"]
    assert (m["width"], m["left"], m["top"], m["position"]) == (240, 0, 64, "fixed")
    assert m["background-color"] == "rgba(0, 0, 0, 0)", "no background of its own"
    assert (w["group"]["color"], w["group"]["font-size"]) == ("rgb(32, 33, 36)", "18.4px")
    assert w["link"]["color"] == "rgb(95, 99, 104)"
    assert (w["active"]["background-color"], w["activeLink"]["color"]) == (BLUE, WHITE)
    assert w["content"]["background-color"] == WHITE and w["content"]["margin-left"] == "32px"
    assert w["right"]["top"] == 64 and w["right"]["left"] == 240 and w["right"]["overflow-y"] == "auto"
    s = w["section"]
    assert (s["background-color"], s["border-radius"]) == (WHITE, "0px")
    assert s["box-shadow"] == "rgba(0, 0, 0, 0.16) 0px 2px 2px 0px, rgba(0, 0, 0, 0.12) 0px 0px 2px 0px"
    b = w["actionButton"]
    assert (b["background-color"], b["color"], b["text-transform"], b["border-top-color"]) == (BLUE, WHITE, "uppercase", "rgb(70, 184, 218)")
    assert (w["footer"]["color"], w["footer"]["font-size"], w["footer"]["text-align"]) == ("rgb(170, 170, 170)", "12.8px", "right")
    assert seen["hover"]["entry"]["background-color"] == "rgb(212, 212, 212)"
    assert seen["hover"]["link"]["color"] == "rgb(32, 33, 36)"


def test_submit_inputs_carry_the_button_colours(run):
    seen, _ = run
    b = seen["buttons"]
    apply = {"background-color": BLUE, "color": WHITE, "border-top-color": "rgb(70, 184, 218)"}
    assert {k: b["login"][k] for k in apply} == apply
    assert {k: b["apply"][k] for k in apply} == apply
    for name, bg, border in (("save", "rgb(51, 122, 183)", "rgb(46, 109, 164)"), ("add", "rgb(51, 122, 183)", "rgb(46, 109, 164)"),
                             ("remove", "rgb(217, 83, 79)", "rgb(212, 63, 58)")):
        assert (b[name]["background-color"], b[name]["color"], b[name]["border-top-color"]) == (bg, WHITE, border), name


def test_progress_bars_show_their_label_once(run):
    seen, _ = run
    for bar in (seen["memoryBar"], seen["emptyBar"]):
        assert bar["after"] == '"%s"' % bar["title"] and not bar["fillText"], bar
        # dark text with a light halo: legible on the fill and on the bar's ground
        assert bar["afterColor"] == "rgba(0, 0, 0, 0.87)" and "rgb(255, 255, 255)" in bar["afterShadow"], bar
        assert bar["height"] == 20
    assert seen["emptyBar"]["title"].endswith("(0%)")


def test_breakpoints_and_the_menu_button(run):
    seen, _ = run
    assert seen["w1600"]["menu"]["width"] == 208
    assert (seen["w1600"]["logo"]["margin-left"], seen["w1600"]["logo"]["margin-right"]) == ("8px", "40px")
    assert seen["w1366"]["header"]["height"] == 48 and seen["w1366"]["menu"]["top"] == 56 and seen["w1366"]["right"]["top"] == 56
    n = seen["w1152"]
    assert n["menu"]["width"] == 0 and n["logo"]["display"] == "none" and n["button"]["display"] != "none"
    assert n["right"]["left"] == 0, "content at full width"
    o = seen["opened"]
    assert o["menu"]["width"] == 240 and o["mask"]["display"] == "block" and o["right"]["overflow-y"] == "hidden"
    assert seen["maskClosed"]["menu"]["width"] == 0 and seen["maskClosed"]["mask"]["display"] == "none"
    assert seen["resized"]["menu"]["width"] == 208 and seen["resized"]["mask"]["display"] == "none", "wider than 921px: closed, style sheet width"
    s = seen["w600"]
    assert s["footer"]["display"] == "none" and s["content"]["margin-left"] == "8px" 
    for name in ("login.png", "flash-1920.png", "flash-1152-menu-open.png", "flash-600.png", "status-overview.png", "status-processes.png"):
        assert os.path.getsize(os.path.join(themebox.ARTEFACTS, name)) > 5000, name


def test_page_controls_follow_the_flag(run):
    seen, _ = run
    for state in (seen["off"], seen["offAgain"]):
        assert "language" not in state["tabs"], "empty tab not shown"
        assert not state["add"] and state["rowButtons"] == ["Restart", "Stop", "Edit"]
        assert not state["mtd"]
        assert not set(EXPERT) & set(state["menu"])
    on = seen["on"]
    assert seen["toggle"] == {"result": True} and seen["toggleBack"] == {"result": True}
    assert "language" in on["tabs"]
    assert on["lang"] == ["auto"]
    assert on["design"] == [["/luci-static/bootstrap", "Bootstrap"], ["/luci-static/material", "Material"]]
    assert on["designValue"] == "/luci-static/material"
    assert on["add"] and on["rowButtons"] == ["Restart", "Stop", "Edit", "Delete"]
    assert not on["mtd"], "no partition in this machine's /proc/mtd"
    assert set(EXPERT) <= set(on["menu"])
    assert seen["processes"]["host"] == seen["hostname"] and "Processes" in seen["processes"]["title"]
    assert "PID" in seen["processesText"], seen["processesText"]
    assert "lan2" in seen["afterAdd"]
    form = seen["mtdForm"]
    assert 'Click "Save mtdblock" to download specified mtdblock file. (NOTE: THIS FEATURE IS FOR PROFESSIONALS! )' in form["text"]
    assert form["options"] == [["0", "u-boot"], ["2", "hard_config"]]
    assert form["fields"][0].endswith("/cgi-bin/cgi-download")
    fields = dict(form["fields"][1:])
    assert fields["path"] == "/dev/mtdblock2" and fields["filename"] == "QT58.mtd2.bin" and len(fields["sessionid"]) == 32


def test_design_choice_lasts_until_the_next_boot(run):
    seen, box = run
    assert seen["afterDesign"].startswith("/luci-static/bootstrap/cascade.css")
    assert box.run("uci get luci.main.mediaurlbase").stdout.strip() == "/luci-static/bootstrap"
    # a boot lays the shipped configuration anew and runs the first-boot scripts
    box.run("cp /etc/config/luci.shipped /etc/config/luci && cd /etc/uci-defaults && for f in ./*; do ( . \"$f\" ); done")
    html = box.client().get("/cgi-bin/luci/").text
    assert re.search(r'href="/luci-static/material/cascade\.css', html)


def test_no_page_errors(run):
    seen, _ = run
    assert not seen["errors"], seen["errors"]
