/*
 * Passes the command line to VelmoraMain and returns its result.
 */
#include "cli/app.h"

int main(int argc, char** argv) { return VelmoraMain(argc, argv); }
