// A program of the user's that prints an access token (an external OAuth2
// helper), run with an argument list, never through a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "oauth/TokenOutcome.h"

namespace brevilo {

// The first line of the program's standard output is the token. The program
// gets no standard input; its standard error is passed through to ours.
// A program that runs longer than timeoutMs is killed.
TTokenOutcome RunTokenCommand(const std::vector<std::string>& argv, int timeoutMs,
                              const std::function<bool()>& cancelled);

}  // namespace brevilo
