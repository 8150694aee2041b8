/*
 * Makes the process ready, then hands over to the tool.
 */
#include "cli/app.h"
#include "cli/media/cleanup.h"

int main(int argc, char** argv) {
    PrepareProcess();
    return VelmoraMain(argc, argv);
}
