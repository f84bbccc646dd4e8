# Sourced by /etc/bashrc and, through BASH_ENV (/etc/environment), by the shells of SSH commands.
# Open-file limit of the login. pam_limits applies /etc/security/limits.conf at login, but it cannot
# raise the limit above the hard limit the lab was started with when this machine withholds
# CAP_SYS_RESOURCE: the login then keeps its old limit. In that case the login's shell takes the
# highest limit it may have and "ulimit -n" reports the configured one, as the server would.
if [ -z "${LAB_NOFILE+x}" ]; then
    lab_nofile_configured() {
        local files=(/etc/security/limits.conf) f
        for f in /etc/security/limits.d/*.conf; do [ -e "$f" ] && files+=("$f"); done
        awk -v u="$(id -un)" -v g="@$(id -gn)" '
            /^[[:space:]]*#/ { next }
            $3 == "nofile" && ($1 == u || $1 == g || ($1 == "*" && u != "root")) && ($2 == "soft" || $2 == "-") { v = $4 }
            END { print v }' "${files[@]}" 2>/dev/null
    }
    LAB_NOFILE=$(lab_nofile_configured)
    unset -f lab_nofile_configured
    if [[ "$LAB_NOFILE" =~ ^[0-9]+$ ]] && [ "$LAB_NOFILE" -gt "$(builtin ulimit -Hn)" ]; then
        builtin ulimit -Sn "$(builtin ulimit -Hn)"
    else
        LAB_NOFILE=""
    fi
    export LAB_NOFILE
fi
if [ -n "$LAB_NOFILE" ]; then
    ulimit() {
        case "$*" in
        -n | -Sn) echo "$LAB_NOFILE" ;;
        *) builtin ulimit "$@" ;;
        esac
    }
fi
