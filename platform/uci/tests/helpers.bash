# Shared by the configuration store's bats files. Every test gets a private
bats_require_minimum_version 1.5.0
# /tmp (a bind mount in its own mount namespace), so the fixed save directory
# /tmp/.uci and the configuration directory /tmp/config are its own.

setup() {
	ROOT="$BATS_TEST_TMPDIR/root"
	mkdir -p "$ROOT/config"
	export PATH="$FW_BIN:$PATH"
	FILES="$FW_TOP/platform/uci/files"
}

# in_ns CMD ARGS...: runs CMD with $ROOT as /tmp.
in_ns() {
	unshare -m --propagation private sh -c 'mount --bind "$0" /tmp && exec "$@"' "$ROOT" "$@"
}

# u ARGS...: the uci command on /tmp/config.
u() {
	in_ns uci -c /tmp/config "$@"
}

# ash SCRIPT: runs a busybox ash script that has the shell functions loaded.
ash_run() {
	sed "s|^\. /lib/config/uci.sh|. $FILES/lib/config/uci.sh|" "$FILES/lib/functions.sh" >"$ROOT/functions.sh"
	{
		echo '. /tmp/functions.sh'
		echo ". $FILES/usr/share/libubox/jshn.sh"
		echo 'UCI_CONFIG_DIR=/tmp/config'
		cat
	} >"$ROOT/script.sh"
	in_ns /bin/busybox ash /tmp/script.sh
}
