# uci_* helpers: thin wrappers over the uci command. Every value goes to uci as
# one argument of its own ("pkg.sec.opt=value"), never through eval.
# UCI_CONFIG_DIR, when set, replaces /etc/config.

_uci() {
	uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} "$@"
}

# Loads PACKAGE into the shell variables of /lib/functions.sh.
uci_load() {
	local _pkg="$1" _data _rc
	CONFIG_SECTIONS=
	CONFIG_NUM_SECTIONS=0
	CONFIG_SECTION=
	# The export form quotes every value ('\'' for a quote) and writes names
	# only after uci has checked them, so evaluating it runs config/option/list
	# with the values as plain arguments.
	_data="$(_uci -q -S -n export "$_pkg")"
	_rc=$?
	[ "$_rc" = 0 ] && [ -n "$_data" ] && eval "$_data"
	unset _data
	config_cb
	return "$_rc"
}

# uci_get PACKAGE [SECTION [OPTION [DEFAULT]]]: prints the value (or DEFAULT).
uci_get() {
	local _path="$1${2:+.$2}${3:+.$3}" _v
	_v="$(_uci -q get "$_path")" || {
		[ "$#" -ge 4 ] && printf '%s\n' "$4"
		return 1
	}
	printf '%s\n' "$_v"
}

uci_set() {
	_uci -q set "$1.$2.$3=$4"
}

uci_set_default() {
	local _pkg="$1"
	_uci -q show "$_pkg" >/dev/null && return 0
	_uci -q import "$_pkg"
	_uci -q commit "$_pkg"
}

uci_add_list() {
	_uci -q add_list "$1.$2.$3=$4"
}

uci_remove_list() {
	_uci -q del_list "$1.$2.$3=$4"
}

# uci_add PACKAGE TYPE [NAME]: CONFIG_SECTION = the new section's name.
uci_add() {
	local _pkg="$1" _type="$2" _name="$3"
	if [ -z "$_name" ]; then
		_name="$(_uci -q add "$_pkg" "$_type")" || return 1
	else
		_uci -q set "$_pkg.$_name=$_type" || return 1
	fi
	CONFIG_SECTION="$_name"
}

uci_rename() {
	if [ "$#" -ge 4 ]; then
		_uci -q rename "$1.$2.$3=$4"
	else
		_uci -q rename "$1.$2=$3"
	fi
}

uci_remove() {
	_uci -q delete "$1${2:+.$2}${3:+.$3}"
}

uci_reorder() {
	_uci -q reorder "$1.$2=$3"
}

uci_revert() {
	_uci -q revert "$1${2:+.$2}${3:+.$3}"
}

uci_commit() {
	_uci -q commit ${1:+"$1"}
}
