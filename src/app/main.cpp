/*
 * Passes the process arguments to aviary::app::run and returns its exit code.
 */
#include "app/app_main.h"

int main(int argc, char** argv) { return aviary::app::run(argc, argv); }
