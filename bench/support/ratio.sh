# The shell side of report.h, for the benchmark scripts: bench_ratio <name> <value> [<= | >= bound]
# prints "ratio <name>: <value>x (goal <= <bound>x)" for bench/support/rounds to read.
bench_ratio() {
  local name=$1 value=$2 relation=${3:-} bound=${4:-}
  if [ -n "$relation" ]; then
    awk -v n="$name" -v v="$value" -v r="$relation" -v b="$bound" \
      'BEGIN { printf "ratio %s: %.4fx (goal %s %gx)\n", n, v, r, b }'
  else
    awk -v n="$name" -v v="$value" 'BEGIN { printf "ratio %s: %.4fx\n", n, v }'
  fi
}
