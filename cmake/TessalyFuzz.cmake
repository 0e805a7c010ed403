# tessaly_add_fuzzer(NAME SOURCES src... [LIBS lib...] [CORPUS dir])
#
# A libFuzzer target: SOURCES define LLVMFuzzerTestOneInput. With TESSALY_FUZZ (the `fuzz`
# preset: clang, ASan + UBSan) it is linked with libFuzzer and lands in bin/; run it as
#   build-fuzz/bin/NAME -max_total_time=300 fuzz/<target>/corpus
# The fuzz build lists every target with its corpus in fuzz_targets.txt ("NAME CORPUS" a
# line), which CI's fuzz stage reads to run each for a bounded time.
# In every other build with tests, the same sources are linked with a small replay main
# instead, and CTest replays each file of CORPUS through them (label quick), so that every
# kept input (seeds and minimised findings alike) stays a regression test.

# Coverage feedback needs every library the targets link to be instrumented, not only the
# target's own sources.
if(TESSALY_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(tessaly_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TESSALY_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY TESSALY_FUZZ_TARGETS "${name} ${F_CORPUS}")
  elseif(TESSALY_TESTS AND F_CORPUS)
    add_executable(${name}_replay ${F_SOURCES} ${TESSALY_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS quick TIMEOUT 120)
  endif()
endfunction()

if(TESSALY_FUZZ)
  function(tessaly_write_fuzz_targets)
    get_property(targets GLOBAL PROPERTY TESSALY_FUZZ_TARGETS)
    list(JOIN targets "\n" lines)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${lines}\n")
  endfunction()
  # Once every folder has added its targets.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tessaly_write_fuzz_targets)
endif()

# The replay main: feeds every file named on the command line, or found (recursively) in a
# folder named there, to LLVMFuzzerTestOneInput once; exits 1 when nothing could be read.
set(TESSALY_FUZZ_REPLAY_MAIN ${CMAKE_BINARY_DIR}/fuzz_replay_main.cc)
file(CONFIGURE OUTPUT ${TESSALY_FUZZ_REPLAY_MAIN} @ONLY CONTENT [[
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (!std::filesystem::is_directory(arg)) {
      inputs.push_back(arg);
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::size_t replayed = 0;
  for (const std::filesystem::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
]])
