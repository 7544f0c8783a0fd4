#include "ui/WindowMode.h"

#include <cstdio>

int RunWindowMode(int&, char**) { return 0; }

void ShowBatchFailure(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
