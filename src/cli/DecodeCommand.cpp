// brevilo-cli decode CHARSET: standard input converted from a mail charset to UTF-8.
#include <iostream>
#include <iterator>

#include "cli/CliCommand.h"
#include "mail/Charset.h"

namespace brevilo::cli {
namespace {

int RunDecode(const TCliArgs& args) {
  if (args.size() != 1) return Fail("usage: decode CHARSET < bytes");
  std::cin >> std::noskipws;
  const std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << ConvertCharsetToUtf8(args[0], bytes);
  return std::cout.good() ? 0 : 1;
}

const TCliRegistrar registrar({"decode", "decode CHARSET < bytes   convert standard input to UTF-8", RunDecode});

}  // namespace
}  // namespace brevilo::cli
