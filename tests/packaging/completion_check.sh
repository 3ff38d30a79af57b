#!/usr/bin/env bash
# Completes a table of command lines with the bash completion of ferrow-cli and ferrow-vboard
# and compares the offered words. Needs bash-completion (exit 77, skipped, without it).
#
#   completion_check.sh COMPLETION_DIR
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck disable=SC1090
source "$framework"
source "$1/ferrow-cli"
source "$1/ferrow-vboard"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch app.hex notes.txt
# Outside an interactive completion compopt has nothing to change.
compopt() { :; }

fail=0
# check LINE WANTED: completes the last word of LINE (a trailing blank starts a new word).
check() {
    local line=$1 wanted=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local function=_ferrow_cli
    [[ ${COMP_WORDS[0]} == ferrow-vboard ]] && function=_ferrow_vboard
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(tr ' ' '\n' <<< "$wanted" | sort | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "'$line': offered '$got', wanted '$wanted'"
        fail=1
    fi
}

check "ferrow-cli " "hex list info program read verify erase reset demo"
check "ferrow-cli --v" "--version"
check "ferrow-cli program --r" "--reset"
check "ferrow-cli program --config " "file default keep"
check "ferrow-cli program -d usb:1-4 --config file " "app.hex"
check "ferrow-cli verify --a" "--all"
check "ferrow-cli program --only e" "eeprom"
check "ferrow-cli verify --only flash,c" "flash,config"
check "ferrow-cli program --only eeprom " "app.hex"
check "ferrow-cli list --w" "--wait"
check "ferrow-cli info -m " "boot demo"
check "ferrow-cli read " "app.hex notes.txt"
check "ferrow-cli hex convert app.hex " "app.hex notes.txt"
check "ferrow-cli demo " "temp pot led mode log"
check "ferrow-cli demo led -d 2 " "3 4"
check "ferrow-cli demo led -d 2 4 " "on off"
check "ferrow-cli demo mode " "realtime logging"
check "ferrow-vboard " "serve ctl"
check "ferrow-vboard serve --boards boot,d" "boot,demo"
check "ferrow-vboard ctl re" "replug reset-to-bootloader"
check "ferrow-vboard ctl --socket nowhere.sock plug " "boot demo"
check "ferrow-vboard ctl --socket tc" "tcp:127.0.0.1:"
check "ferrow-vboard serve --socket a" "app.hex"
check "ferrow-vboard ctl sh" "shutdown"
check "ferrow-vboard ctl shutdown " ""
exit $fail
