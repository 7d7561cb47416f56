# bash completion for vexaportctl
_vexaportctl() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local options="--host --port --source --timeout --json --zero-based --labels --dry-run --help --version"
    case $prev in
        --host) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
        --port|--source|--timeout) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    local command="" position=0 i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --host|--port|--source|--timeout) ((i++)) ;;
            -*) ;;
            *) if [[ -z $command ]]; then command=${words[i]}; else ((position++)); fi ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "status show route label direction lock unlock watch save recall completion" -- "$cur"))
        return
    fi
    case $command:$position in
        show:0) COMPREPLY=($(compgen -W "routes labels locks serial frames all" -- "$cur")) ;;
        route:0) COMPREPLY=($(compgen -W "output monitor serial processing framebuffer" -- "$cur")) ;;
        label:0) COMPREPLY=($(compgen -W "input output monitor serial" -- "$cur")) ;;
        lock:0|unlock:0) COMPREPLY=($(compgen -W "output monitor serial processing framebuffer" -- "$cur")) ;;
        direction:1) COMPREPLY=($(compgen -W "control slave" -- "$cur")) ;;
        save:0|recall:0) COMPREPLY=($(compgen -f -- "$cur")) ;;
        completion:0) COMPREPLY=($(compgen -W "bash zsh fish" -- "$cur")) ;;
    esac
}
complete -F _vexaportctl vexaportctl
