# bash completion for orvane, the OrvaneSDK command-line program.
_orvane() {
    local cur prev words cword
    COMPREPLY=()
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local common="-v --verbose -V --version -h --help"
    local commands="networks watch wol ip help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    case $prev in
        --timeout | --mqtt | --device-id | --message-version) return ;;
    esac

    case $command in
        "")
            # Without a command: networks, whose options stand here too.
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json $common" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            fi
            ;;
        networks) COMPREPLY=($(compgen -W "--json $common" -- "$cur")) ;;
        watch) COMPREPLY=($(compgen -W "--json --service $common" -- "$cur")) ;;
        wol)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json --timeout --mqtt --device-id --message-version $common" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "state on off mac" -- "$cur"))
            fi
            ;;
        ip) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
        help) [[ $cur == -* ]] || COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    esac
}
complete -F _orvane orvane
