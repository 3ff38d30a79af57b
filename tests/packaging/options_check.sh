#!/usr/bin/env bash
# Takes every command's options from ferrow-cli's own --help and fails when the man page or the
# bash completion lacks one: each option has an entry in the man page's OPTIONS, each option
# that the man page's "options" does not stand for is in its command's SYNOPSIS, and completing
# "-" after the command offers exactly the options --help lists. Needs bash-completion (exit 77,
# skipped, without it).
#
#   options_check.sh FERROW_CLI MAN_PAGE COMPLETION_DIR
set -uo pipefail
cli=$1 man=$2 completion=$3
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck disable=SC1090
source "$framework"
source "$completion/ferrow-cli"
compopt() { :; }

# The options in the Options part of a --help text, the forms of one option on a line:
# "-d,--device TEXT:BOARD" and "--wait{30} :INT ..." give "-d --device" and "--wait".
help_options() {
    "$cli" "$@" --help | sed -n '/^Options:/,/^$/p' | awk '$1 ~ /^-/ { print $1 }' |
        sed 's/{.*//' | tr ',' ' '
}
# The commands, from the help of each level: "list", "hex convert", "demo led", ...
subcommands() {
    "$cli" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}
# The words the completion offers for the last word of a command line.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$line"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ferrow_cli ferrow-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}
# True when a form of the option (a word of "-w --watch") stands in the text as a word.
names() {
    local form
    for form in $1; do
        grep -qE -- "(^|[^-[:alnum:]])$form([^-[:alnum:]]|\$)" <<< "$2" && return 0
    done
    return 1
}
# The man page's option entries: the line after each .TP of OPTIONS, with "\-" as "-".
man_entries=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 } on && tp { print; tp = 0 } on && /^\.TP/ { tp = 1 }' \
    "$man" | sed 's/\\-/-/g')
# The lines of a command's SYNOPSIS entry, from ".B ferrow-cli COMMAND" to the next .br.
synopsis() {
    sed 's/\\-/-/g' "$man" | awk -v head=".B ferrow-cli $*" '/^\.SH SYNOPSIS/ { on = 1 } /^\.SH DESCRIPTION/ { on = 0 }
        on && $0 == head { take = 1; next } take && /^\.br/ { take = 0 } take { print }'
}
# What the synopsis' "[options]" stands for, as the man page says.
common=" -h --help -d --device -q --quiet -v --verbose --wait --trace --json "

fail=0
commands=("")
for top in $(subcommands); do
    subs=$(subcommands "$top")
    if [ -n "$subs" ]; then
        for sub in $subs; do commands+=("$top $sub"); done
    else
        commands+=("$top")
    fi
done
for command in "${commands[@]}"; do
    # shellcheck disable=SC2086
    groups=$(help_options $command)
    [ -n "$groups" ] || { echo "'ferrow-cli $command --help' lists no options"; fail=1; continue; }
    # The completion offers every form but -h, which --help stands for.
    # shellcheck disable=SC2086
    got=$(offered "ferrow-cli ${command:+$command }-" | sort -u)
    want=$(tr ' ' '\n' <<< "$groups" | grep -vx -- -h | sort -u)
    if [ "$got" != "$want" ]; then
        echo "completion of 'ferrow-cli ${command:+$command }-' offers: $(echo $got)"
        echo "  but --help lists: $(echo $want)"
        fail=1
    fi
    # shellcheck disable=SC2086
    command_synopsis=$(synopsis $command)
    while read -r group; do
        for form in $group; do
            names "$form" "$man_entries" ||
                { echo "the man page has no OPTIONS entry for $form (ferrow-cli $command)"; fail=1; }
        done
        if [ -n "$command" ] && [[ $common != *" ${group%% *} "* ]] && ! names "$group" "$command_synopsis"; then
            echo "the man page's SYNOPSIS of 'ferrow-cli $command' lacks $group"
            fail=1
        fi
    done <<< "$groups"
done
[ ${#commands[@]} -gt 10 ] || { echo "only ${#commands[@]} commands found"; fail=1; }
exit $fail
