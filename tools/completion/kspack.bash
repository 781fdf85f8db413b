# bash completion of kspack: the commands, each command's options, the
# values some options take, and file names elsewhere. Installed as
# "kspack" in bash-completion's completions directory, loaded on demand.

_kspack_options()
{
    local common='-h --help --version'
    case $1 in
    zip)
        echo "$common -1 -2 -3 -4 -5 -6 -7 -8 -9 --fast --best --zip -c --stdout -o --output
              -f --force -k --keep --rm -q --quiet -v --verbose -d --decompress -t --test -l --list
              -r --recursive -S --suffix -N --name -n --no-name -T --threads" ;;
    unzip)
        echo "$common -d --decompress -t --test -l --list -c --stdout -o --output -f --force
              -k --keep --rm -q --quiet -v --verbose -r --recursive -S --suffix -N --name
              -n --no-name" ;;
    media)
        echo "$common -1 -2 -3 -4 -5 -6 -7 -8 -9 --program --title --no-space --copy-failed
              --arch --boot-dir --no-boot -j --jobs -T --threads -f --force -n --dry-run --json --verify
              --single-file --try --probe --screenshots" ;;
    cab) echo "$common" ;;
    create) echo "$common -f --force" ;;
    list) echo "$common --json" ;;
    extract) echo "$common --append -f --force" ;;
    esac
}

# The command word (and the cabinet action) before the current word.
_kspack_command()
{
    local i word command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -*) ;;
        zip | unzip | media | cab) [ -z "$command" ] && command=$word ;;
        create | list | extract) [ "$command" = cab ] && command=$word ;;
        esac
    done
    echo "$command"
}

_kspack()
{
    local cur prev words cword
    _init_completion || return
    local command
    command=$(_kspack_command)
    case $prev in
    -o | --output | --program) _filedir; return ;;
    --boot-dir) _filedir -d; return ;;
    --arch) COMPREPLY=($(compgen -W "x86 x64" -- "$cur")); return ;;
    -S | --suffix | --title | --no-space | --copy-failed) return ;;
    -T | --threads | -j | --jobs) COMPREPLY=($(compgen -W "1 2 4 8" -- "$cur")); return ;;
    esac
    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "zip unzip cab media --help --version" -- "$cur"))
        return
    fi
    if [ "$command" = cab ] && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "create list extract" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_kspack_options "$command")" -- "$cur"))
        return
    fi
    case $command in
    unzip) _filedir '@(gz|z|tgz|zip|*_)' ;;
    *) _filedir ;;
    esac
}
complete -F _kspack kspack
