#include "ui/WindowMode.h"

int RunWindowMode(int&, char**) { return 0; }
