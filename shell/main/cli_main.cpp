/*
 * The terminal program's entry point; its exit status is run_command's result.
 */
#include "shell/terminal/command.h"

int main(int argc, char** argv) { return velmora::run_command(argc, argv); }
