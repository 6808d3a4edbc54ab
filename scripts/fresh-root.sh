#!/usr/bin/env bash
# Runs a shell command as root on a fresh Debian 12 machine: a minbase root made with debootstrap
# from the Debian mirror that this machine's apt uses, with git installed and this checkout's
# commit (HEAD) cloned into /root/proj, where the command starts. Mounts are undone and the root
# removed however the run ends. Needs root; the status is the command's.
#   scripts/fresh-root.sh 'scripts/test.sh'
# FBSHOT_FRESH_DIR says where the root goes (default: TMPDIR or /tmp); it needs some GB free.
set -uo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/fresh-root.sh COMMAND  (a shell command, run in the clone as root)" >&2
  exit 2
fi
command=$1
suite=bookworm
cd "$(dirname "$0")/.." || exit
source=$PWD
say() { echo "fresh root: $*" >&2; }
if [ "$EUID" != 0 ]; then
  say "needs root: debootstrap, chroot and mount do"
  exit 2
fi
commit=$(git rev-parse --verify HEAD) || { say "no commit checked out in $source"; exit 2; }

# apt's own sources here: the one-line form in sources.list and *.list, the deb822 form in
# *.sources. Only the Debian entries of this release are taken, as they are.
list_files=() deb822_files=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && list_files+=("$file")
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && deb822_files+=("$file")
done
# Lines "deb [options] URI SUITE COMPONENT..." for this release and its -updates and -security.
list_entries=$(cat /dev/null "${list_files[@]}" |
  awk -v suite="$suite" '$1 == "deb" {
      field = 2
      if ($2 ~ /^\[/) while (field <= NF && $field !~ /\]$/) field++
      if ($2 ~ /^\[/) field++
      if ($(field + 1) ~ "^" suite "(-|$)") print
    }')
# Stanzas of type deb, not disabled, with a suite of this release.
deb822_entries=$(cat /dev/null "${deb822_files[@]}" |
  awk -v suite="$suite" 'BEGIN { RS = ""; ORS = "\n\n" } {
      deb = 0; ours = 0
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^Types:/ && lines[i] ~ /[ \t]deb([ \t]|$)/) deb = 1
        if (lines[i] ~ /^Enabled:[ \t]*no/) { deb = 0; break }
        if (lines[i] ~ /^Suites:/) {
          m = split(lines[i], words, /[ \t]+/)
          for (j = 2; j <= m; j++) if (words[j] ~ "^" suite "(-|$)") ours = 1
        }
      }
      if (deb && ours) print
    }')
# debootstrap takes the mirror of the release itself (not -updates, not -security).
mirror=$(printf '%s\n' "$list_entries" |
  awk -v suite="$suite" '{
      field = 2
      if ($2 ~ /^\[/) while (field <= NF && $field !~ /\]$/) field++
      if ($2 ~ /^\[/) field++
      if ($(field + 1) == suite) { print $field; exit }
    }')
if [ -z "$mirror" ]; then
  mirror=$(printf '%s\n' "$deb822_entries" |
    awk -v suite="$suite" 'BEGIN { RS = "" } {
        uri = ""; ours = 0
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          m = split(lines[i], words, /[ \t]+/)
          if (words[1] == "URIs:") uri = words[2]
          if (words[1] == "Suites:") for (j = 2; j <= m; j++) if (words[j] == suite) ours = 1
        }
        if (ours && uri != "") { print uri; exit }
      }')
fi
if [ -z "$mirror" ]; then
  say "apt's sources here (/etc/apt/sources.list, /etc/apt/sources.list.d) name no Debian $suite mirror"
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap \
    </dev/null >/dev/null || { say "debootstrap is not installed and apt-get could not install it"; exit 2; }
fi

root=$(mktemp -d "${FBSHOT_FRESH_DIR:-${TMPDIR:-/tmp}}/fresh-root.XXXXXX") || exit 2
# The root's own / as a machine's is, open to its users (apt downloads as _apt).
chmod 755 "$root"
log=$root.log
mounted=() job=
# Ends the command's process group if it still runs, undoes the mounts, last first, and
# removes the root; what is still mounted stays, with a line saying so, rather than be
# removed through its mount. Run by the EXIT trap, which shellcheck does not follow:
# shellcheck disable=SC2317
cleanup() {
  if [ -n "$job" ] && kill -0 "$job" 2>/dev/null; then
    kill -TERM -- "-$job" 2>/dev/null
    wait "$job" 2>/dev/null
  fi
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null
  done
  if grep -q " $root/" /proc/self/mounts; then
    say "$root is still mounted in places; left there"
    return
  fi
  rm -rf --one-file-system "$root" "$log"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Ends the run with status 2, the message and the end of the set-up's log.
fail() {
  say "$1"
  tail -n 20 "$log" >&2
  exit 2
}

say "debootstrap $suite (minbase) from $mirror into $root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1 || fail "debootstrap failed"
rm -f "$root/etc/apt/sources.list"
[ -z "$list_entries" ] || printf '%s\n' "$list_entries" >"$root/etc/apt/sources.list"
[ -z "$deb822_entries" ] || printf '%s\n' "$deb822_entries" >"$root/etc/apt/sources.list.d/debian.sources"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
for point in proc sys dev dev/pts; do
  mount --bind "/$point" "$root/$point" || fail "could not mount /$point in the root"
  mounted+=("$root/$point")
done
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 bash -c "$1"
}
say "installing git"
in_root 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git' \
  </dev/null >>"$log" 2>&1 || fail "could not install git in the root"
say "cloning $commit into /root/proj"
{ git clone -q --no-checkout "$source" "$root/root/proj" &&
  git -C "$root/root/proj" fetch -q "$source" "$commit" &&
  git -C "$root/root/proj" checkout -q --detach "$commit"; } >>"$log" 2>&1 || fail "could not clone $commit"

# The command runs as a job of its own (a process group), so that a signal to this script
# ends the whole of it before the root goes. It reads this script's stdin.
exec 3<&0
set -m
in_root "cd /root/proj && $command" <&3 &
job=$!
set +m
wait "$job"
status=$?
job=
exit $status
