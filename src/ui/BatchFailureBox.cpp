#include <cstdio>

#include "ui/WindowMode.h"

void ShowBatchFailure(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
