/*
 * Passes the arguments after the program name to RunRegsvr and returns its exit code.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/regsvr/regsvr.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return tessaly::tools::RunRegsvr(args, std::cout, std::cerr);
}
