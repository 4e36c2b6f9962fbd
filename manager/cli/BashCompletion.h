// The bash completion of tollgate-cli, made from the command table at build time.
#pragma once
#include <string>

std::string BashCompletion();
