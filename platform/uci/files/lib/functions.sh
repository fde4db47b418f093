# Shell configuration functions: load a package of the configuration store
# into shell variables and read it back. Sourced by start scripts and tools.
#
# Values are data: they are only ever assigned and expanded inside double
# quotes, never evaluated. Names that end up in variable names (sections,
# options, variables) are checked first; anything else is refused.

. /lib/config/uci.sh

# Variables: CONFIG_SECTIONS (section names in file order), CONFIG_SECTION
# (the last section loaded), CONFIG_<sec>_TYPE, CONFIG_<sec>_<opt> (a list
# holds its entries joined by one blank), CONFIG_<sec>_<opt>_LENGTH and
# CONFIG_<sec>_<opt>_ITEM<n> for lists.

# A name that may become part of a shell variable name.
_config_name_ok() {
	case "$1" in
		''|*[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

append() {
	local _var="$1" _val="$2" _sep="${3:- }"
	_config_name_ok "$_var" || return 1
	eval "$_var=\"\${$_var:+\${$_var}\${_sep}}\$_val\""
}

list_contains() {
	local _var="$1" _str="$2" _val
	_config_name_ok "$_var" || return 1
	eval "_val=\"\$$_var\""
	# Compared as words, without letting the shell expand them.
	case " $_val " in
		*" $_str "*) return 0 ;;
	esac
	return 1
}

config_cb() { return 0; }
option_cb() { return 0; }
list_cb() { return 0; }

reset_cb() {
	config_cb() { return 0; }
	option_cb() { return 0; }
	list_cb() { return 0; }
}

package() { return 0; }

config_set() {
	local _sec="$1" _opt="$2" _val="$3"
	_config_name_ok "$_sec" && _config_name_ok "$_opt" || return 1
	eval "CONFIG_${_sec}_${_opt}=\"\$_val\""
}

config_unset() {
	_config_name_ok "$1" && _config_name_ok "$2" || return 1
	unset "CONFIG_${1}_${2}"
}

# Forgets what an earlier load recorded for this section.
_config_forget() {
	local _sec="$1" _o _opts
	eval "_opts=\"\$CONFIG_${_sec}__OPTS\""
	for _o in $_opts; do
		unset "CONFIG_${_sec}_${_o}" "CONFIG_${_sec}_${_o}_LENGTH"
	done
	unset "CONFIG_${_sec}__OPTS" "CONFIG_${_sec}_TYPE"
}

config() {
	local _type="$1" _name="$2"
	CONFIG_NUM_SECTIONS=$((${CONFIG_NUM_SECTIONS:-0} + 1))
	[ -n "$_name" ] || _name="cfg$CONFIG_NUM_SECTIONS"
	_config_name_ok "$_name" || return 1
	_config_forget "$_name"
	append CONFIG_SECTIONS "$_name"
	CONFIG_SECTION="$_name"
	config_set "$_name" TYPE "$_type"
	config_cb "$_type" "$_name"
}

_config_track() {
	local _opts
	eval "_opts=\"\$CONFIG_${CONFIG_SECTION}__OPTS\""
	case " $_opts " in
		*" $1 "*) ;;
		*) eval "CONFIG_${CONFIG_SECTION}__OPTS=\"\${_opts:+\$_opts }\$1\"" ;;
	esac
}

option() {
	local _opt="$1"
	shift
	local _val="$*"
	[ -n "$CONFIG_SECTION" ] && _config_name_ok "$_opt" || return 1
	_config_track "$_opt"
	config_set "$CONFIG_SECTION" "$_opt" "$_val"
	option_cb "$_opt" "$_val"
}

list() {
	local _opt="$1"
	shift
	local _val="$*" _len _cur
	[ -n "$CONFIG_SECTION" ] && _config_name_ok "$_opt" || return 1
	_config_track "$_opt"
	eval "_len=\"\${CONFIG_${CONFIG_SECTION}_${_opt}_LENGTH:-0}\""
	_len=$((_len + 1))
	config_set "$CONFIG_SECTION" "${_opt}_LENGTH" "$_len"
	config_set "$CONFIG_SECTION" "${_opt}_ITEM${_len}" "$_val"
	if [ "$_len" = 1 ]; then
		config_set "$CONFIG_SECTION" "$_opt" "$_val"
	else
		eval "_cur=\"\$CONFIG_${CONFIG_SECTION}_${_opt}\""
		config_set "$CONFIG_SECTION" "$_opt" "$_cur $_val"
	fi
	list_cb "$_opt" "$_val"
}

# config_load PACKAGE: reads the package (with its pending changes) from
# $UCI_CONFIG_DIR or /etc/config. CONFIG_SECTION is left at the last section.
config_load() {
	[ -n "$IPKG_INSTROOT" ] && return 0
	uci_load "$@"
}

# config_get VAR SECTION OPTION [DEFAULT]: VAR = the value, or DEFAULT when the
# option is missing or empty. config_get SECTION OPTION prints the value.
config_get() {
	local __cg_v
	case "$#" in
		2)
			_config_name_ok "$1" && _config_name_ok "$2" || return 1
			eval "__cg_v=\"\$CONFIG_${1}_${2}\""
			printf '%s\n' "$__cg_v"
			return 0
			;;
	esac
	_config_name_ok "$1" || return 1
	if _config_name_ok "$2" && _config_name_ok "$3"; then
		eval "__cg_v=\"\${CONFIG_${2}_${3}:-\$4}\""
	else
		__cg_v="$4"
	fi
	eval "$1=\"\$__cg_v\""
}

# Booleans: 1/on/true/yes/enabled and 0/off/false/no/disabled; anything else
# (missing or empty included) gives DEFAULT.
get_bool() {
	case "$1" in
		1|on|true|yes|enabled) echo 1 ;;
		0|off|false|no|disabled) echo 0 ;;
		*) printf '%s\n' "$2" ;;
	esac
}

config_get_bool() {
	local __cgb_v
	_config_name_ok "$1" || return 1
	config_get __cgb_v "$2" "$3"
	case "$__cgb_v" in
		1|on|true|yes|enabled) __cgb_v=1 ;;
		0|off|false|no|disabled) __cgb_v=0 ;;
		*) __cgb_v="$4" ;;
	esac
	eval "$1=\"\$__cgb_v\""
}

# config_foreach FUNCTION [TYPE] [ARGS...]: FUNCTION SECTION ARGS... for each
# section (of TYPE, when given and not empty), in file order.
config_foreach() {
	local _fn="$1" _type="$2" _s _t
	[ "$#" -ge 1 ] && shift
	[ "$#" -ge 1 ] && shift
	for _s in $CONFIG_SECTIONS; do
		if [ -n "$_type" ]; then
			eval "_t=\"\$CONFIG_${_s}_TYPE\""
			[ "$_t" = "$_type" ] || continue
		fi
		"$_fn" "$_s" "$@"
	done
}

# config_list_foreach SECTION OPTION FUNCTION [ARGS...]: FUNCTION ENTRY ARGS...
# for each entry of a list option; a plain option gives no call.
config_list_foreach() {
	local _sec="$1" _opt="$2" _fn="$3" _len _i _item
	_config_name_ok "$_sec" && _config_name_ok "$_opt" || return 0
	shift 3 2>/dev/null || return 0
	eval "_len=\"\${CONFIG_${_sec}_${_opt}_LENGTH:-0}\""
	_i=1
	while [ "$_i" -le "$_len" ]; do
		eval "_item=\"\$CONFIG_${_sec}_${_opt}_ITEM${_i}\""
		"$_fn" "$_item" "$@"
		_i=$((_i + 1))
	done
}

# include DIR: sources every *.sh file of DIR.
include() {
	local _f
	for _f in "$1"/*.sh; do
		[ -f "$_f" ] && . "$_f"
	done
	return 0
}
