# Service declarations for the service manager, used by start scripts through
# /etc/rc.common (USE_PROCD=1):
#
#   start_service() {
#	procd_open_instance [NAME]
#	procd_set_param command /usr/bin/daemon -x
#	procd_set_param respawn [THRESHOLD [TIMEOUT [RETRY]]]   # default 3600 5 5
#	procd_set_param env KEY=VALUE ...
#	procd_set_param file /etc/config/daemon
#	procd_set_param stdout 1 ; procd_set_param stderr 1     # to the system log
#	procd_close_instance
#   }
#   service_triggers() { procd_add_reload_trigger PACKAGE ; }
#
# The declaration goes to the manager as one JSON text through `procd call`.

PROCD=/sbin/procd
PROCD_LOCK_DIR=/var/lock

_procd_nl='
'
_procd_tab='	'
_procd_cr=$(printf '\r')

# _procd_str TEXT: sets _procd_js to TEXT as a JSON string.
_procd_str() {
	local v="$1"
	v=${v//\\/\\\\}
	v=${v//\"/\\\"}
	v=${v//"$_procd_nl"/\\n}
	v=${v//"$_procd_tab"/\\t}
	v=${v//"$_procd_cr"/\\r}
	_procd_js="\"$v\""
}

# _procd_list ARG...: sets _procd_jl to the JSON strings joined by commas.
_procd_list() {
	local a out=""
	for a in "$@"; do
		_procd_str "$a"
		out="${out:+$out,}$_procd_js"
	done
	_procd_jl="$out"
}

_procd_uint() {
	case "$1" in
		''|*[!0-9]*) return 1 ;;
	esac
	return 0
}

_procd_call() {
	"$PROCD" call "$@"
}

procd_open_service() {
	_PROCD_SERVICE="$1"
	_PROCD_SCRIPT="${2:-/etc/init.d/$1}"
	_PROCD_INSTANCES=""
	_PROCD_TRIGGERS=""
	_PROCD_INSTANCE_COUNT=0
}

procd_close_service() {
	local name script
	_procd_str "$_PROCD_SERVICE"; name="$_procd_js"
	_procd_str "$_PROCD_SCRIPT"; script="$_procd_js"
	_procd_call set "{\"name\":$name,\"script\":$script,\"instances\":{$_PROCD_INSTANCES},\"triggers\":[$_PROCD_TRIGGERS]}" >/dev/null
}

procd_open_instance() {
	_PROCD_INSTANCE_COUNT=$((_PROCD_INSTANCE_COUNT + 1))
	_PROCD_INSTANCE="${1:-instance$_PROCD_INSTANCE_COUNT}"
	_PROCD_I_command=""
	_PROCD_I_env=""
	_PROCD_I_file=""
	_PROCD_I_respawn=""
	_PROCD_I_stdout=""
	_PROCD_I_stderr=""
	_PROCD_I_term_timeout=""
}

_procd_env_list() {
	local kv out="$1"
	shift
	for kv in "$@"; do
		case "$kv" in
			=*|*=*) ;;
			*) echo "procd: env needs KEY=VALUE, not '$kv'" >&2; continue ;;
		esac
		_procd_str "${kv%%=*}"; out="${out:+$out,}$_procd_js:"
		_procd_str "${kv#*=}"; out="$out$_procd_js"
	done
	_procd_jl="$out"
}

# procd_set_param TYPE VALUE...: replaces the instance's TYPE.
procd_set_param() {
	local type="$1"
	shift
	case "$type" in
		command|file)
			_procd_list "$@"
			eval "_PROCD_I_$type=\"\$_procd_jl\""
			;;
		env)
			_procd_env_list "" "$@"
			_PROCD_I_env="$_procd_jl"
			;;
		respawn)
			local threshold="${1:-${respawn_threshold:-3600}}"
			local timeout="${2:-${respawn_timeout:-5}}"
			local retry="${3:-${respawn_retry:-5}}"
			_procd_uint "$threshold" || threshold=3600
			_procd_uint "$timeout" || timeout=5
			_procd_uint "$retry" || retry=5
			_PROCD_I_respawn="$threshold,$timeout,$retry"
			;;
		stdout|stderr)
			if [ "$1" = 1 ]; then
				eval "_PROCD_I_$type=true"
			else
				eval "_PROCD_I_$type=false"
			fi
			;;
		term_timeout)
			_procd_uint "$1" && _PROCD_I_term_timeout="$1"
			;;
		*)
			echo "procd: parameter '$type' is not supported" >&2
			return 1
			;;
	esac
}

# procd_append_param TYPE VALUE...: adds to the instance's TYPE.
procd_append_param() {
	local type="$1"
	shift
	case "$type" in
		command|file)
			_procd_list "$@"
			eval "_PROCD_I_$type=\"\${_PROCD_I_$type:+\$_PROCD_I_$type,}\$_procd_jl\""
			;;
		env)
			_procd_env_list "$_PROCD_I_env" "$@"
			_PROCD_I_env="$_procd_jl"
			;;
		*)
			procd_set_param "$type" "$@"
			;;
	esac
}

procd_close_instance() {
	local def
	if [ -z "$_PROCD_I_command" ]; then
		echo "procd: instance $_PROCD_INSTANCE of $_PROCD_SERVICE has no command" >&2
		return 1
	fi
	def="\"command\":[$_PROCD_I_command]"
	[ -n "$_PROCD_I_env" ] && def="$def,\"env\":{$_PROCD_I_env}"
	[ -n "$_PROCD_I_file" ] && def="$def,\"file\":[$_PROCD_I_file]"
	[ -n "$_PROCD_I_respawn" ] && def="$def,\"respawn\":[$_PROCD_I_respawn]"
	[ -n "$_PROCD_I_stdout" ] && def="$def,\"stdout\":$_PROCD_I_stdout"
	[ -n "$_PROCD_I_stderr" ] && def="$def,\"stderr\":$_PROCD_I_stderr"
	[ -n "$_PROCD_I_term_timeout" ] && def="$def,\"term_timeout\":$_PROCD_I_term_timeout"
	_procd_str "$_PROCD_INSTANCE"
	_PROCD_INSTANCES="${_PROCD_INSTANCES:+$_PROCD_INSTANCES,}$_procd_js:{$def}"
}

_procd_add_trigger() {
	_PROCD_TRIGGERS="${_PROCD_TRIGGERS:+$_PROCD_TRIGGERS,}$1"
}

# procd_add_raw_trigger EVENT DELAY_MS COMMAND ARG...
procd_add_raw_trigger() {
	local event="$1" delay="$2"
	shift 2
	_procd_uint "$delay" || delay=1000
	_procd_str "$event"; event="$_procd_js"
	_procd_list "$@"
	_procd_add_trigger "[$event,[\"run_script\",$_procd_jl],$delay]"
}

# _procd_add_match_trigger EVENT FIELD VALUE COMMAND ARG...: runs the command
# when an EVENT carries FIELD with VALUE.
_procd_add_match_trigger() {
	local event="$1" field="$2" value="$3" delay="${PROCD_RELOAD_DELAY:-1000}"
	shift 3
	_procd_uint "$delay" || delay=1000
	_procd_str "$event"; event="$_procd_js"
	_procd_str "$field"; field="$_procd_js"
	_procd_str "$value"; value="$_procd_js"
	_procd_list "$@"
	_procd_add_trigger "[$event,[\"if\",[\"eq\",$field,$value],[\"run_script\",$_procd_jl]],$delay]"
}

# procd_add_config_trigger EVENT PACKAGE COMMAND ARG...
procd_add_config_trigger() {
	local event="$1" package="$2"
	shift 2
	_procd_add_match_trigger "$event" package "$package" "$@"
}

# procd_add_interface_trigger EVENT INTERFACE COMMAND ARG...
procd_add_interface_trigger() {
	local event="$1" iface="$2"
	shift 2
	_procd_add_match_trigger "$event" interface "$iface" "$@"
}

# procd_add_reload_trigger PACKAGE...: reload this service when a change of a
# package is announced ("config.change").
procd_add_reload_trigger() {
	local pkg
	for pkg in "$@"; do
		procd_add_config_trigger "config.change" "$pkg" "$_PROCD_SCRIPT" reload
	done
}

# procd_add_reload_interface_trigger INTERFACE: reload at its events.
procd_add_reload_interface_trigger() {
	procd_add_interface_trigger "interface.*" "$1" "$_PROCD_SCRIPT" reload
}

# procd_kill SERVICE [INSTANCE]: stops and forgets the service (or one instance).
procd_kill() {
	local name inst=""
	_procd_str "$1"; name="$_procd_js"
	if [ -n "$2" ]; then
		_procd_str "$2"; inst=",\"instance\":$_procd_js"
	fi
	_procd_call delete "{\"name\":$name$inst}" >/dev/null 2>&1
	return 0
}

# procd_running SERVICE [INSTANCE]: true when an instance (that one, or any) runs.
procd_running() {
	local name out
	_procd_str "$1"; name="$_procd_js"
	out=$(_procd_call list "{\"name\":$name}" 2>/dev/null) || return 1
	if [ -z "$2" ]; then
		printf '%s\n' "$out" | grep -q '"running": *true'
		return
	fi
	_procd_str "$2"
	printf '%s\n' "$out" | awk -v want="$_procd_js:" '
		index($0, want) { inside = 1; next }
		inside && /"running": *true/ { found = 1; exit }
		inside && /"running"/ { exit }
		END { exit !found }'
}

# procd_lock: one action of this service at a time (reload, stop).
procd_lock() {
	# $name: the script's own name, also when run through an /etc/rc.d link.
	local service="${name:-$(basename "$initscript")}"
	[ -d "$PROCD_LOCK_DIR" ] || mkdir -p "$PROCD_LOCK_DIR"
	exec 1000>"$PROCD_LOCK_DIR/procd_$service.lock"
	flock 1000
}
