#pragma once

namespace aviary::app {

// The program: start-up in its fixed order, then the event loop until the program exits.
int run(int argc, char** argv);

}  // namespace aviary::app
