// tavrel: the command-line host of the eye-tracker plug-in.
#include "commands/App.h"

int main(int argc, char** argv) { return tavrel::cli::run_command_line(argc, argv); }
