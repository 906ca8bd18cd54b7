#!/bin/sh
# Runs the fuzz targets built in BUILD one after the other (`make fuzz`), each for RUNS
# inputs, or for SECONDS when those run out first, and prints per target the inputs run,
# the seconds taken, the coverage reached (libFuzzer's edges and features) and the
# findings. A target that runs a child program per input (result_blocks: a few inputs a
# second, where a million would take days) runs for its own time unless SECONDS is given;
# so does the upgrader's (definition_upgrade: each input is a file written and read back,
# compiled twice and upgraded in the store under a markpoint, about a hundred inputs a
# second at best, where a million would take hours).
#   run_fuzz.sh BUILD RUNS [SECONDS] [TARGET...]
# Each target starts from its seeds (fuzz/corpus/<target>) and its earlier findings; what
# it learns goes to a working corpus in the build tree, never into the source tree. A
# finding (a crash, a leak, a hang, a broken invariant) is kept under
# fuzz/findings/<target>/, where the replay tests of `make test` pick it up. The script
# fails when any target found something.
set -u
build=$1
runs=$2
seconds=${3:-}
[ $# -ge 3 ] && shift 3 || shift $#
src=$(cd "$(dirname "$0")/../.." && pwd)
# AddressSanitizer keeps 256 MB of freed blocks from reuse by default, so that nearly every
# allocation of a run takes fresh pages: the page faults cost the readers a factor of
# three to four. An input frees far less than 16 MB before it could use a block again,
# so that a use after free within the input is still caught.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"
targets=${*:-$(cat "$build/fuzz_targets.txt")}

# The time of a target that is bounded by time rather than by inputs; empty for the rest.
own_time() {
    case $1 in
    result_blocks) echo 600 ;;
    definition_upgrade) echo 1800 ;;
    esac
}

found_any=0
report=""
for target in $targets; do
    work="$build/corpus/$target"
    findings="$src/fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    cp "$src/fuzz/corpus/$target"/* "$work"/ 2>/dev/null
    before=$(ls "$findings" | wc -l)
    limit="-runs=$runs"
    time=${seconds:-$(own_time "$target")}
    [ -n "$time" ] && limit="$limit -max_total_time=$time"
    dict=""
    [ -f "$src/fuzz/dict/$target.dict" ] && dict="-dict=$src/fuzz/dict/$target.dict"
    log="$build/fuzz_$target.log"
    echo "fuzzing $target ($limit)"
    "$build/bin/fuzz_$target" $limit $dict -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$findings" >"$log" 2>&1
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    taken=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    after=$(ls "$findings" | wc -l)
    new=$((after - before))
    [ "$after" -eq 0 ] && rmdir "$findings"
    [ "$new" -gt 0 ] && found_any=1
    line=$(printf '%-20s %9s inputs %6s s  %-22s %d new finding(s)' "$target" "${inputs:-?}" "${taken:-?}" \
        "${coverage:-cov: ?}" "$new")
    [ "$new" -gt 0 ] && line="$line (see $log)"
    echo "$line"
    report="$report$line
"
done
echo
echo "fuzz summary"
printf '%s' "$report"
exit $found_any
