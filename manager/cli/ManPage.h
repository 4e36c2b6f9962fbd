// The manual page tollgate-cli(1), in roff, made from the command table at build time.
#pragma once
#include <string>

std::string ManPage();
