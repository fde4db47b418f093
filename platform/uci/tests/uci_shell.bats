#!/usr/bin/env bats
# The shell configuration and JSON functions under busybox ash.

load helpers

ipsec_fixture() {
	cat >"$ROOT/config/ipsec" <<'CONF'
config ipsec
	option debug '1'

config remote 'r1'
	option enabled 'yes'
	option empty ''
	option gateway '10.0.0.1'
	list tunnel 'r1_c'
	list tunnel 'r1 d'
	option passthrough 'lan wan'

config connection 'r1_c'
	option mode 'start'

config remote 'r2'
	option enabled 'off'

config proposal
	option x 'y'
CONF
}

@test "config_load, CONFIG_SECTION, config_get with defaults and lists" {
	ipsec_fixture
	run ash_run <<'S'
config_load ipsec; echo "rc=$? last=$CONFIG_SECTION"
config_get v r1 gateway; echo "gateway=$v"
config_get v r1 empty fallback; echo "empty=$v"
config_get v r1 missing fallback; echo "missing=$v"
config_get v nosection x d; echo "nosection=$v"
config_get v r1 tunnel; echo "tunnel=$v"
config_get r1 gateway
config_get v r1 TYPE; echo "type=$v"
config_set r1 gateway 10.9.9.9; config_get v r1 gateway; echo "set=$v"
config_get v cfg01xxxx debug d; echo "anon=$v"
echo "sections=$CONFIG_SECTIONS"
S
	[ "$status" -eq 0 ]
	[ "$output" = "rc=0 last=cfg05a4d5
gateway=10.0.0.1
empty=fallback
missing=fallback
nosection=d
tunnel=r1_c r1 d
10.0.0.1
type=remote
set=10.9.9.9
anon=d
sections=cfg016e19 r1 r1_c r2 cfg05a4d5" ] || { echo "$output"; false; }
}

@test "config_get_bool reads the truth words, anything else is the default" {
	printf "config t 's'\n" >"$ROOT/config/b"
	for w in 1 on true yes enabled 0 off false no disabled 2 TRUE Yes ''; do
		printf "\toption 'o%s' '%s'\n" "$(printf %s "$w" | tr -c 'A-Za-z0-9' _)" "$w" >>"$ROOT/config/b"
	done
	run ash_run <<'S'
config_load b
for w in 1 on true yes enabled 0 off false no disabled 2 TRUE Yes _ missing; do
	config_get_bool v s "o$w" D
	printf '%s=%s ' "$w" "$v"
done
S
	[ "$output" = "1=1 on=1 true=1 yes=1 enabled=1 0=0 off=0 false=0 no=0 disabled=0 2=D TRUE=D Yes=D _=D missing=D " ] || {
		echo "$output"; false; }
}

@test "config_foreach and config_list_foreach, in file order" {
	ipsec_fixture
	run ash_run <<'S'
config_load ipsec
each() { echo "sec $1 [$2] [$3]"; }
config_foreach each remote "an arg" x
config_foreach each
item() { echo "item [$1] [$2]"; }
config_list_foreach r1 tunnel item extra
config_list_foreach r1 passthrough item
config_list_foreach r1 missing item
S
	[ "$output" = "sec r1 [an arg] [x]
sec r2 [an arg] [x]
sec cfg016e19 [] []
sec r1 [] []
sec r1_c [] []
sec r2 [] []
sec cfg05a4d5 [] []
item [r1_c] [extra]
item [r1 d] [extra]" ] || { echo "$output"; false; }
}

@test "uci_* helpers change the store through the command" {
	ipsec_fixture
	run ash_run <<'S'
uci_set ipsec r1 gateway 10.1.1.1
uci_add ipsec remote r3; echo "named=$CONFIG_SECTION"
uci_add ipsec proposal; echo "anon=$CONFIG_SECTION"
uci_add_list ipsec r3 tunnel a
uci_add_list ipsec r3 tunnel b
uci_remove_list ipsec r3 tunnel a
uci_remove ipsec r2
uci_rename ipsec r1 gateway gw
echo "get=$(uci_get ipsec r1 gw)"
echo "default=$(uci_get ipsec r1 nothing dflt)"
uci_get ipsec r1 nothing; echo "rc=$?"
uci_commit ipsec
config_load ipsec
config_get v r3 tunnel; echo "tunnel=$v"
echo "sections=$CONFIG_SECTIONS"
S
	[ "$output" = "named=r3
anon=cfg07a4d5
get=10.1.1.1
default=dflt
rc=1
tunnel=b
sections=cfg016e19 r1 r1_c cfg04a4d5 r3 cfg06a4d5" ] || { echo "$output"; false; }
	grep -q "option gw '10.1.1.1'" "$ROOT/config/ipsec"
	[ -z "$(ls -A "$ROOT/.uci")" ]
}

@test "pending changes reach config_load; a reload forgets deleted options" {
	ipsec_fixture
	run ash_run <<'S'
uci -c "$UCI_CONFIG_DIR" set ipsec.r1.gateway=pending
config_load ipsec
config_get v r1 gateway; echo "v=$v"
uci -c "$UCI_CONFIG_DIR" delete ipsec.r1.gateway
config_load ipsec
config_get v r1 gateway none; echo "v=$v"
S
	[ "$output" = "v=pending
v=none" ] || { echo "$output"; false; }
}

@test "hostile values and names stay inert in the configuration functions" {
	cat >"$ROOT/config/evil" <<'CONF'
config t 's'
	option a '$(touch /tmp/p1)'
	option b '`touch /tmp/p2`'
	option c 'x; touch /tmp/p3'
	option d 'it'\''s "q" \'
	option e 'line1
touch /tmp/p4'
	list l '$(touch /tmp/p5)'
	list l '"; touch /tmp/p6; "'
CONF
	run ash_run <<'S'
config_load evil
for o in a b c d e l; do config_get v s "$o"; printf '%s=[%s]\n' "$o" "$v"; done
cb() { printf 'item=[%s]\n' "$1"; }
config_list_foreach s l cb
# Names from outside never reach a command line.
config_get v 's;touch /tmp/p7' a dflt; echo "badsec=$v"
config_get 'v;touch /tmp/p8' s a; echo "badvar=$?"
config_get v s 'a$(touch /tmp/p9)' dflt; echo "badopt=$v"
uci_set evil s f '$(touch /tmp/p10) `touch /tmp/p11`'
uci_get evil s f
config_load evil; config_get v s f; printf 'f=[%s]\n' "$v"
S
	[ "$status" -eq 0 ]
	[ "$output" = 'a=[$(touch /tmp/p1)]
b=[`touch /tmp/p2`]
c=[x; touch /tmp/p3]
d=[it'\''s "q" \]
e=[line1
touch /tmp/p4]
l=[$(touch /tmp/p5) "; touch /tmp/p6; "]
item=[$(touch /tmp/p5)]
item=["; touch /tmp/p6; "]
badsec=dflt
badvar=1
badopt=dflt
$(touch /tmp/p10) `touch /tmp/p11`
f=[$(touch /tmp/p10) `touch /tmp/p11`]' ] || { echo "$output"; false; }
	[ -z "$(ls "$ROOT" | grep '^p[0-9]')" ]
}

@test "json_init, adds, nesting and json_dump in the JSON library's spaced form" {
	run ash_run <<'S'
json_init
json_add_string name 'a"b\c/d'
json_add_int n -5
json_add_boolean ok 1
json_add_boolean no 0
json_add_object sub
json_add_string 'key-with.dots' v
json_add_array empty
json_close_array
json_close_object
json_add_array arr
json_add_string "" one
json_add_int "" 2
json_add_object ""
json_add_string id 1
json_close_object
json_close_array
json_dump
json_add_int bad 12x; echo "badint=$?"
S
	[ "$output" = '{ "name": "a\"b\\c\/d", "n": -5, "ok": true, "no": false, "sub": { "key-with.dots": "v", "empty": [ ] }, "arr": [ "one", 2, { "id": "1" } ] }
badint=1' ] || { echo "$output"; false; }
}

@test "json_load, json_select, json_get_var/keys/type, json_for_each_item" {
	run ash_run <<'S'
json_load '{"modems":[{"id":"1","n":3},{"id":"2"}],"flag":true,"obj":{"a":"x","b":"y"}}'; echo "load=$?"
json_get_keys k; echo "keys=$k"
json_get_type t modems; echo "type=$t"
json_is_a obj object && echo "obj is an object"
json_select modems; json_select 1; json_get_var id id; json_get_var n n; echo "first=$id n=$n"
json_get_var miss missing dflt; echo "missing=$miss rc=$?"
json_select ..; json_select 2; json_get_var id id; echo "second=$id"; json_select ..; json_select ..
json_get_var f flag; echo "flag=$f"
cb() { echo "item [$1] [$2] [$3]"; }
json_for_each_item cb obj extra
json_get_values vals obj; echo "values=$vals"
json_select nothere; echo "select=$?"
json_load 'not json' 2>/dev/null; echo "bad=$?"
json_load '{"a":1} trailing' 2>/dev/null; echo "trailing=$?"
S
	[ "$output" = "load=0
keys=modems flag obj
type=array
obj is an object
first=1 n=3
missing=dflt rc=1
second=2
flag=1
item [x] [a] [extra]
item [y] [b] [extra]
values=x y
select=1
bad=1
trailing=1" ] || { echo "$output"; false; }
}

@test "hostile JSON values and keys stay data" {
	run ash_run <<'S'
json_load '{"a":"$(touch /tmp/j1)","b":"`touch /tmp/j2`; touch /tmp/j3","c":"it'"'"'s\nnext","$(touch /tmp/j4)":"k"}'
json_get_var a a; printf 'a=[%s]\n' "$a"
json_get_var b b; printf 'b=[%s]\n' "$b"
json_get_var c c; printf 'c=[%s]\n' "$c"
json_init
json_add_string '$(touch /tmp/j5)' '$(touch /tmp/j6)'
json_add_string id "$c"
json_dump
S
	[ "$output" = 'a=[$(touch /tmp/j1)]
b=[`touch /tmp/j2`; touch /tmp/j3]
c=[it'\''s
next]
{ "$(touch \/tmp\/j5)": "$(touch \/tmp\/j6)", "id": "it'\''s\nnext" }' ] || { echo "$output"; false; }
	[ -z "$(ls "$ROOT" | grep '^j[0-9]')" ]
}

@test "append and list_contains treat words as data" {
	run ash_run <<'S'
append L one
append L '*'
append L two
append C a ,
append C b ,
echo "L=$L C=$C"
list_contains L '*' && echo "has star"
list_contains L tw || echo "no tw"
list_contains L '?ne' || echo "no pattern match"
list_contains 'L;touch /tmp/a1' one || echo "bad name refused"
S
	[ "$output" = "L=one * two C=a,b
has star
no tw
no pattern match
bad name refused" ] || { echo "$output"; false; }
	[ ! -e "$ROOT/a1" ]
}
