/*
 * Passes the arguments on; the returned value becomes the exit status.
 */
#include "entry/entry.h"

int main(int argc, char** argv) { return zelvan::run_tool_process(argc, argv); }
