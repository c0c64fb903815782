# bash completion for ZorvoClient
# Self-contained: works with or without the bash-completion package's helpers.

_zorvo_client() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # The program takes options only.
    if [[ $cur == -* || -z $cur ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--headless -h --help -v --version" -- "$cur")
    fi
}
complete -F _zorvo_client ZorvoClient
