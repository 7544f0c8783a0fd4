# Sourced by the benchmark scripts: one line naming the processor, its cores
# and the instruction sets the kernels are chosen by.
processor_line() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo | grep -o -w -E 'sse2|avx|avx2|fma|avx512(f|cd|dq|vl|bw)' | tr '\n' ' ')
  echo "processor: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores; flags: ${flags% }"
}
