# Shell JSON functions. A JSON document is held in exported shell variables
# (so that the jshn helper can read them for json_dump):
#   JSON_CUR          the container json_add_* and json_get_* work on
#   Y_<c>             container type, "object" or "array"
#   K_<c>             its keys in order (blank-separated; array keys are 1, 2, ...)
#   S_<c>             entries added so far
#   U_<c>             the enclosing container
#   <c>_<k>           an entry's value (a nested container's id)
#   T_<c>_<k>         its type: string int boolean double null object array
#   N_<c>_<k>         the key as given (variable names allow only A-Z a-z 0-9 _)
# Values are assigned with export "NAME=VALUE" and read back through
# expansions; they are never evaluated. json_load evaluates the helper's
# output, which quotes every key and value.

_json_export() {
	export "$1=$2"
	JSON_VARS="${JSON_VARS:+$JSON_VARS }$1"
}

_json_var_ok() {
	case "$1" in
		''|[0-9]*|*[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

json_cleanup() {
	local __v
	for __v in $JSON_VARS; do
		unset "$__v"
	done
	unset JSON_VARS JSON_CUR JSON_SEQ
}

json_init() {
	json_cleanup
	JSON_SEQ=0
	JSON_CUR=J_V
	_json_export Y_J_V object
}

# Top-level type of the document; json_load uses it for a JSON array.
json_set_type() {
	case "$1" in
		object|array) _json_export "Y_$JSON_CUR" "$1" ;;
		*) return 1 ;;
	esac
}

_json_add() {
	local __t="$1" __k="$2" __v="$3" __c="$JSON_CUR" __n __y __s __keys
	[ -n "$__c" ] || json_init
	__c="$JSON_CUR"
	eval "__n=\$((\${S_$__c:-0} + 1))"
	eval "__y=\"\$Y_$__c\""
	if [ "$__y" = array ] || [ -z "$__k" ]; then
		__s="$__n"
	else
		__s="${__k//[!A-Za-z0-9_]/_}"
	fi
	_json_export "S_$__c" "$__n"
	eval "__keys=\"\$K_$__c\""
	case " $__keys " in
		*" $__s "*) ;;
		*) _json_export "K_$__c" "${__keys:+$__keys }$__s" ;;
	esac
	_json_export "${__c}_$__s" "$__v"
	_json_export "T_${__c}_$__s" "$__t"
	_json_export "N_${__c}_$__s" "$__k"
}

json_add_string() { _json_add string "$1" "$2"; }
json_add_null() { _json_add null "$1" ""; }

json_add_int() {
	case "$2" in
		''|-|*[!0-9-]*|?*-*) return 1 ;;
	esac
	_json_add int "$1" "$2"
}

json_add_double() {
	case "$2" in
		''|*[!0-9eE.+-]*) return 1 ;;
	esac
	_json_add double "$1" "$2"
}

json_add_boolean() {
	case "$2" in
		1|true|on|yes|enabled) _json_add boolean "$1" 1 ;;
		*) _json_add boolean "$1" 0 ;;
	esac
}

_json_open() {
	local __type="$1" __id
	[ -n "$JSON_CUR" ] || json_init
	JSON_SEQ=$((${JSON_SEQ:-0} + 1))
	__id="J_T$JSON_SEQ"
	_json_add "$__type" "$2" "$__id"
	_json_export "Y_$__id" "$__type"
	_json_export "U_$__id" "$JSON_CUR"
	JSON_CUR="$__id"
}

_json_close() {
	local __up
	[ "$JSON_CUR" = J_V ] && return 1
	eval "__up=\"\${U_$JSON_CUR:-J_V}\""
	JSON_CUR="$__up"
}

json_add_object() { _json_open object "$1"; }
json_add_array() { _json_open array "$1"; }
json_close_object() { _json_close; }
json_close_array() { _json_close; }

# json_dump [-i]: the document as JSON text (-i: indented).
json_dump() {
	jshn "$@" -w
}

json_load() {
	local __out
	__out="$(jshn -r "$1")" || return 1
	eval "$__out"
}

json_load_file() {
	local __out
	__out="$(jshn -R "$1")" || return 1
	eval "$__out"
}

_json_key() {
	local __k="$1"
	case "$__k" in
		*[!A-Za-z0-9_]*) __k="${__k//[!A-Za-z0-9_]/_}" ;;
	esac
	JSON_KEY="$__k"
}

# json_select KEY | ..: make a nested object or array (or, with "..", the
# enclosing one) current; arrays count from 1. No argument: the top.
json_select() {
	local __js_t
	if [ -z "$1" ]; then
		JSON_CUR=J_V
		return 0
	fi
	if [ "$1" = ".." ]; then
		_json_close || return 0
		return 0
	fi
	_json_key "$1"
	eval "__js_t=\"\$T_${JSON_CUR}_$JSON_KEY\""
	case "$__js_t" in
		object|array)
			eval "JSON_CUR=\"\$${JSON_CUR}_$JSON_KEY\""
			return 0
			;;
	esac
	return 1
}

# json_get_var VAR KEY [DEFAULT]
json_get_var() {
	local __val
	_json_var_ok "$1" || return 1
	_json_key "$2"
	eval "__val=\"\${${JSON_CUR}_$JSON_KEY-\$3}\""
	eval "$1=\"\$__val\""
	eval "[ -n \"\${T_${JSON_CUR}_$JSON_KEY}\" ]"
}

# json_get_vars NAME[:DEFAULT] ...: each into the variable of the same name.
json_get_vars() {
	local __a __n __d
	for __a in "$@"; do
		__n="${__a%%:*}"
		__d=
		case "$__a" in *:*) __d="${__a#*:}" ;; esac
		json_get_var "$__n" "$__n" "$__d"
	done
}

json_get_type() {
	local __jgt_t
	_json_var_ok "$1" || return 1
	_json_key "$2"
	eval "__jgt_t=\"\$T_${JSON_CUR}_$JSON_KEY\""
	eval "$1=\"\$__jgt_t\""
	[ -n "$__jgt_t" ]
}

json_is_a() {
	local __jia_t
	json_get_type __jia_t "$1" || return 1
	[ "$__jia_t" = "$2" ]
}

# json_get_keys VAR [KEY]: keys of the current (or the named) container.
json_get_keys() {
	local __keys __c="$JSON_CUR"
	_json_var_ok "$1" || return 1
	if [ -n "$2" ]; then
		json_select "$2" || return 1
	fi
	eval "__keys=\"\$K_$JSON_CUR\""
	JSON_CUR="$__c"
	eval "$1=\"\$__keys\""
}

# json_get_values VAR [KEY]: values, blank-separated.
json_get_values() {
	local __keys __k __v __out= __c="$JSON_CUR"
	_json_var_ok "$1" || return 1
	if [ -n "$2" ]; then
		json_select "$2" || return 1
	fi
	eval "__keys=\"\$K_$JSON_CUR\""
	for __k in $__keys; do
		eval "__v=\"\$${JSON_CUR}_$__k\""
		__out="${__out:+$__out }$__v"
	done
	JSON_CUR="$__c"
	eval "$1=\"\$__out\""
}

# json_for_each_item FUNCTION KEY [ARGS...]: FUNCTION VALUE ITEM-KEY ARGS...
# for each entry of the object or array KEY (the container is current while
# FUNCTION runs); for a plain value, one call with an empty item key.
json_for_each_item() {
	local __fn="$1" __jfe_target="$2" __jfe_t __jfe_keys __jfe_k __jfe_v
	[ "$#" -ge 2 ] || return 0
	shift 2
	json_get_type __jfe_t "$__jfe_target" || return 0
	case "$__jfe_t" in
		object|array)
			json_select "$__jfe_target" || return 0
			eval "__jfe_keys=\"\$K_$JSON_CUR\""
			for __jfe_k in $__jfe_keys; do
				eval "__jfe_v=\"\$${JSON_CUR}_$__jfe_k\""
				"$__fn" "$__jfe_v" "$__jfe_k" "$@"
			done
			json_select ..
			;;
		*)
			json_get_var __jfe_v "$__jfe_target"
			"$__fn" "$__jfe_v" "" "$@"
			;;
	esac
}
