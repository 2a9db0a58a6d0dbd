# The sanitizer settings every suite runs with; sourced with the source
# folder as its argument by scripts/test and tests/stress.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$1/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=xcb
