#!/bin/bash
# completion_test.sh DIST_UNIX_DIR ZORVO_SEND ZORVOCLIENT: the bash completions register
# themselves and offer what each program takes, every option of its --help included.
set -u
dist=$1
send=$2
client=$3
fail=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# complete_line FUNCTION WORD...: COMPREPLY for the last word, one per line, sorted.
complete_line() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local what=$1 got=$2 want=$3
    if [[ $got != "$want" ]]; then
        printf 'FAIL %s\n  want: %q\n  got:  %q\n' "$what" "$want" "$got"
        fail=1
    fi
}

source "$dist/zorvo-send.bash" || exit 1
source "$dist/ZorvoClient.bash" || exit 1
expect "registered" "$(complete -p zorvo-send ZorvoClient)" \
    "complete -F _zorvo_send zorvo-send
complete -F _zorvo_client ZorvoClient"

cd "$scratch" || exit 1
touch pedido.pdf pedido.etq outro.json
mkdir pasta

expect "long options" "$(complete_line _zorvo_send zorvo-send --t)" \
    "--test
--text
--timeout
--to"
# The options a help text lists, one per line, sorted.
help_options() {
    "$1" --help | sed -n '/^Opções:/,/^$/p' | grep -oE -- '(^ +|, )--?[a-z][a-z-]*' |
        sed 's/^[ ,]*//' | sort
}
send_options=$(help_options "$send")
expect "zorvo-send's help lists options" "$(wc -l <<<"$send_options")" 19
expect "every option of zorvo-send" "$(complete_line _zorvo_send zorvo-send -)" "$send_options"
expect "every option of ZorvoClient" "$(complete_line _zorvo_client ZorvoClient -)" \
    "$(help_options "$client")"
expect "files" "$(complete_line _zorvo_send zorvo-send -t 127.0.0.1:9100 ped)" \
    "pedido.etq
pedido.pdf"
expect "--config takes a file" "$(complete_line _zorvo_send zorvo-send --config o)" "outro.json"
expect "--config=FILE" "$(complete_line _zorvo_send zorvo-send --config = o)" "outro.json"
expect "--printer takes a name of the user's" "$(complete_line _zorvo_send zorvo-send -p p)" ""
expect "--max-input takes a size of the user's" \
    "$(complete_line _zorvo_send zorvo-send --max-input p)" ""
expect "--max-input among the long options" "$(complete_line _zorvo_send zorvo-send --m)" \
    "--max-input"
expect "--text offers standard input" "$(complete_line _zorvo_send zorvo-send --text '')" "-"
expect "after -- only files" "$(complete_line _zorvo_send zorvo-send -- -t ped)" \
    "pedido.etq
pedido.pdf"

expect "ZorvoClient options" "$(complete_line _zorvo_client ZorvoClient --h)" \
    "--headless
--help"
expect "ZorvoClient takes no files" "$(complete_line _zorvo_client ZorvoClient p)" ""
expect "ZorvoClient --config takes a file" \
    "$(complete_line _zorvo_client ZorvoClient --headless --config o)" "outro.json"
expect "ZorvoClient -c=FILE" "$(complete_line _zorvo_client ZorvoClient -c = o)" "outro.json"

exit $fail
