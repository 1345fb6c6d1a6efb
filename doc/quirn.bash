# bash completion for quirn and quirn16:
#   quirn command [options] archive [data files...] [@scriptfiles...]
# The command letter first, then options (before the archive name only),
# then the archive (*.qrn in any case, or "-" for standard input or output),
# then data files and @script files.

_quirn_options()
{
    local options='-0 -a -b -c -ca -ci -cp -cpa -cps -cs -d -da -dc -dm -dn -dr -dv
        -e -f -i -k -l -li -m -n -oa -on -op -os -r -s -t -u -vd -vf -vs
        -w -wa -wg -x -xa -xe -xl -xp -xr -xs -xx -zfollow -zlower -zthreads=
        -zvolume='
    # Options are read in either case; offer them in the case being typed.
    case $1 in
        *[A-Z]*) options=${options^^} ;;
    esac
    printf '%s\n' $options
}

_quirn_files()
{
    # Completes word as a file name, prefixed by prefix; with a pattern,
    # only directories and the files that match it.
    local pattern=$1 prefix=$2 word=$3
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    local found
    if [[ -n $pattern ]]; then
        found=($(compgen -d -- "$word") $(compgen -f -X "!$pattern" -- "$word"))
    else
        found=($(compgen -f -- "$word"))
    fi
    COMPREPLY+=("${found[@]/#/$prefix}")
}

_quirn()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        local commands='a x v p d f r u t'
        case $cur in
            [A-Z]*) commands=${commands^^} ;;
        esac
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    # Find where the options end: the first word after the command that does
    # not begin with "-", the word "-" itself, or the word after "--", is the
    # archive.
    local i archiveAt=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            archiveAt=$((i + 1))
            break
        fi
        if [[ $word != -* || $word == - ]]; then
            archiveAt=$i
            break
        fi
    done

    if ((archiveAt == 0)) || ((archiveAt == COMP_CWORD)); then
        if ((archiveAt == 0)) && [[ $cur == -* ]]; then
            case $cur in
                -[bB]?*)
                    # -Bpath: the base path is a directory.
                    local IFS=$'\n'
                    compopt -o filenames 2>/dev/null
                    local dirs
                    dirs=($(compgen -d -- "${cur:2}"))
                    COMPREPLY=("${dirs[@]/#/${cur:0:2}}")
                    ;;
                -[zZ][vV][oO][lL][uU][mM][eE]=* | -[zZ][tT][hH][rR][eE][aA][dD][sS]=*)
                    # -Zvolume=SIZE, -Zthreads=N: the value is typed, not
                    # completed.
                    ;;
                *)
                    COMPREPLY=($(compgen -W "$(_quirn_options "$cur")" -- "$cur"))
                    # "-" alone may also be the archive: standard input or
                    # output.
                    [[ $cur == - ]] && COMPREPLY+=(-)
                    # An option that takes its value behind "=" gets no space.
                    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
                        compopt -o nospace 2>/dev/null
                    fi
                    ;;
            esac
            return
        fi
        _quirn_files '*.[qQ][rR][nN]' '' "$cur"
        return
    fi

    # Data files, and script files after "@".
    if [[ $cur == @* ]]; then
        _quirn_files '' '@' "${cur:1}"
    else
        _quirn_files '' '' "$cur"
    fi
}

complete -F _quirn quirn quirn16
