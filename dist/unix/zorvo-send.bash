# bash completion for zorvo-send
# Self-contained: works with or without the bash-completion package's helpers.

_zorvo_send() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--config=FILE": bash splits the word at "=".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        # After "--" every word is a file.
        if [[ $word == -- ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
        fi
    done

    case $prev in
        -c | --config)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        --text)
            mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur")
            return 0
            ;;
        -t | --to | -p | --printer | -n | --name | --max-input | -w | --timeout)
            # Values of the user's own: nothing to offer.
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-t --to -p --printer -n --name --max-input --text
            --test -c --config -w --timeout -q --quiet -h --help -v --version" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _zorvo_send zorvo-send
