#!/bin/sh
# Writes the bash completion of oribel-cli from its own --help, so the
# completion follows the command table. Usage: make-completion.sh ORIBEL_CLI OUT
set -eu
cli="$1"
out="$2"
help="$(QT_QPA_PLATFORM=offscreen "$cli" --help 2>/dev/null)"

# Command lines sit under "Commands:"; a command's words are the leading
# lower-case words of its usage, its options every --word in it.
commands="$(printf '%s\n' "$help" | awk '
    /^Commands:/ { inside = 1; next }
    inside && /^  [a-z]/ {
        # The usage column is the first 60 characters after the indent.
        name = ""; opts = ""
        nu = split(substr($0, 3, 60), usage, / +/)
        for (i = 1; i <= nu; i++) {
            if (usage[i] == "") continue
            if (usage[i] !~ /^[a-z][a-z-]*$/) break
            name = name (name == "" ? "" : " ") usage[i]
        }
        n = split($0, words, /[^-a-z]+/)
        for (i = 1; i <= n; i++) if (words[i] ~ /^--[a-z][a-z-]*$/ && index(" " opts " ", " " words[i] " ") == 0) opts = opts " " words[i]
        values = ""
        if (match($0, /TYPE: [a-z, ]+/)) { values = substr($0, RSTART + 6, RLENGTH - 6); gsub(/,/, "", values) }
        if (name != "") printf "%s|%s|%s\n", name, opts, values
    }
    inside && /^$/ { inside = 0 }')"
globals="$(printf '%s\n' "$help" | awk '/^Options:/ {o=1; next} o && /^$/ {o=0} o { for (i=1;i<=NF;i++) if ($i ~ /^--[a-z-]+$/) printf " %s", $i }')"

{
    echo "# bash completion for oribel-cli (made from its --help when it was built)"
    echo "_oribel_cli() {"
    echo "    local cur=\"\${COMP_WORDS[COMP_CWORD]}\" prev=\"\${COMP_WORDS[COMP_CWORD-1]}\""
    echo "    case \"\$prev\" in"
    echo "        --config|--database|--pdf|--xlsx|--csv|--out|--file|--from) compopt -o filenames 2>/dev/null; COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;"
    echo "    esac"
    echo "    local words=\"\" i"
    echo "    for ((i = 1; i < COMP_CWORD; i++)); do"
    echo "        case \"\${COMP_WORDS[i]}\" in"
    echo "            --config|--database) ((i++)) ;;"
    echo "            -*) ;;"
    echo "            *) words=\"\${words:+\$words }\${COMP_WORDS[i]}\" ;;"
    echo "        esac"
    echo "    done"
    echo "    case \"\$words\" in"
    printf '%s\n' "$commands" | while IFS='|' read -r name opts values; do
        if [ -n "$values" ]; then
            echo "        \"$name\") COMPREPLY=(\$(compgen -W \"$values\" -- \"\$cur\")); return ;;"
        fi
        if [ -z "$opts" ]; then
            # No options: its arguments are files.
            echo "        \"$name\"|\"$name \"*) compopt -o filenames 2>/dev/null; COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;"
        else
            echo "        \"$name\"|\"$name \"*) COMPREPLY=(\$(compgen -W \"$opts\" -- \"\$cur\")); return ;;"
        fi
    done
    echo "    esac"
    # Next word of a command: the words that can follow what was typed.
    echo "    local next=\"\""
    echo "    local all=("
    printf '%s\n' "$commands" | while IFS='|' read -r name opts values; do echo "        \"$name\""; done
    echo "    )"
    echo "    local c"
    echo "    for c in \"\${all[@]}\"; do"
    echo "        local w=\"\""
    echo "        if [ -z \"\$words\" ]; then w=\"\${c%% *}\";"
    echo "        elif [[ \"\$c\" == \"\$words \"* ]]; then w=\"\${c#\$words }\"; w=\"\${w%% *}\"; fi"
    echo "        [[ -n \"\$w\" && \" \$next \" != *\" \$w \"* ]] && next=\"\$next \$w\""
    echo "    done"
    echo "    [ -z \"\$words\" ] && next=\"\$next$globals\""
    echo "    COMPREPLY=(\$(compgen -W \"\$next\" -- \"\$cur\"))"
    echo "}"
    echo "complete -F _oribel_cli oribel-cli"
} >"$out"
