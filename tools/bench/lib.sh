# shellcheck shell=bash
# Shell pieces the benchmark scripts share (sourced, not run).

# The source tree.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# bench_build BUILD TARGET...: a Release tree without the tests, so that the figures are the
# programs' as users build them, with only the targets the script runs.
bench_build() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# sample_movie MOVIE SECONDS: the sample movie, made once and kept for later runs.
sample_movie() {
  [ -f "$1" ] || "$root/tools/make-sample.sh" "$1" "$2"
}

# sample_pictures MOVIE PICTURES: the movie's pictures as raw I420, made once.
sample_pictures() {
  [ -f "$2" ] || ffmpeg -v error -y -i "$1" -pix_fmt yuv420p -f rawvideo "$2"
}

# The middle one of the numbers on standard input, one a line; of an even count, the lower.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
