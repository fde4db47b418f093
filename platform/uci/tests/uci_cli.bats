#!/usr/bin/env bats
# The uci command: outputs, exit statuses and error lines.

load helpers

fixture() {
	cat >"$ROOT/config/firewall" <<'CONF'
config defaults
	option input 'ACCEPT'

config zone
	option name 'lan'
	list network 'lan'

config zone
	option name 'wan'
	list network 'wan'
	list network 'wan6'

config rule 'ipsec'
	option name 'Allow-IPSec'
	option target 'ACCEPT'
CONF
}

@test "show: package, section and option, extended and plain names" {
	fixture
	run --separate-stderr u show firewall
	[ "$status" -eq 0 ]
	[ "$output" = "firewall.@defaults[0]=defaults
firewall.@defaults[0].input='ACCEPT'
firewall.@zone[0]=zone
firewall.@zone[0].name='lan'
firewall.@zone[0].network='lan'
firewall.@zone[1]=zone
firewall.@zone[1].name='wan'
firewall.@zone[1].network='wan' 'wan6'
firewall.ipsec=rule
firewall.ipsec.name='Allow-IPSec'
firewall.ipsec.target='ACCEPT'" ]
	run u -X show firewall.@zone[-1]
	[ "$output" = "firewall.cfg03dc81=zone
firewall.cfg03dc81.name='wan'
firewall.cfg03dc81.network='wan' 'wan6'" ]
	run u -d , show firewall.cfg03dc81.network
	[ "$output" = "firewall.@zone[1].network='wan','wan6'" ]
	run u show
	[ "$status" -eq 0 ]
	[ "${#lines[@]}" -eq 11 ]
}

@test "get: values, lists, types; missing and invalid addresses" {
	fixture
	run u get firewall.cfg03dc81.network
	[ "$status" -eq 0 ] && [ "$output" = "wan wan6" ]
	run u get firewall.@zone[0].name
	[ "$output" = "lan" ]
	run u get firewall.ipsec
	[ "$output" = "rule" ]
	run u -d : get firewall.@zone[1].network
	[ "$output" = "wan:wan6" ]

	run --separate-stderr u get firewall.ipsec.missing
	[ "$status" -eq 1 ] && [ "$output" = "" ] && [ "$stderr" = "uci: Entry not found" ]
	run --separate-stderr u get firewall.@zone[5].name
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Entry not found" ]
	run --separate-stderr u get nosuchpackage.x.y
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Entry not found" ]
	run --separate-stderr u -q get firewall.ipsec.missing
	[ "$status" -eq 1 ] && [ "$output" = "" ] && [ "$stderr" = "" ]
	run --separate-stderr u get 'firewall.bad-name.x'
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
	run --separate-stderr u get firewall.a.b.c
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
}

@test "changes, then commit writes the canonical file and clears them" {
	fixture
	u set firewall.cfg03dc81.network='wan wan6 LTE1'
	run u add firewall forwarding
	[ "$status" -eq 0 ] && [ "$output" = "cfg05ad58" ]
	name="$output"
	u set "firewall.$name.src=lan"
	u add_list firewall.ipsec.proto=esp
	u add_list firewall.ipsec.proto=ah
	u del_list firewall.@zone[0].network=lan
	u rename firewall.ipsec=ipsec_rule
	u set firewall.ipsec_rule.target=
	u delete firewall.@defaults[0].input
	u reorder firewall.ipsec_rule=0
	u set firewall.extra=include
	run u changes firewall
	[ "$status" -eq 0 ]
	[ "$output" = "firewall.cfg03dc81.network='wan wan6 LTE1'
firewall.$name='forwarding'
firewall.$name.src='lan'
firewall.ipsec.proto+='esp'
firewall.ipsec.proto+='ah'
firewall.cfg02dc81.network-='lan'
firewall.ipsec@='ipsec_rule'
-firewall.ipsec_rule.target
-firewall.cfg01e63d.input
firewall.ipsec_rule^='0'
firewall.extra='include'" ]
	# Nothing reached the file yet.
	grep -q "list network 'wan6'" "$ROOT/config/firewall"
	run u commit firewall
	[ "$status" -eq 0 ] && [ "$output" = "" ]
	[ "$(cat "$ROOT/config/firewall")" = "
config rule 'ipsec_rule'
	option name 'Allow-IPSec'
	list proto 'esp'
	list proto 'ah'

config defaults

config zone
	option name 'lan'

config zone
	option name 'wan'
	option network 'wan wan6 LTE1'

config forwarding
	option src 'lan'

config include 'extra'" ] || { cat "$ROOT/config/firewall"; false; }
	run u changes
	[ "$status" -eq 0 ] && [ "$output" = "" ]
	[ -z "$(ls -A "$ROOT/.uci")" ]
}

@test "revert drops pending changes of a package, section or option" {
	fixture
	u set firewall.ipsec.a=1
	u set firewall.ipsec.b=2
	u set firewall.@zone[0].c=3
	u revert firewall.ipsec.a
	run u changes firewall
	[ "$output" = "firewall.ipsec.b='2'
firewall.cfg02dc81.c='3'" ]
	u revert firewall.ipsec
	run u changes firewall
	[ "$output" = "firewall.cfg02dc81.c='3'" ]
	u revert firewall
	run u changes firewall
	[ "$output" = "" ]
	run u get firewall.@zone[0].c
	[ "$status" -eq 1 ]
}

@test "errors of the changing verbs" {
	fixture
	run --separate-stderr u set firewall.nosection.x=1
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
	run --separate-stderr u set firewall.ipsec.x
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
	run --separate-stderr u delete firewall.ipsec.missing
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Entry not found" ]
	run --separate-stderr u rename firewall.ipsec=cfg02dc81
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Duplicate entry" ]
	run --separate-stderr u reorder firewall.ipsec=x
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
	run --separate-stderr u add firewall 'bad type'
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Invalid argument" ]
	run --separate-stderr u add nosuchpackage zone
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Entry not found" ]
	# An empty value on a missing option changes nothing and is no error.
	run u set firewall.ipsec.missing=
	[ "$status" -eq 0 ]
	run u changes
	[ "$output" = "" ]
}

@test "usage errors end with status 255" {
	run --separate-stderr u
	[ "$status" -eq 255 ] && [[ "$stderr" == Usage:* ]]
	run --separate-stderr u frobnicate x
	[ "$status" -eq 255 ]
	run --separate-stderr u get
	[ "$status" -eq 255 ]
	run --separate-stderr u -Z show
	[ "$status" -eq 255 ]
}

@test "a malformed file gives the parse error line and is left as it is" {
	printf "config t 'a'\n\toption x '1'\n\toptoin y '2'\n" >"$ROOT/config/bad"
	cp "$ROOT/config/bad" "$ROOT/bad.orig"
	run --separate-stderr u show bad
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Parse error (invalid command) at line 3, byte 1" ]
	run --separate-stderr u set bad.a.x=2
	[ "$status" -eq 1 ]
	run --separate-stderr u -S get bad.a.x
	[ "$status" -eq 0 ] && [ "$output" = "1" ]
	cmp "$ROOT/config/bad" "$ROOT/bad.orig"

	# An import with a broken line changes nothing either.
	fixture
	cp "$ROOT/config/firewall" "$ROOT/fw.orig"
	run --separate-stderr in_ns sh -c "printf \"config zone\n\toption name 'x'\nlist\n\" | uci -c /tmp/config import firewall"
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Parse error (missing option name) at line 3, byte 0" ]
	cmp "$ROOT/config/firewall" "$ROOT/fw.orig"
	run --separate-stderr in_ns sh -c "printf \"config zone 'z\n\" | uci -c /tmp/config import firewall"
	[ "$status" -eq 1 ] && [ "$stderr" = "uci: Parse error (unterminated ') at line 2, byte 0" ]
	cmp "$ROOT/config/firewall" "$ROOT/fw.orig"
}

@test "export and import: round trip, naming, merge" {
	fixture
	run u export firewall
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = "package firewall" ]
	printf '%s\n' "$output" >"$ROOT/fw.export"
	run u -n export firewall
	[[ "$output" == *"config zone 'cfg03dc81'"* ]]
	rm "$ROOT/config/firewall"
	in_ns sh -c 'uci -c /tmp/config import < /tmp/fw.export'
	run u export firewall
	[ "$output" = "$(cat "$ROOT/fw.export")" ]
	# A named import replaces the package; -m merges into it.
	printf "config rule 'ipsec'\n\toption src 'wan'\nconfig zone\n\toption name 'dmz'\n" >"$ROOT/more"
	in_ns uci -c /tmp/config -m -f /tmp/more import firewall
	run u get firewall.ipsec.src
	[ "$output" = "wan" ]
	run u get firewall.ipsec.target
	[ "$output" = "ACCEPT" ]
	run u get firewall.@zone[-1].name
	[ "$output" = "dmz" ]
	in_ns uci -c /tmp/config -f /tmp/more import firewall
	run u show firewall
	[ "${#lines[@]}" -eq 4 ]
}

@test "batch runs one command a line, quotes as in files" {
	fixture
	cat >"$ROOT/batch" <<'B'
set firewall.ipsec.note='two words; $(not run)'
# a comment
add_list firewall.ipsec.proto="esp"
get firewall.ipsec.note
set firewall.nosection.x=1
commit firewall
B
	run --separate-stderr in_ns uci -c /tmp/config -f /tmp/batch batch
	[ "$status" -eq 1 ]
	[ "$output" = 'two words; $(not run)' ]
	[ "$stderr" = "uci: Invalid argument" ]
	grep -qF "option note 'two words; \$(not run)'" "$ROOT/config/firewall"
	grep -qF "list proto 'esp'" "$ROOT/config/firewall"
	run in_ns sh -c 'printf "get firewall.ipsec.proto\nexit\nget firewall.ipsec.name\n" | uci -c /tmp/config batch'
	[ "$status" -eq 0 ] && [ "$output" = "esp" ]
}

@test "-P keeps changes in its own save directory, -p adds one to read" {
	fixture
	mkdir -p "$ROOT/state"
	u -P /tmp/state set firewall.ipsec.up=1
	[ -s "$ROOT/state/firewall" ]
	[ ! -e "$ROOT/.uci/firewall" ]
	run u get firewall.ipsec.up
	[ "$status" -eq 1 ]
	run u -p /tmp/state get firewall.ipsec.up
	[ "$output" = "1" ]
	run u -P /tmp/state get firewall.ipsec.up
	[ "$output" = "1" ]
	# -P still reads the normal save directory.
	u set firewall.ipsec.pending=2
	run u -P /tmp/state get firewall.ipsec.pending
	[ "$output" = "2" ]
}

@test "commit without a package commits every changed one" {
	fixture
	printf "config system\n\toption hostname 'x'\n" >"$ROOT/config/system"
	cp "$ROOT/config/firewall" "$ROOT/fw.orig"
	u set system.@system[0].hostname=Orvo
	run u commit
	[ "$status" -eq 0 ]
	grep -q "option hostname 'Orvo'" "$ROOT/config/system"
	cmp "$ROOT/config/firewall" "$ROOT/fw.orig"
}

@test "hostile values are stored and printed as data" {
	fixture
	v1='$(touch /tmp/pwned1)'
	v2='`touch /tmp/pwned2`; touch /tmp/pwned3'
	v3="it's \"quoted\" \\ and
on two lines"
	u set "firewall.ipsec.v1=$v1"
	u set "firewall.ipsec.v2=$v2"
	u set "firewall.ipsec.v3=$v3"
	u add_list "firewall.ipsec.l=$v3"
	run u get firewall.ipsec.v3
	[ "$output" = "$v3" ]
	u commit firewall
	run u get firewall.ipsec.v1
	[ "$output" = "$v1" ]
	run u get firewall.ipsec.v2
	[ "$output" = "$v2" ]
	run u get firewall.ipsec.v3
	[ "$output" = "$v3" ]
	run u get firewall.ipsec.l
	[ "$output" = "$v3" ]
	run u show firewall.ipsec.v3
	[ "$output" = "firewall.ipsec.v3='it'\\''s \"quoted\" \\ and
on two lines'" ]
	# The shown line is valid shell quoting of the same value.
	eval "shown=${output#firewall.ipsec.v3=}"
	[ "$shown" = "$v3" ]
	[ ! -e "$ROOT/pwned1" ] && [ ! -e "$ROOT/pwned2" ] && [ ! -e "$ROOT/pwned3" ]
}

@test "two writers through the command lose no change" {
	fixture
	in_ns sh -c '
		for w in a b; do
			( i=0; while [ $i -lt 15 ]; do
				uci -c /tmp/config set firewall.ipsec.${w}$i=v && uci -c /tmp/config commit firewall || exit 1
				i=$((i + 1))
			done ) &
		done
		wait'
	run u show firewall.ipsec
	[ "${#lines[@]}" -eq 33 ]
	run u changes
	[ "$output" = "" ]
}

@test "parallel adds through the command: as many sections as adds" {
	fixture
	in_ns sh -c '
		i=0
		while [ $i -lt 30 ]; do
			( n=$(uci -c /tmp/config add firewall rule) && uci -c /tmp/config set "firewall.$n.name=r$i" ) || echo fail &
			i=$((i + 1))
		done
		wait' >"$BATS_TEST_TMPDIR/out"
	[ ! -s "$BATS_TEST_TMPDIR/out" ]
	u commit firewall
	run u show firewall
	# the 30 added rules and the named one, each with its own name
	[ "$(printf '%s\n' "$output" | grep -c "=rule$")" -eq 31 ]
	[ "$(printf '%s\n' "$output" | grep "\.name='r[0-9]*'$" | sort -u | wc -l)" -eq 30 ]
}
