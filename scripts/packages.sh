# shellcheck shell=bash
# Finds what of scripts/debian-packages this machine lacks and installs it as root with apt-get;
# sourced by scripts/console.sh and scripts/test.sh from the project's root. Every message goes
# to stderr: stdout may be the console's.

# Reads scripts/debian-packages into packages (every package, in order), command_of (the
# command that shows a package present, "-" for a library) and needed_by (" console host ... ").
# A list that cannot be read ends the script with status 2.
load_packages() {
  if [ ! -r scripts/debian-packages ]; then
    echo "scripts/debian-packages cannot be read" >&2
    exit 2
  fi
  packages=()
  declare -gA command_of=() needed_by=()
  local package command users
  while read -r package command users; do
    case $package in '' | '#'*) continue ;; esac
    packages+=("$package")
    command_of[$package]=$command
    needed_by[$package]=" $users "
  done <scripts/debian-packages
}

# Sets missing to the packages that any USER needs (every package without USER) and that are
# not here: a package with a command when the command is not on PATH, a library when dpkg does
# not show it installed (a library counts as here where there is no dpkg). Never fails.
find_missing() {
  local package installed='' user wanted
  missing=()
  # dpkg-query fails when any package is unknown to it: its output is what counts.
  if command -v dpkg-query >/dev/null; then
    installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
      awk '$1 == "installed" { printf "%s ", $2 }')" || true
  fi
  for package in "${packages[@]}"; do
    wanted=$(($# == 0))
    for user; do
      [[ ${needed_by[$package]} != *" $user "* ]] || wanted=1
    done
    [ "$wanted" = 1 ] || continue
    if [ "${command_of[$package]}" != - ]; then
      command -v "${command_of[$package]}" >/dev/null || missing+=("$package")
    elif [ -n "$installed" ]; then
      [[ $installed == *" $package "* ]] || missing+=("$package")
    fi
  done
}

# Run as root where apt-get is, installs the missing packages (find_missing USER... first), saying
# which, with apt-get quiet and its stdin closed, then finds again what is missing. Otherwise
# does nothing. When apt-get fails its errors are shown and missing stays as it finds it.
install_missing() {
  [ ${#missing[@]} -gt 0 ] && [ "$EUID" = 0 ] && command -v apt-get >/dev/null || return 0
  echo "installing: ${missing[*]}" >&2
  if ! { DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get update -qq </dev/null >&2 &&
    DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes \
      apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null; }; then
    echo "apt-get could not install them" >&2
  fi
  find_missing "$@"
}

# Says which packages are missing and prints the one command that installs them.
show_missing() {
  echo "not installed: ${missing[*]}; as root, this installs them:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
}
