# Shared by scripts/test and scripts/test-be (sourced, not run).

jobs=$(nproc)
# Where the gate builds go; a developer may point it elsewhere to keep out of another's way.
build_root=$(realpath -m "${TARN_BUILD_ROOT:-build}")

# stage NAME COMMAND...: runs one step and says how long it took, failed or not.
stage_name=""
stage() {
  stage_name=$1
  stage_start=$SECONDS
  shift
  echo "== $stage_name"
  "$@"
  echo "== $stage_name: $((SECONDS - stage_start)) s"
  stage_name=""
}
trap '[ -z "$stage_name" ] || echo "== $stage_name: FAILED after $((SECONDS - stage_start)) s"' EXIT

# configure_and_build DIR CMAKE-ARGS...: a from-scratch build of the whole tree in DIR.
configure_and_build() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}

# run_tests DIR CTEST-ARGS...: every test, each case its own process; none found is a failure.
# A case that runs longer than test_timeout seconds counts as hung.
test_timeout=300
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout "$test_timeout" --no-tests=error "$@"
}
