#!/usr/bin/env bash
# Installs the Debian packages named in */debian.deps that are not installed yet.
# Does nothing (and needs no network) when everything is already there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t wanted < <(cat "$top"/*/debian.deps | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

native=$(dpkg --print-architecture)
missing=()
for p in "${wanted[@]}"; do
  # A name without an architecture is the native package, or one for all.
  if [[ $p == *:* ]]; then names=("$p"); else names=("$p:$native" "$p:all"); fi
  found=0
  for q in "${names[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$q" 2>/dev/null)" = installed ] && found=1
  done
  [ $found = 1 ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "deps: missing packages: ${missing[*]} (run make deps as root)" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  case "$p" in
    *:mipsel) dpkg --print-foreign-architectures | grep -qx mipsel || dpkg --add-architecture mipsel ;;
  esac
done
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# An old or missing package list is refreshed once; the install is retried after it.
apt_opts=(-y --no-install-recommends -o DPkg::Lock::Timeout=900)
if ! apt-get install "${apt_opts[@]}" "${missing[@]}"; then
  apt-get -o DPkg::Lock::Timeout=900 update
  apt-get install "${apt_opts[@]}" "${missing[@]}"
fi
