# Sourced by .ci/run and scripts/build-cost.
# cpu_seconds FILE [DECIMALS]: the CPU seconds (user + sys) of the children
# of a shell, from the second line of what `times` wrote into FILE. `times`
# must run in the shell whose children count, not in a subshell.
cpu_seconds() {
  awk -v d="${2:-1}" 'NR == 2 { s = 0; for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
                                printf "%." d "f", s }' "$1"
}
