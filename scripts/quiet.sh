# Sourced by play.sh and test.sh: `quietly LOG COMMAND...` runs COMMAND with
# its output appended to LOG, and shows the end of LOG only when it fails.
quietly() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "failed: $* (the whole output is in $log)" >&2
        return 1
    fi
}
