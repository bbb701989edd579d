/*
 * Entry point: hands the arguments to the launcher and exits with its status.
 */
#include "zov/launcher_main.h"

int main(int argc, char** argv) { return zov::LauncherMain(argc, argv); }
